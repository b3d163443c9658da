// The render action: the timeline's render range of the job's project stitched frame by frame
// on the GPU renderer (whose encoder thread encodes or saves each frame) or on the CPU by the
// still renderer, into a video file or a folder of numbered pictures.

#include "jobs/PanoVideo.h"

#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZFileSystem.h"
#include "ZLog.h"
#include "cached/ZImageCached.h"
#include "analytics/ZAnalyticsManager.h"
#include "camera/ZProjectionParams.h"
#include "decode/VideoDef.h"
#include "editing/Pano.h"
#include "encode/H264MovSettings.h"
#include "encode/SphericalMetadataSettings.h"
#include "encode/ZAudioTranscoder.h"
#include "encode/VideoEncoderPreset.h"
#include "encode/ZVideoEncoderMovSupport.h"
#include "encode/ZVideoEncoderPipeline.h"
#include "gpu/Encoder.h"
#include "gpu/GpuRenderer.h"
#include "jobs/RenderPlan.h"
#include "jobs/RenderingReport.h"
#include "jobs/StereoFrames.h"
#include "project/CompanionFiles.h"
#include "project/StereoMapping.h"
#include "records/PictureMetadata.h"
#include "render/RenderFinalZic.h"
#include "render/RenderPieceSet.h"
#include "tables/SphericalV1Rewrite.h"
#include "timeline/PanoAnimation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

const char kCreate[] = "MEDIA | CREATE";
const char kSource[] = "MEDIA | SOURCE";

QString codecsValue(int outputType)
{
    switch (outputType) {
    case 0: case 2: return QStringLiteral("0");
    case 1: case 5: case 7: return QStringLiteral("1");
    case 3: case 4: return QStringLiteral("2");
    case 6: return QStringLiteral("3");
    default: return QStringLiteral("0");
    }
}

bool mp4ThroughMovWriter()
{
    return globalH264MovSettings ? globalH264MovSettings->setAsMp4Default : H264MovSettings().setAsMp4Default;
}

} // namespace

void PanoVideo::render()
{
    auto* analytics = ZAnalyticsManager::instance();
    auto send = [analytics](const char* category, const char* key, const QString& value) {
        analytics->sendEvent(ZAnalyticsEvent::EventAction, QString::fromLatin1(category), QString::fromLatin1(key),
                             value);
    };
    analytics->startTimerEvent(QString::fromLatin1(kCreate), QStringLiteral("RENDERING TIME"));
    const auto settings = VideoKernelSettings::current();
    PanoVideoDef& project = m_document;

    const QMap<QString, int> delays = project.getVideoDelays();
    const int outputType = project.outputType;
    const bool pictureOutput = outputType == 2;
    const PanoVideoDef::VideoEntry format = project.getSourceVideoFormat();
    const int videoCount = project.getVideoFiles().size();
    send(kCreate, "MEDIA DURATION", QString::number(project.getRenderEnd() - project.getRenderBegin()));
    send(kCreate, "VIDEO CODECS", codecsValue(outputType));
    if (project.directorsCutEnabled)
        send(kCreate, "DIRECTORS CUT OUTPUT", QStringLiteral("1"));
    if (project.enableStereoMode)
        send(kCreate, "STEREO OUTPUT", QStringLiteral("1"));
    send(kSource, "CAMERA COUNT", QString::number(videoCount));
    send(kSource, "SOURCE CAMERA IS VEXAN", QString::number(format.isVexanFile ? 1 : 0));
    send(kSource, "SOURCE RIG IS HALVO", QString::number(project.isHalvoRig() ? 1 : 0));
    send(kSource, "SOURCE SHOT CODEC", QString::number(quint32(format.fourCC)));
    send(kSource, "SOURCE SHOT FRAMERATE", QString::number(double(format.fps), 'g', 6));
    send(kSource, "SOURCE SHOT RESOLUTION WIDTH", QString::number(format.width));
    send(kSource, "SOURCE SHOT RESOLUTION HEIGHT", QString::number(format.height));
    send(kCreate, "AUDIO BITRATE", QString::number(project.outputRules.abitrate));
    send(kCreate, "VIDEO BITRATE", QString::number(project.outputRules.vbitrate));

    const bool oneVideo = project.isOneVideoMode();
    if (!project.hasPanorama() && !oneVideo) {
        messageConnector()->error(tr("The project has no panorama to render."));
        return;
    }
    // A one-video project has no CPU path: without the GPU nothing is opened, so an earlier
    // output at the same path stays as it is.
    if (oneVideo && !(settings->gpuEnabled && renderer())) {
        messageConnector()->error(tr("A one-video project can only be rendered on the GPU."));
        return;
    }
    // A graphics card below the renderer's requirements would leave the render to the CPU,
    // which a one-video project cannot take: refused here, before the output is opened.
    if (oneVideo && !renderer()->meetsRequirements()) {
        messageConnector()->error(tr("Your graphics cards does not have the minimal requirements to render the "
                                     "video. The video will be done using CPU only."));
        emit updateRenderingDevice(QStringLiteral("CPU"));
        messageConnector()->error(tr("A one-video project can only be rendered on the GPU."));
        emit updateRenderingDevice(QString());
        return;
    }
    // Each video that does not open has been reported, named, with its decoder's reason.
    if (!openDecoders()) {
        markRunFailed();
        return;
    }

    // Everything of one render, released on every exit in the reverse order of making.
    struct Work
    {
        std::unique_ptr<Pano> controller;
        std::vector<std::unique_ptr<VideoDef>> videos;
        std::unique_ptr<ProjectionParameters> sourceProjection = std::make_unique<ProjectionParameters>();
        std::unique_ptr<ProjectionParameters> targetProjection = std::make_unique<ProjectionParameters>();
        std::unique_ptr<PanoAnimation> animation;
        std::unique_ptr<ZImageCached> output = std::make_unique<ZImageCached>();
        std::unique_ptr<RenderFinalZic> cpu;
        std::unique_ptr<RenderPieceSet> pieces;
        std::unique_ptr<ZAudioTranscoder> audio;
        std::unique_ptr<SphericalMetadataSettings> spherical;
        std::unique_ptr<ZVideoEncoderPipeline> encoder;
        bool encoderOpen = false;
        bool gpuSetUp = false;
        GpuRenderer* gpu = nullptr;
        QMetaObject::Connection gpuErrors;
        QMetaObject::Connection errorCount;
        QMetaObject::Connection encoderErrors;
        // Raised on the job's thread and the GPU renderer's.
        std::atomic<int> errors{0};
        // The video being written, until it is renamed to the output or removed.
        QString partPath;
        ~Work()
        {
            QObject::disconnect(encoderErrors);
            QObject::disconnect(gpuErrors);
            QObject::disconnect(errorCount);
            if (gpuSetUp && gpu) {
                gpu->doneCurrent();
                gpu->finish();
            }
            if (encoderOpen)
                encoder->close();
            encoder.reset();
            if (!partPath.isEmpty())
                QFile::remove(partPath);
            audio.reset();
            spherical.reset();
            animation.reset();
            // The still renderer points into the piece set: it goes first.
            if (cpu)
                cpu->seamCache = nullptr;
            cpu.reset();
            pieces.reset();
            // The pictures of the panorama are guarded pointers: the records may go first.
            videos.clear();
        }
    } work;
    // An error reported while the render runs (the encoder's at its close too) makes it a
    // failed render: no report of success, no metadata rewrite.
    work.errorCount = connect(messageConnector(), &ZMessageConnector::errorMessage, this,
                              [&work](const QString&) { ++work.errors; }, Qt::DirectConnection);

    // The frame panorama and its controller.
    PanoDef* frame = project.getPanoDefAtFrame(0);
    if (!frame)
        frame = project.getPanoDef().Clone();
    frame->optimOptions.Reset();
    frame->projectFilename = QStringLiteral("vvpj");
    work.controller = std::make_unique<Pano>(frame, 0);
    ZMessageConnector::forwardError(work.controller->messageConnector(), messageConnector());
    connect(this, &PanoVideo::abortSubtasks, work.controller.get(), &Pano::Abort, Qt::DirectConnection);
    work.controller->run();

    // The videos bound to the pictures they come from.
    int minAvailable = 2147483647;
    // The video with the fewest frames after its offset, its frames and its offset's.
    QString shortest;
    int shortestFrames = 0, shortestDelay = 0;
    const QStringList& files = m_openedFiles;
    auto count = [&](VideoDef& video, const QString& path, int k) {
        const float fpsV = float(m_decoders[k]->frameRate(0));
        const int delayFrames = renderDelayFrames(fpsV, delays.value(path, 0));
        const int frames = m_decoders[k]->frameCount(0);
        const int available = frames - delayFrames;
        if (available < minAvailable) {
            shortest = path;
            shortestFrames = frames;
            shortestDelay = delayFrames;
        }
        minAvailable = qMin(minAvailable, available);
        Q_UNUSED(video);
    };
    for (int i = 0; i < frame->pictures.size(); ++i) {
        ImageDef* picture = frame->pictures[i];
        if (!picture)
            continue;
        const QString path = findCompanionVideo(picture->filePath, files);
        const int k = files.indexOf(path);
        if (path.isEmpty() || k < 0 || k >= m_decoders.size())
            continue;
        auto video = std::make_unique<VideoDef>();
        if (!video->setVideo(picture, path, m_decoders[k]))
            continue;
        frame->pictures[i] = QPointer<ImageDef>(video.get());
        count(*video, path, k);
        work.videos.push_back(std::move(video));
    }
    if (oneVideo && !files.isEmpty() && !m_decoders.isEmpty()) {
        auto video = std::make_unique<VideoDef>();
        if (video->setVideo(nullptr, files.first(), m_decoders.first())) {
            frame->pictures.append(QPointer<ImageDef>(video.get()));
            count(*video, files.first(), 0);
            work.videos.push_back(std::move(video));
        }
        frame->panoWidth = frame->nCols = 4000;
        frame->panoHeight = frame->nRows = 2000;
        frame->optimalWidth = 4000;
        frame->optimalHeight = 2000;
        frame->SyncCameraArray();
        frame->UpdateColorData();
    }
    if (work.videos.empty()) {
        messageConnector()->error(tr("No video of the project belongs to its panorama."));
        return;
    }

    // The source frames of the range, every video positioned on its first one.
    ZVideoDecoderPipelineInterface* first = work.videos.front()->decoder();
    float fps = float(first->frameRate(0));
    const int standard = first->pal(0);
    const RenderFrameRange range = renderFrameRange(project.getRenderBegin(), project.getRenderEnd(), fps, minAvailable);
    if (range.frameCount <= 0 && range.endFrame > range.beginFrame) {
        // A video that ends before the range begins (or before its offset): nothing to render.
        messageConnector()->error(tr("The video '%1' has no frame for the render range: it holds %2 frames, of which "
                                     "its offset takes %3.")
                                      .arg(QDir::toNativeSeparators(shortest))
                                      .arg(shortestFrames)
                                      .arg(shortestDelay));
        return;
    }
    // A source frame that cannot be read (its decoder tells which and why) ends the render there.
    bool sourceFailed = false;
    for (const auto& video : work.videos) {
        const int s = renderDelayFrames(fps, delays.value(video->fileName(), 0)) + range.startFrame;
        sourceFailed = video->decoder()->decodeFrame(s, 0) != 0 || sourceFailed;
        if (video->decoder()->hasAudio())
            video->decoder()->seekAudioToFrame(s, 0, 0);
    }
    const int frameCount = range.frameCount;

    work.animation = std::make_unique<PanoAnimation>(project);
    if (oneVideo) {
        std::unique_ptr<ProjectionParameters> own(project.getProjectionParameters());
        if (own)
            *work.sourceProjection = *own;
        work.animation->attachProjection(work.targetProjection.get(), range.startFrame);
    } else {
        work.animation->attachPanorama(frame, range.startFrame);
    }
    const int firstNumber = project.outputFrameNumbering ? range.startFrame : 0;

    // The render size of a video panorama is its column and row count.
    const int w = frame->nCols > 0 ? frame->nCols : frame->panoWidth;
    const int h = frame->nRows > 0 ? frame->nRows : frame->panoHeight;
    int W = w, H = h;
    project.adjustSizeForStereo(W, H, false, false, 0);
    const int mulW = qMax(1, w > 0 ? W / w : 1), mulH = qMax(1, h > 0 ? H / h : 1);

    const QString outputPath = project.getOutputFile();
    // The file the video replaces: the output, or the file a link at the output leads to.
    QString target;
    const float fpsBefore = fps;
    bool writesMp4 = false;
    QString sizeNote, soundNote, mixNote;
    // The rate of the output's frames: the encoder's (a preset's or the rules' rate), else the
    // source's. Whatever it is, the render covers the selection's time: output frame k shows the
    // source at the time of the range's first frame plus k / outputRate.
    double outputRate = double(fpsBefore);
    int outputFrames = frameCount;
    // A video that ends before the selection does cuts the render short: said once, at its start
    // (in output frames, once the output's rate is known), and in the report of the render.
    QString cutNote;
    auto startOutput = [&]() {
        outputFrames = renderOutputFrameCount(frameCount, double(fpsBefore), outputRate);
        cutNote = renderCutShortNote(range, fpsBefore, outputRate, QDir::toNativeSeparators(shortest));
        if (!cutNote.isEmpty()) {
            emit log(cutNote);
            emit outputNote(cutNote);
        }
        emit startProgress(outputFrames);
    };
    if (!pictureOutput) {
        work.encoder = std::make_unique<ZVideoEncoderPipeline>();
        // The video is written beside the file it replaces and takes its name only once complete:
        // a render that fails leaves no partial file, and an earlier file of that name stays as
        // it was. Part files of this output left by renders that ended with their process go.
        target = saveTargetOf(outputPath);
        removeStalePartFiles(target);
        QString why;
        work.partPath = createPartFile(target, &why);
        if (work.partPath.isEmpty()) {
            // The reason is the whole story: no encoder was asked to start.
            messageConnector()->error(tr("Cannot create the video file '%1': %2").arg(outputPath, why));
            return;
        }
        // The encoder's messages name the output, not the file it is written to meanwhile.
        ZMessageConnector* target = messageConnector();
        const QString part = work.partPath;
        connect(work.encoder->messageConnector(), &ZMessageConnector::errorMessage, target,
                [target, part, outputPath](const QString& text) {
                    emit target->errorMessage(part.isEmpty() ? text : QString(text).replace(part, outputPath));
                });
        // Counted where they are raised: the forwarded copy may arrive later.
        work.encoderErrors = connect(work.encoder->messageConnector(), &ZMessageConnector::errorMessage, this,
                                     [&work](const QString&) { ++work.errors; }, Qt::DirectConnection);
        const std::string application = videoKernelApplication().toStdString();
        if (!project.directorsCutEnabled && !settings->Disable360Metadata) {
            work.spherical = std::make_unique<SphericalMetadataSettings>();
            work.spherical->equirectangular = 1;
            work.spherical->sourceCount = videoCount;
            work.spherical->stereoMode = 0;
            work.spherical->stitchingSoftware = application;
        }
        if (project.enableStereoMode) {
            if (!work.spherical)
                work.spherical = std::make_unique<SphericalMetadataSettings>();
            if (project.stereoRenderMode == 2)
                work.spherical->stereoMode = 2;
            else if (project.stereoRenderMode == 3)
                work.spherical->stereoMode = 1;
            work.spherical->stitchingSoftware = application;
        }
        work.audio = std::make_unique<ZAudioTranscoder>();
        // The sound is that of the project's sound clip (an index into its videos, whatever the
        // order of the pictures; one past them: no sound). A sound clip without sound gives way
        // to the first clip that has sound, and the user is told; when no clip has sound the
        // video has none, as its clips.
        auto rendered = [&](int k) -> VideoDef* {
            if (k < 0 || k >= files.size())
                return nullptr;
            for (const auto& video : work.videos)
                if (video->fileName() == files[k] && video->decoder())
                    return video.get();
            return nullptr;
        };
        VideoDef* sound = rendered(project.getAudio());
        if (sound && !sound->decoder()->hasAudio()) {
            VideoDef* other = nullptr;
            for (int k = 0; k < files.size() && !other; ++k) {
                VideoDef* v = rendered(k);
                if (v && v->decoder()->hasAudio())
                    other = v;
            }
            if (other) {
                soundNote = tr("The sound clip '%1' has no sound: the video takes the sound of '%2'.")
                                .arg(QDir::toNativeSeparators(sound->fileName()),
                                     QDir::toNativeSeparators(other->fileName()));
                ZLog::report(soundNote);
            }
            sound = other;
        }
        if (sound)
            work.audio->addSource(sound->decoder(), sound->fileName());
        const int askedW = W, askedH = H;
        if (!work.encoder->open(outputType, work.partPath, W, H, fps, standard, frameCount, work.audio.get(),
                                   project.outputRules, work.spherical.get(), settings->DisableFastStart)) {
            messageConnector()->error(QStringLiteral("Encoder cannot be initialized."));
            return;
        }
        // The V1 box belongs to MP4 files only (not to a disc preset's transport stream or an AVI).
        writesMp4 = work.encoder->container() == "mp4";
        work.encoderOpen = true;
        if (work.encoder->outputFrameRate() > 0.0)
            outputRate = work.encoder->outputFrameRate();
        startOutput();
        // A sound of more channels than the file takes is mixed into fewer speakers: said once,
        // at the start, and in the report of the render.
        mixNote = work.encoder->soundNote();
        if (!mixNote.isEmpty())
            ZLog::report(mixNote);
        // An H.264 preset smaller than the panorama shrinks the output: the log says so.
        if ((outputType == 1 || outputType == 5 || outputType == 7) && (W != askedW || H != askedH)) {
            QString why;
            const int index = chooseVideoPreset(project.outputRules, askedW, askedH, &why);
            if (index >= 0) {
                const VideoEncoderPreset& preset = videoEncoderPresetList()[index];
                if (askedW > preset.width || askedH > preset.height)
                    sizeNote = presetSizeNote(preset.name, askedW, askedH, W, H);
            }
            if (!sizeNote.isEmpty()) {
                emit log(sizeNote);
                emit outputNote(sizeNote);
            }
        }

        // The start time code is the label of the first source frame rendered: the range's start
        // frame moved on by the first picture's video delay, as the decoders were positioned,
        // its frames counted at the output's rate, at which its track is written.
        qint64 delay = 0;
        for (ImageDef* picture : project.getPanoDef().pictures) {
            if (picture) {
                const QString path = findCompanionVideo(picture->filePath, files);
                if (files.contains(path))
                    delay = delays.value(path, 0);
                break;
            }
        }
        Vexan::MovParserLib::StartTimeCode code;
        const qint64 firstFrame = qint64(range.startFrame) + renderDelayFrames(fpsBefore, delay);
        if (renderStartTimeCode(format.startTimeCode, firstFrame, fpsBefore, outputRate, code))
            work.encoder->writeTimeCode(&code);
    } else {
        QDir().mkpath(outputPath);
        startOutput();
    }

    frame->projectFilename = outputPath;
    if (!pictureOutput)
        frame->fileDepth = 8;
    const int fullWidth = frame->optimalWidth > 0 ? frame->optimalWidth : frame->panoWidth;
    // The still renderer renders at the full-resolution size: it is the output size too.
    frame->panoWidth = frame->nCols = frame->optimalWidth = W / mulW;
    frame->panoHeight = frame->nRows = frame->optimalHeight = H / mulH;
    frame->renderPercent = fullWidth > 0 ? float(frame->panoWidth * 100 / fullWidth) : 100.0f;
    send(kCreate, "VIDEO RESOLUTION WIDTH", QString::number(frame->panoWidth));
    send(kCreate, "VIDEO RESOLUTION HEIGHT", QString::number(frame->panoHeight));
    frame->renderOverwrite = false;
    work.cpu = std::make_unique<RenderFinalZic>(true);
    work.cpu->videoFrames = true;
    // What stops the still renderer (a frame picture it cannot read, with the reason) is the
    // render's failure, told once through the job.
    ZMessageConnector::forwardError(work.cpu->messageConnector(), messageConnector());
    work.pieces = std::make_unique<RenderPieceSet>();
    connect(this, &PanoVideo::abortSubtasks, work.cpu.get(), &RenderFinalZic::Abort, Qt::DirectConnection);

    const QString prefix = Encoder::picturePrefix(*frame);
    if (pictureOutput)
        QDir().mkpath(prefix);

    // The device.
    // On a software rasteriser the CPU renderer is the faster one; a one-video project has no
    // CPU path and keeps the GPU.
    const bool gpuFaster = !settings->softwareRasteriser || oneVideo;
    int blendType = renderBlendType(settings->gpuEnabled && gpuFaster && renderer(), pictureOutput, frame->fileDepth,
                                    W, H, oneVideo, frame->blendMode);
    QString device = QStringLiteral("CPU");
    if (blendType != 0) {
        work.pieces->fullRender = false;
        work.pieces->graphCutSeams = frame->cutting == 1;
        if (blendType != 5) {
            // The seam-only pass leaves the pieces and seam images for the GPU.
            work.cpu->seamCache = work.pieces.get();
            // A failed seam pass (the renderer said why) ends the render; an abort goes on to the
            // frame loop, which stops at once.
            if (work.cpu->render(frame, work.output.get()) != 0 && !m_abort) {
                emit updateRenderingDevice(QString());
                return;
            }
        }
        QVector<ZVideoDecoderPipelineInterface*> sources;
        for (const auto& video : work.videos)
            sources.append(video->decoder());
        GpuRenderer* gpu = renderer();
        if (gpu->setup(blendType, sources, work.controller.get(), work.encoder.get(), work.pieces.get(), W, H,
                       pictureOutput, firstNumber, *work.sourceProjection, *work.targetProjection)) {
            work.gpu = gpu;
            work.gpuSetUp = true;
            // The decoders' and the encoder's failures reach the job while the renderer runs; a
            // decoder's own message reaches it from the decoder already.
            work.gpuErrors = connect(gpu->messageConnector(), &ZMessageConnector::errorMessage, this,
                                     [this, sources](const QString& text) {
                                         for (ZVideoDecoderPipelineInterface* source : sources)
                                             if (source->messageConnector()->lastError() == text)
                                                 return;
                                         messageConnector()->error(text);
                                     },
                                     Qt::DirectConnection);
            if (project.enableStereoMode)
                gpu->setStereoCallback(true, mapCamerasToVideos, project.getVideoFiles(),
                                       project.getStereoAssignments(), project.stereoRenderMode,
                                       project.getStereoInterocularNormalized(),
                                       project.getStereoConvergenceDegree());
            else
                gpu->setStereoCallback(false, nullptr, QStringList(), QList<int>(), 0, 1.0, 0.0);
            // Current first: with the decoders skipping frames the first decode fences the
            // source textures in this context.
            gpu->makeCurrent();
            gpu->decodeNext();
            device = QStringLiteral("GPU");
        } else {
            // A notice: the render goes on and may still succeed.
            const bool failedBefore = m_runFailed;
            messageConnector()->error(tr("Your graphics cards does not have the minimal requirements to render the "
                                         "video. The video will be done using CPU only."));
            m_runFailed = failedBefore;
            --work.errors;
            blendType = 0;
            work.pieces->fullRender = true;
        }
        emit updateRenderingDevice(device);
    }
    if (oneVideo && blendType == 0) {
        messageConnector()->error(tr("A one-video project can only be rendered on the GPU."));
        emit updateRenderingDevice(QString());
        return;
    }
    if (blendType == 0) {
        work.cpu->seamCache = frame->cutting == 1 ? work.pieces.get() : nullptr;
        if (work.cpu->seamCache)
            work.pieces->fullRender = true;
        emit updateRenderingDevice(QStringLiteral("CPU"));
    }

    // The frames: one output frame a step, each the render of the last source frame at or before
    // its time. A source frame no output frame shows is decoded and dropped; one that several
    // show (an output rate above the source's) is rendered once on the CPU and written for each,
    // and drawn again for each on the GPU, whose decoders then hold it.
    const qint64 startTime = now();
    resetPausedTime();
    int framesDone = 0;
    bool stopped = false;
    const QString fileType = frame->EstimateRenderSize();
    QString extension = frame->RenderExtension();
    if (extension.startsWith(QLatin1Char('.')))
        extension.remove(0, 1);
    // The source frame the decoders hold, from the range's first; on the CPU whether the output
    // buffer holds its render.
    int current = 0;
    bool rendered = false;
    // An error reported meanwhile fails the render: the frames after it are not made. The render
    // says where it failed after the message that told why.
    int failedAt = -1;
    for (int k = 0; k < outputFrames; ++k) {
        checkPause();
        if (m_abort) {
            if (work.gpuSetUp)
                work.gpu->invalidateFrames();
            break;
        }
        if (work.errors > 0 || sourceFailed) {
            if (work.gpuSetUp)
                work.gpu->invalidateFrames();
            failedAt = k;
            stopped = true;
            break;
        }
        const int source = renderSourceFrame(k, double(fpsBefore), outputRate);
        const int next = k + 1 < outputFrames ? renderSourceFrame(k + 1, double(fpsBefore), outputRate) : source;
        if (!work.gpuSetUp) {
            // The decoders move on to this frame's source frame; those between are dropped.
            for (; current < source; ++current) {
                for (const auto& video : work.videos)
                    sourceFailed = (current + 1 < source ? video->decoder()->decodeNextFrame(0)
                                                         : video->decodeNextFrame())
                                       != 0
                                   || sourceFailed;
                work.animation->nextFrame();
                rendered = false;
            }
            if (work.errors > 0 || sourceFailed) {
                failedAt = k;
                stopped = true;
                break;
            }
            if (!rendered) {
                int result = 0;
                if (!project.enableStereoMode) {
                    result = work.cpu->render(frame, work.output.get());
                } else if (project.stereoRenderMode == 0 || project.stereoRenderMode == 1) {
                    mapCamerasToVideos(*frame, project.getVideoFiles(), project.getStereoAssignments(),
                                       project.stereoRenderMode, project.getStereoInterocularNormalized(),
                                       project.getStereoConvergenceDegree());
                    result = work.cpu->render(frame, work.output.get());
                } else {
                    result = renderCpuFrame(*work.cpu, *frame, project, *work.output) ? 0 : 1;
                }
                if (m_abort)
                    break;
                // The renderer said why (its message reaches the job): the frames after it
                // would fail the same way.
                if (result != 0) {
                    failedAt = k;
                    stopped = true;
                    break;
                }
                rendered = true;
            }
            ZImageCached& out = *work.output;
            if (pictureOutput) {
                out.Save(renderPictureName(prefix, framesDone + firstNumber, extension), fileType,
                         frame->fileCompression, frame->removeAlpha, 0, 0, int(frame->fileDPI), PictureMetadata());
            } else {
                bool written;
                if (out.width == W && out.height == H && out.bitsPerComponent == 8) {
                    written = work.encoder->writeFrame(out);
                } else {
                    ZImage resized;
                    {
                        ZImage& locked = out.LockImage(false);
                        locked.resizeTo(resized, W, H);
                        out.UnlockImage();
                    }
                    if (resized.bitsPerComponent() == 8) {
                        written = work.encoder->writeImage(resized);
                    } else {
                        ZImage eight;
                        resized.convertTo(eight, ZImage::RGB, 8);
                        written = work.encoder->writeImage(eight);
                    }
                }
                // Once written for the last time, the frame's blocks go back to the pool for the
                // next frame's pieces: the renderer allocates the output anew at the end of
                // every frame.
                if (next != source || k + 1 == outputFrames) {
                    out.Release();
                    rendered = false;
                }
                // The encoder reported why; the frames after it would be lost as well.
                if (!written) {
                    failedAt = k;
                    stopped = true;
                    break;
                }
            }
            ++framesDone;
        } else {
            bool ok = true;
            if (k == outputFrames - 1) {
                // Nothing is decoded past the last output frame's source frame.
                work.gpu->invalidateFrames();
                ok = work.gpu->render(false, true, 0);
            } else if (next == source) {
                // The next output frame shows this source frame again: the decoders keep it.
                ok = work.gpu->render(false, false, 0);
            } else if (settings->SkipFrame) {
                // The decoders skip the source frames no output frame shows.
                ok = work.gpu->render(false, true, next - source - 1);
            } else {
                ok = work.gpu->render(false, true, 0);
                for (int j = source + 1; j < next && ok; ++j)
                    work.gpu->waitFrameAndDecodeNext();
            }
            if (!ok) {
                failedAt = k;
                stopped = true;
                break;
            }
            ++framesDone;
            for (; current < next; ++current)
                work.animation->nextFrame();
        }
        emit progress(1);
        const qint64 elapsed = now() - startTime - pausedTime();
        const qint64 remaining = (qint64(outputFrames - k - 1) * elapsed) / qint64(k + 1);
        const double seconds = ZChronometer::convert(ZChronometer::Seconds, elapsed);
        emit progressMessage(QStringLiteral("%1 (%2) - %3 ")
                                 .arg(ZChronometer::durationText(elapsed), ZChronometer::durationText(remaining))
                                 .arg(seconds > 0.0 ? framesDone / seconds : 0.0, 0, 'f', 2)
                             + tr("fps"));
    }

    // The end.
    if (failedAt >= 0 && !m_abort)
        messageConnector()->error(tr("The render of %1 failed at frame %2 of %3.")
                                      .arg(outputPath).arg(failedAt + 1).arg(outputFrames));
    if (!m_abort && !stopped)
        emit log(renderingReportText(framesDone, startTime, now() - pausedTime(), *settings)
                 + (sizeNote.isEmpty() ? QString() : QStringLiteral("\n\n") + sizeNote)
                 + (soundNote.isEmpty() ? QString() : QStringLiteral("\n\n") + soundNote)
                 + (mixNote.isEmpty() ? QString() : QStringLiteral("\n\n") + mixNote)
                 + (cutNote.isEmpty() ? QString() : QStringLiteral("\n\n") + cutNote));
    if (work.gpuSetUp) {
        work.gpu->doneCurrent();
        const QString error = work.gpu->finish();
        work.gpuSetUp = false;
        emit progress(1);
        if (!error.isEmpty()) {
            messageConnector()->error(error);
            stopped = true;
        }
    }
    if (work.encoderOpen) {
        work.encoder->close();
        work.encoderOpen = false;
    }
    work.encoder.reset();
    work.audio.reset();
    work.spherical.reset();
    work.animation.reset();
    work.videos.clear();

    stopped = stopped || work.errors > 0;
    // The tag goes into the written file before it takes the output's name.
    if (!mp4ThroughMovWriter() && !m_abort && !stopped && outputType == 1 && writesMp4 && !project.directorsCutEnabled
        && !settings->Disable360Metadata) {
        QString why;
        const auto result = Vexan::MovParserLib::rewriteSphericalV1(
            work.partPath, sphericalV1Xml(videoKernelApplication(), videoCount),
            [](const QString& folder) { return volumeFreeBytes(folder); }, &why);
        if (result == Vexan::MovParserLib::SphericalV1Result::Failed) {
            messageConnector()->error(tr("The spherical video metadata could not be written into %1: %2")
                                          .arg(outputPath, why));
            stopped = true;
        }
    }
    // The end of the program ends the render as a failed one.
    if (m_terminated) {
        messageConnector()->error(tr("The render of %1 was stopped before its end: the program was asked to end.")
                                      .arg(outputPath));
        stopped = true;
    }
    // A complete video (or, after an abort, the frames made so far) replaces the output with the
    // permissions of the file it replaces; a failed one is removed and an earlier output stays.
    if (!work.partPath.isEmpty()) {
        if (!stopped) {
            QString why;
            const bool renamed = commitPartFile(work.partPath, target, &why);
            work.partPath.clear();
            if (!renamed) {
                messageConnector()->error(tr("The video file %1 could not be written: %2").arg(outputPath, why));
                stopped = true;
            }
        }
        if (!work.partPath.isEmpty()) {
            QFile::remove(work.partPath);
            work.partPath.clear();
        }
    }
    if (!m_abort && !stopped)
        emit renderingFinished();
    emit updateRenderingDevice(QString());
    analytics->stopTimerEvent(QString::fromLatin1(kCreate), QStringLiteral("RENDERING TIME"));
}

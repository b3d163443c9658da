#include "gpu/VideoStitcherPreview.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "decode/VideoDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "gpu/GpuRenderer.h"
#include "gpu/ProfileScopes.h"
#include "jobs/StereoFrames.h"
#include "KernelDatas.h"
#include "project/CompanionFiles.h"
#include "project/StereoMapping.h"
#include "records/ImageDef.h"
#include "render/RenderPieceSet.h"
#include "timeline/PanoAnimation.h"
#include "VideoKernelSettings.h"
#include "ZImage.h"

#include <QCoreApplication>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr qint64 kEndOfVideo = CachedPreviewFrame::kEndOfVideo;

} // namespace

VideoStitcherPreview::VideoStitcherPreview(bool useCache, CachePreview* cache, QObject* parent)
    : QThread(parent), m_useCache(useCache), m_cache(cache)
{
    qRegisterMetaType<VideoStitcherPreview::RefreshMode>("VideoStitcherPreview::RefreshMode");
    m_pacingSleep = [](int ms) { QThread::msleep(unsigned(ms)); };
    const auto settings = VideoKernelSettings::current();
    if (!settings->DirectPreview) {
        m_renderer = new GpuRenderer(1, false, nullptr, this);
        m_renderer->moveToThread(this);
    }
    m_gpuEnabled = settings->gpuEnabled;
    setObjectName(QStringLiteral("Preview"));
    connect(this, &QThread::finished, this, &VideoStitcherPreview::onTerminated);
    // The renderer fails every frame alike: its reason is passed on once.
    connect(m_cpuRenderer.messageConnector(), &ZMessageConnector::errorMessage, this,
            [this](const QString& text) {
                {
                    std::lock_guard<std::mutex> guard(m_reportLock);
                    if (m_reportedFailures.contains(text))
                        return;
                    m_reportedFailures.append(text);
                }
                emit renderFailed(text);
            },
            Qt::DirectConnection);
    if (m_useCache) {
        m_consumer.setCache(m_cache);
        m_consumer.start(QThread::InheritPriority);
        connect(&m_consumer, &PreviewConsumer::displayPreview, this, &VideoStitcherPreview::previewDone);
        connect(&m_consumer, &PreviewConsumer::tickChanged, this, &VideoStitcherPreview::tickChanged);
        connect(&m_consumer, &PreviewConsumer::endOfVideo, this, &VideoStitcherPreview::endOfVideo);
        connect(this, &VideoStitcherPreview::setPlayingCachedPreview, &m_consumer, &PreviewConsumer::onSetPlaying);
        connect(this, &VideoStitcherPreview::previewAdd, &m_consumer, &PreviewConsumer::addPreview);
        connect(this, &VideoStitcherPreview::previewShow, &m_consumer, &PreviewConsumer::showPreview);
    }
}

VideoStitcherPreview::~VideoStitcherPreview()
{
    // Nothing restarts once the teardown begins.
    disconnect(this, &QThread::finished, this, &VideoStitcherPreview::onTerminated);
    interrupt();
    m_cpuRenderer.Abort();
    wait();
    m_runsEnded.load(std::memory_order_acquire);
    if (m_renderer) {
        m_releaseRequested = true;
        start(QThread::InheritPriority);
        wait();
        m_runsEnded.load(std::memory_order_acquire);
    }
    delete m_renderer;
    m_renderer = nullptr;
    clearVideos();
    delete m_animation;
    m_animation = nullptr;
    clearPanorama();
    m_consumer.requestStop();
    m_consumer.wait();
    m_consumer.clearQueue();
}

// ---- requests (main thread) ----------------------------------------------------------------

bool VideoStitcherPreview::runGoing()
{
    if (m_runStarted.load())
        return true;
    if (!m_runLock.try_lock())
        return true;
    m_runLock.unlock();
    return false;
}

void VideoStitcherPreview::startRun()
{
    m_runStarted = true;
    m_startedMode = m_mode.load();
    start(QThread::InheritPriority);
}

void VideoStitcherPreview::setDocument(PanoVideoDef* source)
{
    m_source = source;
    requestUpdate(true, true, true, true);
}

void VideoStitcherPreview::setShareContext(QOpenGLContext* context)
{
    m_shareContext = context;
    if (VideoKernelSettings::current()->DirectPreview && context && !m_renderer) {
        m_renderer = new GpuRenderer(1, false, context, this);
        m_renderer->moveToThread(this);
        // What was asked for before the renderer existed is rendered now.
        if (!runGoing())
            onTerminated();
    }
}

void VideoStitcherPreview::setPreviewWidth(int width)
{
    interrupt();
    std::lock_guard<std::mutex> guard(m_runLock);
    if (width > 0)
        m_previewWidth = width;
}

void VideoStitcherPreview::setVideoOffsets(const QMap<QString, int>& offsets, bool burst)
{
    std::lock_guard<std::mutex> guard(m_seekLock);
    bool going;
    {
        std::lock_guard<std::mutex> request(m_requestLock);
        m_offsetsChanged = true;
        m_videoOffsets = offsets;
        m_currentTime = -1;
        m_lastRunStart = -1;
        m_positionForgotten = true;
        m_mode = burst ? RefreshBurst : RefreshFrame;
        // A thread started but not yet holding the run lock counts as a run: it would take the
        // run lock, then wait for the seek lock held here.
        going = isRunning() || runGoing();
        if (going)
            interrupt();
    }
    if (!going)
        onTerminated();
}

QMap<QString, int> VideoStitcherPreview::videoOffsets()
{
    std::lock_guard<std::mutex> guard(m_seekLock);
    return m_videoOffsets;
}

void VideoStitcherPreview::requestUpdate(bool decoders, bool copyDocument, bool panorama, bool animation)
{
    if (copyDocument && m_source) {
        std::lock_guard<std::mutex> guard(m_documentLock);
        m_document = *m_source;
        // Other pictures may fail again, with the same words.
        QStringList pictures;
        for (const QPointer<ImageDef>& picture : m_document.getPanoDef().pictures)
            pictures << (picture ? picture->filePath : QString());
        std::lock_guard<std::mutex> report(m_reportLock);
        if (pictures != m_reportedPictures) {
            m_reportedPictures = pictures;
            m_reportedFailures.clear();
        }
    }
    bool going;
    {
        std::lock_guard<std::mutex> request(m_requestLock);
        m_mode = RefreshFrame;
        if (decoders)
            m_decodersDirty = true;
        if (panorama)
            m_panoramaDirty = true;
        if (animation)
            m_animationDirty = true;
        m_currentTime = -1;
        m_lastRunStart = -1;
        m_positionForgotten = true;
        going = runGoing();
        if (going)
            interrupt();
    }
    if (!going)
        onTerminated();
}

void VideoStitcherPreview::updatePanorama()
{
    requestUpdate(false, true, true, true);
}

void VideoStitcherPreview::updatePreview()
{
    requestUpdate(false, true, false, true);
}

void VideoStitcherPreview::updateDecoders()
{
    requestUpdate(true, true, true, true);
}

void VideoStitcherPreview::interrupt()
{
    m_interrupted = true;
    // During a run's preparation only the flag is set; the run tests it right after.
    if (m_documentLock.try_lock()) {
        m_documentLock.unlock();
        m_cpuRenderer.Abort();
    }
}

void VideoStitcherPreview::stop()
{
    std::lock_guard<std::mutex> request(m_requestLock);
    if (!runGoing())
        return;
    // Only a play still going turns into a stop: one that has ended by itself has reported the
    // position it reached and gone back to single frames.
    int play = RefreshPlay;
    m_mode.compare_exchange_strong(play, RefreshStop);
    interrupt();
}

void VideoStitcherPreview::needTime(int time, VideoStitcherPreview::RefreshMode mode)
{
    if (m_useCache)
        emit setPlayingCachedPreview(mode != RefreshFrame);
    {
        std::lock_guard<std::mutex> request(m_requestLock);
        m_requestedTime = time;
        const int previous = m_mode.exchange(mode);
        if (!m_document.hasPanorama() && !m_document.isOneVideoMode())
            return;
        if (runGoing()) {
            // During a cached play a play request lets it go on.
            if (!(m_useCache && mode == RefreshPlay) && (time != m_currentTime.load() || mode != previous))
                interrupt();
            return;
        }
    }
    if (m_useCache && mode == RefreshFrame)
        emit endOfPlay();
    onTerminated();
}

void VideoStitcherPreview::needTime(int time)
{
    needTime(time, RefreshFrame);
}

void VideoStitcherPreview::setPreviewFps(float fps)
{
    m_consumer.setFps(fps);
}

void VideoStitcherPreview::clearVideos()
{
    for (VideoDef* v : m_videos)
        delete v;
    m_videos.clear();
}

void VideoStitcherPreview::clearPanorama()
{
    delete m_pano; // frees the frame definition too
    m_pano = nullptr;
    m_frameDefinition = nullptr;
    delete m_pieceSet;
    m_pieceSet = nullptr;
    m_cpuRenderer.seamCache = nullptr;
}

void VideoStitcherPreview::onTerminated()
{
    // Called by finished() or by a request while no run goes: either way the last run is over.
    m_runStarted = false;
    // Without a renderer a run ends at once: starting one would only start the next. The
    // requests wait, dirty flags and all, for setShareContext.
    if (!m_renderer)
        return;
    std::unique_lock<std::mutex> guard(m_runLock);
    const bool anyDirty = m_decodersDirty || m_animationDirty || m_panoramaDirty || m_offsetsChanged;
    if (!m_useCache || anyDirty) {
        if (m_useCache) {
            m_offsetsChanged = false;
            if (m_cache)
                m_cache->clear();
        }
        if (m_decodersDirty) {
            if (m_renderer && m_renderer->pano) {
                // The renderer lets go of the decoders on its own thread first.
                if (!m_finishRequested.exchange(true))
                    startRun();
                return;
            }
            m_panoramaDirty = true;
            m_animationDirty = true;
            clearVideos();
            m_decodersDirty = false;
        }
        if (m_animationDirty) {
            delete m_animation;
            m_animation = nullptr;
            m_animationDirty = false;
        }
        if (m_panoramaDirty) {
            clearPanorama();
            m_panoramaDirty = false;
            m_lastRunStart = -1;
            m_mode = RefreshFrame;
            m_currentTime = m_requestedTime.load();
            m_interrupted = false;
            m_positionForgotten = false;
            startRun();
            return;
        }
    }
    if (m_requestedTime.load() != m_lastRunStart.load() || m_mode.load() == RefreshPlay) {
        m_currentTime = m_requestedTime.load();
        m_interrupted = false;
        m_positionForgotten = false;
        startRun();
    }
}

// ---- seeking ----------------------------------------------------------------------------------

int VideoStitcherPreview::seekTarget(int time, double fps, int offset)
{
    return int(std::trunc((double(time) + 1.0) * fps / 1000.0 + std::trunc((double(offset) + 1.0) * fps / 1000.0)));
}

int VideoStitcherPreview::openVideoCount() const
{
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_videos.size();
}

std::vector<int> VideoStitcherPreview::lastSeekTargets() const
{
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_lastSeek;
}

int VideoStitcherPreview::frameLimit(int mode, float fps)
{
    return mode == RefreshBurst && fps != 0.0f ? int(fps + fps) : 1;
}

int VideoStitcherPreview::countFrames()
{
    return seekDecoders(m_currentTime.load(), nullptr, nullptr);
}

int VideoStitcherPreview::seekDecoders(int time, std::vector<int>* lastSeek, bool* sought, bool lastFrames)
{
    const int n = m_videos.size();
    std::vector<int> targets(size_t(n), 0);
    qint64 remaining = 2147483647;
    for (int i = 0; i < n; ++i) {
        ZVideoDecoderPipelineInterface* decoder = m_videos[i]->decoder();
        const double fps = decoder->frameRate(0);
        const int offset = m_videoOffsets.value(m_videos[i]->fileName(), 0);
        const int count = decoder->frameCount(0);
        int target = seekTarget(time, fps, offset);
        if (lastFrames && count > 0 && target >= count)
            target = count - 1;
        targets[size_t(i)] = target;
        remaining = std::min<qint64>(remaining, qint64(count) - target);
    }
    if (lastSeek && sought) {
        if (targets != *lastSeek) {
            const int threads = std::max(1, globalKernelDatas().nbThread);
            int failures = 0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : failures)
            for (int i = 0; i < n; ++i)
                failures += m_videos[i]->decoder()->decodeFrame(targets[size_t(i)], 0) != 0 ? 1 : 0;
            *sought = true;
            if (m_renderMode.load() != 0 && m_renderer) {
                m_renderer->invalidateFrames();
                // Frames the decoders failed on earlier (a damaged stretch of a clip) no longer
                // keep the preview on its last picture once every clip is read at the new time.
                if (failures == 0)
                    m_renderer->forgetDecodeFailure();
            }
        } else if (m_renderMode.load() != 0 && m_renderer) {
            // The decoders still hold the frames of these targets (a single frame moves them on
            // by none): a play from here shows them first instead of the frames after them.
            m_renderer->invalidateFrames();
        }
        // Frames already at their targets are rendered again as they are.
        m_framesDecoded = true;
        *lastSeek = targets;
    }
    return remaining < 1 ? 0 : int(remaining);
}

// ---- the run (preview thread) ------------------------------------------------------------------

void VideoStitcherPreview::buildPanorama()
{
    m_lastSeek.clear();
    const bool directorsCut = m_document.directorsCutEnabled;
    m_document.directorsCutEnabled = false;
    PanoDef* definition = m_document.getPanoDefAtFrame(0);
    m_document.directorsCutEnabled = directorsCut;
    if (!definition)
        definition = m_document.getPanoDef().Clone();
    definition->optimOptions.Reset();
    definition->projectFilename = QStringLiteral("vvpj");
    m_frameDefinition = definition;
    m_pano = new Pano(definition, 0);

    // Bind the videos (or re-bind the kept ones) to their pictures.
    const int pictures = definition->pictures.size();
    const QStringList videos = m_document.getVideoFiles();
    if (m_videos.isEmpty()) {
        for (int i = 0; i < pictures; ++i) {
            ImageDef* picture = definition->pictures[i];
            if (!picture)
                continue;
            const QString path = findCompanionVideo(picture->filePath, videos);
            if (path.isEmpty())
                continue;
            auto* video = new VideoDef;
            if (video->setVideo(picture, path, nullptr)) {
                definition->pictures[i] = QPointer<ImageDef>(video);
                m_videos.append(video);
            } else {
                delete video;
            }
        }
    } else {
        int k = 0;
        for (int i = 0; i < pictures; ++i) {
            ImageDef* picture = definition->pictures[i];
            if (!picture)
                continue;
            const QString path = findCompanionVideo(picture->filePath, videos);
            if (path.isEmpty())
                continue;
            if (k < m_videos.size() && path == m_videos[k]->fileName()) {
                definition->pictures[i] = QPointer<ImageDef>(m_videos[k]);
                ++k;
            }
        }
    }

    m_pano->run();

    // The preview size: the preview width, 8 bits per sample.
    const int previewWidth = m_previewWidth.load();
    const int fullWidth = definition->optimalWidth > 0 ? definition->optimalWidth : definition->panoWidth;
    definition->fileDepth = 8;
    const int width = previewWidth;
    const int height = m_document.directorsCutEnabled
                           ? int(previewWidth / m_document.getDirectorsCutSizeRatio() + 0.5)
                           : previewWidth / 2;
    definition->renderPercent = fullWidth < 1 ? 100.0f : float(previewWidth * 100 / fullWidth);
    definition->panoWidth = definition->optimalWidth = definition->nCols = width;
    definition->panoHeight = definition->optimalHeight = definition->nRows = height;
    int W = width, H = height;
    m_document.adjustSizeForStereo(W, H, false, false, 0);

    int mode = 0;
    if (m_gpuEnabled) {
        switch (definition->blendMode) {
        case 0: mode = 1; break;
        case 1: mode = 2; break;
        case 2: mode = 3; break;
        case 3: mode = 4; break;
        default: mode = 0; break;
        }
    }
    if (!m_renderer || m_videos.isEmpty())
        mode = 0;
    m_renderMode = mode;
    if (mode == 0)
        return;

    QVector<ZVideoDecoderPipelineInterface*> sources;
    for (VideoDef* v : m_videos)
        sources.append(v->decoder());
    m_pieceSet = new RenderPieceSet;
    m_pieceSet->graphCutSeams = definition->cutting == 1;
    m_pieceSet->fullRender = false;
    m_cpuRenderer.seamCache = m_pieceSet;
    {
        // The seam-only pass leaves the pieces and seam images for the GPU.
        ZImageCached scratch;
        m_cpuRenderer.render(definition, &scratch);
    }
    m_renderer->finish();
    bool setUp = false;
    try {
        setUp = m_renderer->setup(mode, sources, m_pano, nullptr, m_pieceSet, W, H, false, 0, m_noProjection,
                                  m_noProjection);
    } catch (...) {
        // A still picture that cannot be read (a damaged file): the panorama goes to the CPU
        // renderer, which reports the picture in its own way.
        setUp = false;
    }
    if (!setUp) {
        m_renderMode = 0;
        m_pieceSet->fullRender = true;
        return;
    }
    if (m_document.enableStereoMode)
        m_renderer->setStereoCallback(true, mapCamerasToVideos, m_document.getVideoFiles(),
                                      m_document.getStereoAssignments(), m_document.stereoRenderMode,
                                      m_document.getStereoInterocularNormalized(),
                                      m_document.getStereoConvergenceDegree());
    else
        m_renderer->setStereoCallback(false, nullptr, QStringList(), QList<int>(), 0, 1.0, 0.0);
}

bool VideoStitcherPreview::renderCpu(ZImageCached& output)
{
    if (!m_framesDecoded)
        for (VideoDef* v : m_videos)
            v->decodeNextFrame();
    m_framesDecoded = false;
    if (m_stereoEnabled && m_stereoMode != 0 && m_stereoMode != 1) {
        renderCpuFrame(m_cpuRenderer, *m_frameDefinition, m_document, output);
        return output.IsValid();
    }
    if (m_stereoEnabled)
        mapCamerasToVideos(*m_frameDefinition, m_document.getVideoFiles(), m_document.getStereoAssignments(),
                           m_stereoMode, m_document.getStereoInterocularNormalized(),
                           m_document.getStereoConvergenceDegree());
    // A render that failed (a picture that cannot be read) leaves no picture.
    return m_cpuRenderer.render(m_frameDefinition, &output) == 0 && output.IsValid();
}

QVector<QPair<float, float>> VideoStitcherPreview::pictureCentres() const
{
    QVector<QPair<float, float>> centres;
    if (!m_frameDefinition)
        return centres;
    const PanoDef& d = *m_frameDefinition;
    for (int i = 0; i < d.pictures.size() && i < d.cameras.size(); ++i) {
        const ImageDef* picture = d.pictures[i];
        if (!picture)
            continue;
        double lon = 0.0, lat = 0.0;
        d.cameras[i].imageToSphere(picture->width * 0.5, picture->height * 0.5, lon, lat);
        centres.append(qMakePair(float(lon), float(lat)));
    }
    return centres;
}

void VideoStitcherPreview::deliverFrame(const QImage& picture, const QByteArray& bytes, uint texId, int frameNumber,
                                        const QVariant& projectionFrom, double displayRatio,
                                        const QVariant& projectionTo, int splitMode,
                                        const QVector<QPair<float, float>>& centres)
{
    QVariantList cameraNums;
    for (const auto& c : centres)
        cameraNums << QVariant(c.first) << QVariant(c.second);
    const int runMode = m_runMode.load();
    const qint64 time = m_position;
    if (m_useCache && runMode != RefreshFrame)
        emit previewAdd(frameNumber, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums, time,
                        runMode != RefreshBurst);
    else if (m_useCache)
        emit previewShow(bytes, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums, time);
    else
        emit previewDone(picture, texId, projectionFrom, projectionTo, displayRatio, splitMode, cameraNums);
}

void VideoStitcherPreview::recordTime(std::atomic<int>& field, int time)
{
    std::lock_guard<std::mutex> request(m_requestLock);
    if (!m_positionForgotten)
        field = time;
}

void VideoStitcherPreview::run()
{
    struct EndMark
    {
        std::atomic<int>& ends;
        ~EndMark() { ends.fetch_add(1, std::memory_order_release); }
    } endMark{m_runsEnded};
    if (!m_renderer)
        return;
    if (m_releaseRequested) {
        m_renderer->moveToThread(QCoreApplication::instance()->thread());
        return;
    }
    if (m_finishRequested) {
        // Under the run lock, so that the restart decision sees the renderer finished.
        std::lock_guard<std::mutex> guard(m_runLock);
        m_renderer->finish();
        m_finishRequested = false;
        return;
    }
    if (m_useCache)
        emit previewAdd(-1, QVariant(), QVariant(), 1.0, 0, QVariantList(), 0, false);

    if (m_runStartHook)
        m_runStartHook();
    std::lock_guard<std::mutex> runGuard(m_runLock);
    // Where this run starts, as onTerminated set it; a request made meanwhile may reset the
    // shared field, and the run goes on from here until it notices.
    const int start = m_currentTime.load();
    m_position = start;
    QVariant projectionFrom;
    std::unique_lock<std::mutex> documentGuard(m_documentLock);
    const bool oneVideo = m_document.isOneVideoMode();
    if (!m_document.hasPanorama() && !oneVideo) {
        recordTime(m_lastRunStart, start);
        emit previewDone(QImage(), 0, QVariant(), QVariant(), 1.0, 0, QVariantList());
        emit colorDone(QVariant());
        return;
    }
    emit isWorking(true);

    // Preparation.
    if (oneVideo)
        m_renderMode = 0;
    else if (!m_pano)
        buildPanorama();
    if (oneVideo) {
        std::unique_ptr<ProjectionParameters> own(m_document.getProjectionParameters());
        projectionFrom = projectionToVariant(own ? *own : ProjectionParameters());
    } else {
        projectionFrom = projectionToVariant(ProjectionParameters());
    }
    const double displayRatio = m_document.getDirectorsCutSizeRatio();
    if (oneVideo && m_videos.isEmpty()) {
        const QStringList files = m_document.getVideoFiles();
        if (!files.isEmpty()) {
            auto* video = new VideoDef;
            if (video->setVideo(nullptr, files.first(), nullptr))
                m_videos.append(video);
            else
                delete video;
        }
        if (m_videos.isEmpty()) {
            documentGuard.unlock();
            emit isWorking(false);
            return;
        }
    }
    if (!m_animation)
        m_animation = new PanoAnimation(m_document);
    m_stereoEnabled = m_document.enableStereoMode;
    m_stereoMode = m_document.stereoRenderMode;
    documentGuard.unlock();

    int framesLeft;
    bool needSeek = false;
    // A single frame at or past the end of a clip shows its last frame; a play or a burst from
    // there has nothing left to render. (A request that changes the mode meanwhile interrupts
    // the run.)
    const bool single = m_mode.load() == RefreshFrame;
    {
        std::lock_guard<std::mutex> seekGuard(m_seekLock);
        if (m_useCache) {
            framesLeft = seekDecoders(start, nullptr, nullptr, single);
            needSeek = true;
        } else {
            bool sought = m_decodersSought.load();
            framesLeft = seekDecoders(start, &m_lastSeek, &sought, single);
            m_decodersSought = sought;
        }
    }
    const float fps = m_videos.isEmpty() ? 0.0f : float(m_videos.first()->decoder()->frameRate(0));

    m_projTo = ProjectionParameters();
    const qint64 animationFrame = qint64(float(start + 1) * fps / 1000.0);
    if (oneVideo) {
        m_animation->attachProjection(&m_projTo, animationFrame);
    } else {
        m_animation->attachPanoramaAndProjection(m_frameDefinition, &m_projTo, animationFrame);
        delete m_frameDefinition->projectionObject;
        m_frameDefinition->projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        m_frameDefinition->xnMin = 0.0;
        m_frameDefinition->xnMax = 1.0;
        m_frameDefinition->ynMin = 0.0;
        m_frameDefinition->ynMax = 1.0;
    }
    const int runMode = m_mode.load();
    m_runMode = runMode;

    if (!m_interrupted) {
        const int splitMode = !m_stereoEnabled ? 0 : m_stereoMode == 2 ? 2 : m_stereoMode == 3 ? 1 : 0;
        recordTime(m_lastRunStart, start);
        const int lastRunStart = start;
        ZImageCached output;
        const bool gpu = m_renderMode.load() != 0;
        if (gpu) {
            m_renderer->makeCurrent();
            // A play or a burst from past the end of the clips renders nothing and decodes
            // nothing.
            if (runMode != RefreshFrame && framesLeft > 0)
                m_renderer->decodeNext();
        }

        // The frame loop. Without a video (fps 0) every mode renders one frame.
        const int limit = frameLimit(runMode, fps);
        const bool playing = runMode == RefreshPlay && fps != 0.0f;
        const double period = 1000.0 / double(fps);
        for (int i = 0; i < framesLeft; ++i) {
            if (i >= limit && !playing)
                break;
            int frameNumber = i, frameTime = lastRunStart;
            if (fps != 0.0f) {
                frameNumber = int(float(i) + float(lastRunStart + 1) * fps / 1000.0f);
                frameTime = int(float(1000 * i) / fps + float(lastRunStart));
            }
            const QVector<QPair<float, float>> centres = pictureCentres();
            QByteArray cached;
            if (m_useCache && m_cache && m_cache->get(frameNumber, &cached)) {
                needSeek = true;
                deliverFrame(QImage(), cached, 0, frameNumber, projectionFrom, displayRatio,
                             projectionToVariant(m_projTo), splitMode, centres);
                QThread::usleep(50);
            } else {
                if (needSeek) {
                    if (gpu)
                        m_renderer->waitDecodersIdle();
                    {
                        // The offsets may be replaced meanwhile on the main thread.
                        std::lock_guard<std::mutex> seekGuard(m_seekLock);
                        bool sought = m_decodersSought.load();
                        seekDecoders(frameTime, &m_lastSeek, &sought, runMode == RefreshFrame);
                        m_decodersSought = sought;
                    }
                    needSeek = false;
                    if (gpu && runMode != RefreshFrame)
                        m_renderer->decodeNext();
                }
                bool cpuRendered = false;
                if (!oneVideo) {
                    if (gpu) {
                        // Single frames upload what the seek decoded; plays and bursts have their
                        // frame decoded already and ask for the next one, except after the last
                        // frame of the clips: a decode past their end fails, and the renderer
                        // would draw nothing more until it is set up again.
                        const bool frame = runMode == RefreshFrame;
                        const bool next = frame ? m_decodersSought.load() : i + 1 < framesLeft;
                        m_renderer->render(frame, next, 0);
                    } else {
                        cpuRendered = renderCpu(output);
                    }
                }
                CpuProfileScope scope(QStringLiteral("Cache"));
                QImage picture;
                uint texId = 0;
                if (oneVideo) {
                    // Past the first frame of a run the video moves on by one frame.
                    if (!m_framesDecoded)
                        m_videos.first()->decodeNextFrame();
                    m_framesDecoded = false;
                    QImage full;
                    m_videos.first()->LockFullSize(false)->toQImage(full);
                    m_videos.first()->UnlockFullSize(false);
                    picture = full.scaledToWidth(m_previewWidth.load(), Qt::FastTransformation);
                } else if (!gpu) {
                    if (cpuRendered && !m_cpuRenderer.abortFlag.load()) {
                        ZImage& image = output.LockImage(false);
                        image.toQImage(picture);
                        output.UnlockImage();
                    }
                } else {
                    picture = m_renderer->toQImage();
                    texId = m_renderer->outputTexture();
                }
                if (m_useCache) {
                    QByteArray bytes;
                    if (!picture.isNull() && m_cache)
                        bytes = m_cache->add(frameNumber, picture, m_interrupted.load());
                    deliverFrame(picture, bytes, 0, frameNumber, projectionFrom, displayRatio,
                                 projectionToVariant(m_projTo), splitMode, centres);
                } else {
                    if (runMode != RefreshFrame && fps != 0.0f) {
                        if (m_lastPacedDelivery.isValid()) {
                            const double wait = period - double(m_lastPacedDelivery.elapsed());
                            if (wait > 0)
                                m_pacingSleep(int(wait));
                        }
                        m_lastPacedDelivery.start();
                    }
                    deliverFrame(picture, QByteArray(), texId, frameNumber, projectionFrom, displayRatio,
                                 projectionToVariant(m_projTo), splitMode, centres);
                }
            }
            if (!oneVideo) {
                ColorParameters colour;
                colour.update(*m_frameDefinition);
                emit colorDone(colour.toVariant());
            }
            if (runMode == RefreshPlay) {
                m_position = frameTime;
                recordTime(m_currentTime, frameTime);
                if (!m_useCache)
                    emit tickChanged(frameTime);
            }
            if (m_interrupted)
                break;
            m_animation->nextFrame();
        }

        // The end of the run.
        if (!oneVideo && gpu) {
            m_renderer->waitDecodersIdle();
            m_renderer->doneCurrent();
            m_decodersSought = false;
        } else if (gpu) {
            m_renderer->doneCurrent();
        }
        // How a play ended is decided under the request lock: a request (a new time, a stop,
        // an update) either comes before and is seen here, or comes after and finds the play
        // over; the position reached never replaces a time asked for in between.
        if (runMode == RefreshPlay && m_useCache) {
            bool interrupted;
            {
                std::lock_guard<std::mutex> request(m_requestLock);
                // New offsets asked for a burst meanwhile: it stays asked for.
                if (m_mode.load() != RefreshBurst)
                    m_mode = RefreshFrame;
                interrupted = m_interrupted.load();
                if (!interrupted) {
                    m_lastRunStart = m_position;
                    m_requestedTime = m_position;
                }
            }
            if (interrupted)
                emit endOfPlay();
            else
                emit previewAdd(-1, QVariant(), QVariant(), 1.0, 0, QVariantList(), kEndOfVideo, false);
            m_lastSeek.clear();
        } else if (runMode == RefreshPlay) {
            bool moved;
            int reported;
            {
                std::lock_guard<std::mutex> request(m_requestLock);
                if (!m_positionForgotten)
                    m_lastRunStart = m_position;
                moved = m_interrupted.load() && m_mode.load() != RefreshStop;
                if (moved) {
                    reported = m_requestedTime.load();
                } else {
                    reported = m_position;
                    m_requestedTime = reported;
                    m_mode = RefreshFrame;
                }
            }
            if (moved)
                emit tickChanged(reported);
            else
                emit positionChanged(reported);
            emit endOfPlay();
            m_lastSeek.clear();
        } else if (runMode == RefreshBurst) {
            m_lastSeek.clear();
        }
    } else {
        if (m_renderMode.load() != 0)
            m_renderer->doneCurrent();
        // A play interrupted before it rendered a frame ends as it would after one: a stop
        // reports the time the play was to start from, any other request the time it asked
        // for; the next run shows that time as a single frame.
        bool play, stopped;
        int reported = 0;
        {
            std::lock_guard<std::mutex> request(m_requestLock);
            stopped = m_mode.load() == RefreshStop;
            play = stopped || m_startedMode.load() == RefreshPlay;
            if (stopped)
                m_mode = RefreshFrame;
            reported = m_requestedTime.load();
        }
        if (play) {
            if (!m_useCache && stopped)
                emit positionChanged(reported);
            else if (!m_useCache)
                emit tickChanged(reported);
            emit endOfPlay();
        }
    }
    emit isWorking(false);
}

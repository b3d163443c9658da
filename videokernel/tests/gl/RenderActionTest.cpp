// The render action end to end on saved project files: three 640 x 320 ffmpeg clips with
// delays 0, 40 and 120 ms stitched on the GPU (llvmpipe) and on the CPU into H.264 files that
// ffprobe and ffmpeg read back (frame count, rate, size, V1 or stereo boxes, the start time
// code); the disc presets' transport stream; the start time code of the first frame written;
// numbered pictures; the CPU fall-back of a renderer without the needed capabilities; an encoder
// failing on a full disk and a frame picture that cannot be read failing the render without
// leaving a partial file; another output rate covering the selection's time; one-video projects; the
// sound of a clip; paused time left out of the shown times.

#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZChronometer.h"
#include "ZLog.h"
#include "ZTempFolderManager.h"
#include "ZVideo.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "jobs/RenderPlan.h"
#include "gpu/GpuCapabilities.h"
#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "project/PanoVideoDatas.h"
#include "project/PanoVideoDef.h"
#include "tables/SphericalVideo1Atom.h"
#include "testing/SmallVolume.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool runTool(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitCode() == 0;
}

// The first video stream of a file as ffprobe sees it, its frames counted by decoding.
QJsonObject probeVideo(const QString& path)
{
    QByteArray json;
    if (!runTool({"ffprobe", "-v", "error", "-count_frames", "-count_packets", "-select_streams", "v:0", "-show_streams", "-of", "json",
                  path},
                 &json))
        return QJsonObject();
    return QJsonDocument::fromJson(json).object()["streams"].toArray().first().toObject();
}

QString sideData(const QJsonObject& stream, const QString& type, const QString& field)
{
    for (const auto& side : stream["side_data_list"].toArray())
        if (side.toObject()["side_data_type"].toString() == type)
            return field.isEmpty() ? QStringLiteral("yes") : side.toObject()[field].toVariant().toString();
    return QString();
}

int v1Boxes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = f.readAll();
    const QByteArray id(reinterpret_cast<const char*>(Vexan::MovParserLib::sphericalVideo1Atom::Identifier), 16);
    int n = 0;
    for (int at = data.indexOf(id); at >= 0; at = data.indexOf(id, at + 1))
        ++n;
    return n;
}

// The mean grey level of the 8 x 8 pixels at the centre of every frame of the first video stream.
QVector<int> centreLevels(const QString& path)
{
    QByteArray raw;
    if (!runTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                  "crop=8:8:(iw-8)/2:(ih-8)/2,scale=1:1:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                 &raw))
        return {};
    QVector<int> levels;
    for (char c : raw)
        levels << int(uchar(c));
    return levels;
}

// The pictures of the first video stream scaled to w x h, grey, one byte a pixel, one after another.
QByteArray greyFrames(const QString& path, int w, int h)
{
    QByteArray raw;
    runTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", QString("scale=%1:%2:flags=area").arg(w).arg(h),
             "-f", "rawvideo", "-pix_fmt", "gray", "-"},
            &raw);
    return raw;
}

// The first audio stream: its codec, its duration and the time of its first sample louder than
// a tenth of full scale (-1 when there is none), both in seconds, from its samples at 48 kHz.
struct Sound
{
    QString codec;
    double duration = -1.0;
    double onset = -1.0;
};

Sound probeSound(const QString& path)
{
    Sound sound;
    QByteArray json;
    if (!runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", "-of", "json", path}, &json))
        return sound;
    const QJsonArray streams = QJsonDocument::fromJson(json).object()["streams"].toArray();
    if (streams.isEmpty())
        return sound;
    sound.codec = streams.first().toObject()["codec_name"].toString();
    QByteArray pcm;
    if (!runTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"},
                 &pcm))
        return sound;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const int n = pcm.size() / 2;
    sound.duration = n / 48000.0;
    for (int i = 0; i < n; ++i)
        if (std::abs(int(samples[i])) > 3277) {
            sound.onset = i / 48000.0;
            break;
        }
    return sound;
}

int presetIndex(const char* name)
{
    for (int i = 0; i < videoEncoderPresetList().size(); ++i)
        if (videoEncoderPresetList()[i].name == QLatin1String(name))
            return i;
    return -1;
}

QString formatName(const QString& path)
{
    QByteArray out;
    runTool({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path}, &out);
    return QString::fromLatin1(out).trimmed();
}

// Every entry of a folder, hidden ones too.
QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class PoorCapabilities : public GpuCapabilities
{
public:
    bool initialise() override { return true; }
    bool hasVersion20() const override { return false; }
    QString versionString() const override { return QStringLiteral("1.4 Ancient"); }
    int maxTextureUnits() const override { return 2; }
    bool hasExtension(const char*) const override { return false; }
};

class RenderAction : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        clips = new QTemporaryDir;
        // Three clips of 90 frames, one long small clip for the numbering.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x320:rate=30",
                                 "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-timecode", "10:00:00:00",
                                 clips->filePath(QString("clip%1.mp4").arg(i))}))
                << "ffmpeg (scripts/install-deps.sh) failed";
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x32:rate=30", "-t",
                             "41.4", "-pix_fmt", "yuv420p", "-c:v", "libx264", clips->filePath("long.mp4")}));
        // One second of flat frames, frame n at luma 16 + 7 n: the level tells the frame.
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=black:s=640x320:r=30:d=1,geq=lum='16+7*N':cb=128:cr=128", "-pix_fmt", "yuv420p",
                             "-c:v", "libx264", clips->filePath("levels0.mp4")}));
        // Two seconds with a sound that is silent for the first second, then a tone.
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x320:rate=30", "-f",
                             "lavfi", "-i", "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000", "-t", "2",
                             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", clips->filePath("sound0.mp4")}));
        // Two seconds of flat frames, frame n at luma 16 + 3 n, with the sound of the last ones.
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=black:s=640x320:r=30:d=2,geq=lum='16+3*N':cb=128:cr=128", "-f", "lavfi", "-i",
                             "aevalsrc='if(gte(t,1),0.5*sin(2*PI*440*t),0)':s=48000", "-t", "2", "-pix_fmt",
                             "yuv420p", "-c:v", "libx264", "-c:a", "aac", clips->filePath("tone0.mp4")}));
        for (const char* name : {"levels", "sound", "tone"})
            for (int i = 1; i < 3; ++i)
                ASSERT_TRUE(QFile::copy(clips->filePath(QLatin1String(name) + "0.mp4"),
                                        clips->filePath(QString("%1%2.mp4").arg(name).arg(i))));
        initVideoLibraries();
        // NTSC presets keep the clips' 30 fps; the built-in PAL ones encode at 25. The 4K one
        // takes a one-video project's 4000 x 2000 whole; the last is the one of most renders.
        QVector<VideoEncoderPreset> ntsc;
        for (const char* base : {"H.264 4K", "H.264 High"})
            for (const VideoEncoderPreset& preset : videoEncoderPresetList())
                if (preset.name == QLatin1String(base))
                    ntsc << preset;
        ASSERT_EQ(ntsc.size(), 2);
        for (VideoEncoderPreset& preset : ntsc) {
            preset.standard = 0;
            preset.name += QStringLiteral(" NTSC");
            videoEncoderPresetList().append(preset);
        }
    }
    static void TearDownTestSuite()
    {
        releaseVideoLibraries();
        delete clips;
        clips = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({dir.path()});
        savedMovSettings = globalH264MovSettings;
        globalH264MovSettings = &movSettings;
    }
    void TearDown() override
    {
        job.reset();
        globalH264MovSettings = savedMovSettings;
        ZTempFolderManager::instance()->setRoots(savedRoots);
        stopVideoKernel();
    }

    static void settings(bool gpu, bool skipFrame = false, bool softwareRasteriser = false)
    {
        VideoKernelSettings s = *VideoKernelSettings::current();
        s.gpuEnabled = gpu;
        s.SkipFrame = skipFrame;
        s.softwareRasteriser = softwareRasteriser;
        ASSERT_TRUE(VideoKernelSettings::publish(s));
    }

    // A project of the given clips, camera i looking at yaw 360 i / n, the frame pictures
    // beside the clips, its output written to out + the output type's extension.
    PanoVideoDef& makeProject(const QStringList& names, const QList<int>& delays, int outputType, const QString& out,
                              int width = 256)
    {
        QStringList list;
        QMap<QString, int> delayMap;
        for (int i = 0; i < names.size(); ++i) {
            const QString copy = dir.filePath(names[i]);
            QFile::copy(clips->filePath(names[i]), copy);
            list << copy;
            delayMap.insert(copy, delays.value(i));
        }
        EXPECT_EQ(project.setVideos(list), 0);
        project.setVideoDelays(delayMap);
        PanoDef& ref = project.getPanoDef();
        delete ref.projectionObject;
        ref.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        ref.cutting = 0;
        ref.blendMode = 2;
        BlendedLayer layer;
        for (int i = 0; i < list.size(); ++i) {
            const int w = project.getSourceVideoFormat().width, h = project.getSourceVideoFormat().height;
            const QString picture = list[i] + QStringLiteral(".jpg");
            QImage frame(w, h, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            EXPECT_TRUE(frame.save(picture));
            records.push_back(makePicture(picture, w, h));
            ref.pictures.append(records.back().get());
            ref.cameras.append(scenetest::rectilinear(w, h, 150.0, 360.0 * i / list.size(), 0.0));
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
            ref.stacks.append(QVector<int>{i});
        }
        ref.colors.resize(list.size());
        ref.layers = {layer};
        ref.panoWidth = ref.optimalWidth = ref.nCols = width;
        ref.panoHeight = ref.optimalHeight = ref.nRows = width / 2;
        project.outputType = outputType;
        // The source's frame rate, the panorama's size.
        project.outputRules.framerateMode = 0;
        project.outputRules.presets = {videoEncoderPresetList().size() - 1};
        project.setOutputFile(out);
        return project;
    }

    void clearRecords()
    {
        project = PanoVideoDef();
        records.clear();
        errors.clear();
        devices.clear();
        messages.clear();
        logs.clear();
        notes.clear();
        finished = reports = progressed = 0;
    }

    // Saves the project and renders it as a queued project file; configure sees the job before
    // it starts, whileRunning runs on this thread while it runs.
    void render(const std::function<void(PanoVideo&)>& configure = {}, const std::function<void()>& whileRunning = {})
    {
        const QString path = dir.filePath("render.vvpj");
        ASSERT_TRUE(project.saveProject(path)) << project.lastSaveError.toStdString();
        job = std::make_unique<PanoVideo>(nullptr, nullptr);
        if (poorGpu)
            job->renderer()->capabilities.reset(new PoorCapabilities);
        QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                         [this](const QString& t) { errors << t; });
        QObject::connect(job.get(), &PanoVideo::updateRenderingDevice, [this](const QString& d) { devices << d; });
        QObject::connect(job.get(), &PanoVideo::renderingFinished, [this] { ++finished; });
        QObject::connect(job.get(), &PanoVideo::log, [this](const QString& text) {
            ++reports;
            logs << text;
        });
        QObject::connect(job.get(), &PanoVideo::progressMessage, [this](const QString& text) { messages << text; });
        QObject::connect(job.get(), &PanoVideo::outputNote, [this](const QString& text) { notes << text; });
        // Direct: the job aborts from its own thread after that many frames.
        QObject::connect(job.get(), &PanoVideo::progress, job.get(), [this](int n) {
            progressed += n;
            if (onProgress)
                onProgress(progressed);
            if (abortAfter > 0 && progressed == abortAfter)
                job->abort();
        }, Qt::DirectConnection);
        if (configure)
            configure(*job);
        job->prepareProjectFile(path, {PanoVideo::ACTION_RENDER});
        job->start();
        if (whileRunning)
            whileRunning();
        ASSERT_TRUE(job->waitFinished());
        QCoreApplication::processEvents();
    }

    static QTemporaryDir* clips;
    QTemporaryDir dir;
    QStringList savedRoots;
    H264MovSettings movSettings;
    H264MovSettings* savedMovSettings = nullptr;
    PanoVideoDef project;
    std::vector<std::unique_ptr<ImageDef>> records;
    std::unique_ptr<PanoVideo> job;
    bool poorGpu = false;
    std::atomic<int> abortAfter{0};
    // Called on the job's thread with the progress so far.
    std::function<void(int)> onProgress;
    QStringList errors, devices, messages, logs, notes;
    int finished = 0, reports = 0, progressed = 0;
};

QTemporaryDir* RenderAction::clips = nullptr;

TEST_F(RenderAction, ThreeClipsOnTheGpuAndTheCpu)
{
    struct Case
    {
        bool gpu;
        int outputType;      // 1 MP4, 5 MOV
        bool mp4ThroughMov;  // off: the codec back-end and the V1 box
        int stereo;          // -1 off, else the render mode
        qint64 begin, end;
        int frames, width, height;
        const char* timeCode;
        bool cutShort; // a video ends before the range: the render says so
    } cases[] = {
        // 120 ms of delay leave 87 frames of the 90 for every video.
        {true, 1, false, -1, 0, 3000, 87, 256, 128, nullptr, true},
        {false, 1, false, -1, 0, 3000, 87, 256, 128, nullptr, true},
        {true, 5, true, 2, 1500, 2500, 30, 256, 256, "10:00:01:15", false},
        {false, 1, true, 3, 0, 1000, 30, 512, 128, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("gpu %1 type %2 stereo %3").arg(c.gpu).arg(c.outputType).arg(c.stereo).toStdString());
        settings(c.gpu);
        movSettings.setAsMp4Default = c.mp4ThroughMov;
        project = PanoVideoDef();
        records.clear();
        errors.clear();
        devices.clear();
        finished = reports = progressed = 0;
        makeProject({"clip0.mp4", "clip1.mp4", "clip2.mp4"}, {0, 40, 120}, c.outputType, dir.filePath("out"));
        project.setRenderBegin(c.begin);
        project.setRenderEnd(c.end);
        project.enableStereoMode = c.stereo >= 0;
        project.stereoRenderMode = qMax(0, c.stereo);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(devices, (QStringList{c.gpu ? "GPU" : "CPU", ""}));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(reports, c.cutShort ? 2 : 1);
        EXPECT_EQ(progressed, c.frames + (c.gpu ? 1 : 0));

        const QString out = project.getOutputFile();
        const QJsonObject stream = probeVideo(out);
        EXPECT_EQ(stream["codec_name"].toString(), "h264");
        EXPECT_EQ(stream["nb_read_packets"].toString().toInt(), c.frames);
        // The H.264 MOV writer's timing hides the last two pictures from decoders (a fault of
        // that writer); the codec back-end's files decode whole.
        if (!c.mp4ThroughMov)
            EXPECT_EQ(stream["nb_read_frames"].toString().toInt(), c.frames);
        EXPECT_EQ(stream["r_frame_rate"].toString(), "30/1");
        EXPECT_EQ(stream["width"].toInt(), c.width);
        EXPECT_EQ(stream["height"].toInt(), c.height);
        if (c.outputType == 1 && !c.mp4ThroughMov) {
            EXPECT_EQ(v1Boxes(out), 1);
            EXPECT_EQ(sideData(stream, "Spherical Mapping", "projection"), "equirectangular");
        }
        if (c.stereo == 2)
            EXPECT_EQ(sideData(stream, "Stereo 3D", "type"), "top and bottom");
        if (c.stereo == 3)
            EXPECT_EQ(sideData(stream, "Stereo 3D", "type"), "side by side");
        if (c.timeCode)
            EXPECT_EQ(stream["tags"].toObject()["timecode"].toString(), c.timeCode);
        QByteArray err;
        EXPECT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, nullptr, &err));
        EXPECT_TRUE(err.isEmpty()) << err.constData();
        QFile::remove(out);
    }
}

// The disc presets make the codec layer's encoder write an MPEG transport stream of 192-byte
// packets: the render succeeds, every picture decodes, and no V1 box is written into it (the
// box belongs to MP4 files).
TEST_F(RenderAction, TheDiscPresetsWriteATransportStreamWithoutTheV1Box)
{
    settings(false);
    movSettings.setAsMp4Default = false;
    for (const char* name : {"BD H.264 Low Resolution", "BD H.264 High Resolution"}) {
        SCOPED_TRACE(name);
        clearRecords();
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath("disc"), 256);
        ASSERT_GE(presetIndex(name), 0);
        project.outputRules.presets = {presetIndex(name)};
        project.setRenderEnd(1000);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_FALSE(job->lastRunFailed());
        EXPECT_EQ(finished, 1);
        const QString out = project.getOutputFile();
        EXPECT_EQ(formatName(out), "mpegts");
        EXPECT_EQ(QFileInfo(out).size() % 192, 0);
        EXPECT_EQ(v1Boxes(out), 0);
        const QJsonObject stream = probeVideo(out);
        EXPECT_EQ(stream["codec_name"].toString(), "h264");
        EXPECT_GE(stream["nb_read_frames"].toString().toInt(), 25);
        EXPECT_EQ(stream["nb_read_frames"].toString().toInt(), stream["nb_read_packets"].toString().toInt());
        QByteArray err;
        EXPECT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, nullptr, &err));
        EXPECT_TRUE(err.isEmpty()) << err.constData();
        QFile::remove(out);
    }
}

// The start time code of the output is the source's label of the first frame written, for in
// points and delays that fall between frames: a 29.97 fps drop-frame clip from 00:00:59;20 (the
// labels ;00 and ;01 of minute 1 do not exist) and a 30 fps clip from 10:00:00:00. The first
// written picture is matched to its source frame by its level; that frame's label is read from
// the labels of the clip as they run.
TEST_F(RenderAction, TheStartTimeCodeLabelsTheFirstFrameWritten)
{
    struct Clip
    {
        const char* name;
        const char* rate;
        const char* timeCode;
    } sources[] = {
        {"dropframe.mp4", "30000/1001", "00:00:59;20"},
        {"thirty.mp4", "30", "10:00:00:00"},
    };
    for (const Clip& clip : sources)
        if (!QFileInfo::exists(clips->filePath(clip.name)))
            // Frame n at luma 16 + 5 n: the level tells the frame.
            ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 QString("color=c=black:s=640x320:r=%1:d=1.4,geq=lum='16+5*N':cb=128:cr=128").arg(clip.rate),
                                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-timecode", clip.timeCode,
                                 clips->filePath(clip.name)}));
    // The labels of the clips' frames 0, 1, 2, ...
    auto label = [](const QString& name, int n) {
        if (name == "thirty.mp4")
            return QString("10:00:00:%1").arg(n, 2, 10, QLatin1Char('0'));
        return n < 10 ? QString("00:00:59;%1").arg(20 + n) : QString("00:01:00;%1").arg(n - 10 + 2, 2, 10, QLatin1Char('0'));
    };
    struct Case
    {
        const char* clip;
        bool gpu;
        qint64 begin, delay;
        int frame;   // the first frame written
    } cases[] = {
        {"dropframe.mp4", false, 100, 0, 3},
        {"dropframe.mp4", false, 333, 0, 10},
        {"dropframe.mp4", false, 500, 0, 15},
        {"dropframe.mp4", false, 0, 100, 3},
        {"dropframe.mp4", true, 200, 133, 10},
        {"thirty.mp4", false, 33, 0, 1},
        {"thirty.mp4", true, 0, 66, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 gpu %2 begin %3 delay %4").arg(c.clip).arg(c.gpu).arg(c.begin).arg(c.delay).toStdString());
        settings(c.gpu);
        clearRecords();
        makeProject({c.clip}, {int(c.delay)}, 5, dir.filePath("timecode"), 128);
        project.setRenderBegin(c.begin);
        project.setRenderEnd(c.begin + 300);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        const QString out = project.getOutputFile();
        const QVector<int> source = centreLevels(clips->filePath(c.clip));
        const QVector<int> levels = centreLevels(out);
        ASSERT_GE(source.size(), 40);
        ASSERT_FALSE(levels.isEmpty());
        int first = 0;
        for (int n = 1; n < source.size(); ++n)
            if (std::abs(source[n] - levels.first()) < std::abs(source[first] - levels.first()))
                first = n;
        EXPECT_EQ(first, c.frame) << "level " << levels.first();
        EXPECT_EQ(probeVideo(out)["tags"].toObject()["timecode"].toString().toStdString(), label(c.clip, first).toStdString());
        QFile::remove(out);
    }
}

// At another output rate than the clips' the start time code counts the output's frames, as its
// time code track does: the first frame written, at the range's start (1.9 s and 0.7 s into the
// clips from 10:00:00:00), is labelled 10:00:01 and 0.9 s of frames at the output's rate, or
// 10:00:00 and 0.7 s of them, truncated. Read back by ffprobe from the time code track and the
// video stream, through the MOV and the MP4 the H.264 MOV writer makes, on the CPU and the GPU.
TEST_F(RenderAction, TheStartTimeCodeCountsTheOutputsFrames)
{
    struct Case
    {
        float rate; // the rules' rate
        qint64 begin;
        int outputType; // 5 MOV, 1 MP4 through the MOV writer
        bool gpu;
        const char* timeCode;
    } cases[] = {
        {24.0f, 1900, 5, false, "10:00:01:21"}, // 0.9 x 24 = 21.6
        {25.0f, 1900, 5, false, "10:00:01:22"}, // 0.9 x 25 = 22.5
        {30.0f, 1900, 5, false, "10:00:01:27"},
        {50.0f, 1900, 5, false, "10:00:01:45"},
        {24.0f, 700, 1, true, "10:00:00:16"},   // 0.7 x 24 = 16.8
        {25.0f, 700, 1, false, "10:00:00:17"},  // 0.7 x 25 = 17.5
        {30.0f, 700, 5, true, "10:00:00:21"},
        {50.0f, 700, 1, false, "10:00:00:35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 fps from %2 ms type %3 gpu %4").arg(c.rate).arg(c.begin).arg(c.outputType).arg(c.gpu).toStdString());
        settings(c.gpu);
        movSettings.setAsMp4Default = true;
        clearRecords();
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, c.outputType, dir.filePath("rated"), 128);
        project.outputRules.framerateMode = 1;
        project.outputRules.framerate = c.rate;
        project.setRenderBegin(c.begin);
        project.setRenderEnd(c.begin + 400);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        const QString out = project.getOutputFile();
        QByteArray json;
        ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-show_streams", "-of", "json", out}, &json));
        QStringList codes;
        QString rate;
        for (const auto& s : QJsonDocument::fromJson(json).object()["streams"].toArray()) {
            const QJsonObject stream = s.toObject();
            if (stream["codec_type"].toString() == "video")
                rate = stream["r_frame_rate"].toString();
            if (stream["codec_type"].toString() == "data" && stream["codec_tag_string"].toString() != "tmcd")
                continue;
            codes << stream["codec_type"].toString() + " " + stream["tags"].toObject()["timecode"].toString();
        }
        EXPECT_EQ(rate, QString("%1/1").arg(c.rate));
        EXPECT_EQ(codes.join(", ").toStdString(), QString("video %1, data %1").arg(c.timeCode).toStdString());
        QFile::remove(out);
    }
}

// A preset smaller than the panorama shrinks the output; the log says which size is written,
// when the encoder opens and in the final report (the batch shows the last one).
TEST_F(RenderAction, APresetCeilingIsNamedInTheLog)
{
    settings(false);
    movSettings.setAsMp4Default = true;
    clearRecords();
    makeProject({"clip0.mp4", "clip1.mp4", "clip2.mp4"}, {0, 0, 0}, 1, dir.filePath("small"), 640);
    int baseline = -1;
    for (int i = 0; i < videoEncoderPresetList().size(); ++i)
        if (videoEncoderPresetList()[i].name == QLatin1String("H.264 Baseline"))
            baseline = i;
    ASSERT_GE(baseline, 0);
    project.outputRules.presets = {baseline};
    project.setRenderEnd(300);
    render();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(finished, 1);
    const QString note = "The preset \"H.264 Baseline\" limits the size: 320 x 160 pixels are written instead of 640 x 320.";
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs.first(), note);
    EXPECT_TRUE(logs.last().endsWith("\n\n" + note)) << logs.last().toStdString();
    EXPECT_EQ(notes, QStringList{note}) << "once, for the console of an unattended run";
    const QJsonObject stream = probeVideo(project.getOutputFile());
    EXPECT_EQ(stream["width"].toInt(), 320);
    EXPECT_EQ(stream["height"].toInt(), 160);

    // The panorama inside the preset: nothing to say.
    clearRecords();
    makeProject({"clip0.mp4", "clip1.mp4", "clip2.mp4"}, {0, 0, 0}, 1, dir.filePath("fits"), 256);
    project.outputRules.presets = {baseline};
    project.setRenderEnd(300);
    render();
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(logs.first().contains("limits the size")) << logs.first().toStdString();
    EXPECT_TRUE(notes.isEmpty());
}

TEST_F(RenderAction, NumberedPicturesAndTheirDevice)
{
    struct Case
    {
        bool gpuEnabled;
        int depth;
        bool numbering;
        const char* device;
        QStringList files;
        qint64 end = 41200;
        bool softwareRasteriser = false;
    } cases[] = {
        // (41133 + 1) ms at 30 fps is frame 1234, (41200 + 1) ms frame 1236.
        {true, 8, true, "GPU", {"001234.jpg", "001235.jpg"}},
        // Behind a software rasteriser the CPU renders, the GPU switched on or not.
        {true, 8, true, "CPU", {"001234.jpg", "001235.jpg"}, 41200, true},
        {true, 16, false, "CPU", {"000000.tif", "000001.tif"}},
        // An empty range: no picture, the report all the same.
        {false, 8, false, "CPU", {}, 41000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.softwareRasteriser ? " software rasteriser" : ""));
        settings(c.gpuEnabled, false, c.softwareRasteriser);
        project = PanoVideoDef();
        records.clear();
        devices.clear();
        errors.clear();
        reports = finished = 0;
        const QString folder =
            dir.filePath(QString("pictures%1%2%3/").arg(c.depth).arg(c.files.size()).arg(c.softwareRasteriser));
        makeProject({"long.mp4"}, {0}, 2, folder, 64);
        PanoDef& ref = project.getPanoDef();
        ref.fileDepth = c.depth;
        ref.fileType = c.depth == 8 ? "jpg" : "tif";
        project.outputFrameNumbering = c.numbering;
        project.setRenderBegin(41133);
        project.setRenderEnd(c.end);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(devices, (QStringList{c.device, ""}));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), c.files);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(finished, 1);
        if (c.files.isEmpty())
            continue;
        const QJsonObject first = probeVideo(folder + c.files.first());
        EXPECT_EQ(first["width"].toInt(), 64);
        EXPECT_EQ(first["height"].toInt(), 32);
    }
}

// An abort during the frames: the file holds the frames made so far and is closed, without
// report, success signal or V1 box.
TEST_F(RenderAction, AnAbortKeepsTheFramesMadeSoFar)
{
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        settings(gpu);
        movSettings.setAsMp4Default = false;
        project = PanoVideoDef();
        records.clear();
        errors.clear();
        finished = reports = progressed = 0;
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath(gpu ? "aborted_gpu" : "aborted_cpu"), 128);
        project.setRenderEnd(3000);
        abortAfter = 10;
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(reports, 0);
        const QString out = project.getOutputFile();
        const int frames = probeVideo(out)["nb_read_frames"].toString().toInt();
        EXPECT_GE(frames, 9);
        EXPECT_LE(frames, 11);
        EXPECT_EQ(v1Boxes(out), 0);
    }
}

TEST_F(RenderAction, ARendererWithoutTheCapabilitiesFallsBackToTheCpu)
{
    settings(true);
    poorGpu = true;
    movSettings.setAsMp4Default = false;
    makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath("fallback"), 128);
    project.setRenderEnd(300);
    render();
    EXPECT_EQ(errors, QStringList{"Your graphics cards does not have the minimal requirements to render the video. "
                                  "The video will be done using CPU only."});
    EXPECT_EQ(devices, (QStringList{"CPU", "CPU", ""}));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(job->lastRunFailed());
    EXPECT_EQ(probeVideo(project.getOutputFile())["nb_read_frames"].toString().toInt(), 9);
}

// The encoder failing on a full disk fails the render: the partial video is removed and an
// earlier file of the output's name stays as it was.
TEST_F(RenderAction, AnEncoderFailingOnAFullDiskFailsTheRender)
{
    ztest::SmallVolume volume("64k");
    ASSERT_TRUE(volume.mounted()) << volume.error();
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        settings(gpu);
        movSettings.setAsMp4Default = false;
        project = PanoVideoDef();
        records.clear();
        errors.clear();
        finished = progressed = 0;
        makeProject({"clip0.mp4", "clip1.mp4", "clip2.mp4"}, {0, 0, 0}, 1, volume.path() + "/full");
        project.setRenderEnd(3000);
        const QString out = project.getOutputFile();
        {
            QFile earlier(out);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        render();
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        // No V1 rewrite of a broken file; no message names the file written meanwhile.
        for (const QString& e : errors) {
            EXPECT_FALSE(e.contains("spherical")) << e.toStdString();
            EXPECT_FALSE(e.contains(".part")) << e.toStdString();
        }
        QFile earlier(out);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
        EXPECT_EQ(folderEntries(volume.path()).filter(".part"), QStringList());
        QFile::remove(out);
    }
}

// A clip damaged inside its samples (200 bytes flipped at places of a fixed seed): the render
// stops at the first source frame that cannot be read, names the clip once with the decoder's
// reason and says the render failed, on the CPU and on the GPU.
TEST_F(RenderAction, ADamagedClipStopsTheRenderNamingItOnce)
{
    // One thread: the same bytes, so the same damage, on every machine.
    ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x320:rate=30", "-t", "3",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-threads", "1", dir.filePath("damaged.mp4")}));
    QByteArray bytes;
    {
        QFile file(dir.filePath("damaged.mp4"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }
    // The samples: the top-level "mdat" box.
    qint64 begin = 0, end = 0;
    for (qint64 at = 0; at + 8 <= bytes.size();) {
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData() + at);
        const qint64 size = (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
        if (size < 8)
            break;
        if (bytes.mid(int(at + 4), 4) == "mdat") {
            begin = at + 8;
            end = at + size;
        }
        at += size;
    }
    ASSERT_LT(begin, end);
    std::mt19937 random(147);
    char* data = bytes.data();
    for (int i = 0; i < 200; ++i)
        data[begin + qint64(random() % quint64(end - begin))] ^= char(0xff);
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        settings(gpu);
        movSettings.setAsMp4Default = false;
        clearRecords();
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath(gpu ? "damaged_gpu" : "damaged_cpu"), 128);
        project.setRenderEnd(3000);
        // The second clip's place taken by the damaged one.
        const QString damaged = dir.filePath("clip1.mp4");
        {
            QFile file(damaged);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
        render();
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        EXPECT_FALSE(QFileInfo::exists(project.getOutputFile()));
        // Each message names what it is about: the clip once, with the reason, then the render.
        const QString named = QStringLiteral("The video '%1' cannot be read at frame ").arg(damaged);
        int naming = 0;
        for (const QString& e : errors) {
            EXPECT_TRUE(e.contains(damaged) == e.startsWith(named)) << e.toStdString();
            if (e.startsWith(named)) {
                ++naming;
                EXPECT_GT(e.section(QStringLiteral(": "), -1).size(), 3) << e.toStdString();
            }
        }
        EXPECT_EQ(naming, 1) << errors.join('\n').toStdString();
        const QString failed = QStringLiteral("The render of %1 failed at frame ").arg(project.getOutputFile());
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [&failed](const QString& e) { return e.startsWith(failed); }), 1)
            << errors.join('\n').toStdString();
        // Stopped at the damage: not every frame was made.
        EXPECT_LT(progressed, 90);
    }
}

// A clip that ends before the selection does (a recording cut off halfway: H.264 and MJPEG in AVI
// cut at half their bytes) cuts the render short: it renders every frame up to that clip's last
// decodable one and says once, in the log, for the console and in the report, which clip ends
// it and at which frame and time; on both paths.
TEST_F(RenderAction, AClipEndingBeforeTheSelectionIsNamed)
{
    for (const char* codec : {"libx264", "mjpeg"}) {
        const QString whole = dir.filePath(QStringLiteral("whole-%1.avi").arg(codec));
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-i", clips->filePath("clip0.mp4"), "-c:v", codec, "-q:v",
                             "3", whole}));
        QFile file(whole);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray half = file.read(file.size() / 2);
        file.close();
        // Its decodable frames, as ffmpeg counts them.
        const QString cutName = QStringLiteral("cut-%1.avi").arg(codec);
        const QString cut = clips->filePath(cutName);
        {
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(half), half.size());
        }
        QFile::remove(whole);
        const int decodable = probeVideo(cut)["nb_read_frames"].toString().toInt();
        ASSERT_GT(decodable, 10);
        ASSERT_LT(decodable, 80);
        for (bool gpu : {false, true}) {
            SCOPED_TRACE(std::string(codec) + (gpu ? " GPU" : " CPU"));
            settings(gpu);
            movSettings.setAsMp4Default = true;
            clearRecords();
            makeProject({"clip0.mp4", cutName}, {0, 0}, 1, dir.filePath(gpu ? "cut_gpu" : "cut_cpu"), 128);
            project.setRenderEnd(3000);
            render();
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_FALSE(job->lastRunFailed());
            EXPECT_EQ(finished, 1);
            const QString note = QStringLiteral("The video '%1' ends before the selection does: the render ends at "
                                                "frame %2 of 90, at %3 s.")
                                     .arg(QDir::toNativeSeparators(dir.filePath(cutName)))
                                     .arg(decodable)
                                     .arg(decodable / 30.0, 0, 'f', 3);
            EXPECT_EQ(notes, QStringList{note});
            ASSERT_EQ(logs.size(), 2);
            EXPECT_EQ(logs.first(), note);
            EXPECT_TRUE(logs.last().endsWith("\n\n" + note)) << logs.last().toStdString();
            const QJsonObject stream = probeVideo(project.getOutputFile());
            EXPECT_EQ(stream["nb_read_frames"].toString().toInt(), decodable);
        }
    }
    // The whole selection rendered: nothing to say.
    settings(false);
    clearRecords();
    makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath("whole"), 128);
    project.setRenderEnd(2000);
    render();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_FALSE(logs.first().contains("ends before the selection")) << logs.first().toStdString();
}

// An output whose name is longer than the folder's names may be is refused before the first
// frame, in one message with the system's reason, and nothing is written.
TEST_F(RenderAction, AnOutputNameTooLongIsRefusedBeforeTheFirstFrame)
{
    settings(false);
    movSettings.setAsMp4Default = false;
    clearRecords();
    const QString folder = dir.filePath("long");
    ASSERT_TRUE(QDir().mkpath(folder));
    makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, folder + "/" + QString(252, QLatin1Char('o')), 128);
    const QString out = project.getOutputFile();
    ASSERT_EQ(QFile::encodeName(QFileInfo(out).fileName()).size(), 256);
    render();
    EXPECT_TRUE(job->lastRunFailed());
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(progressed, 0);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Cannot create the video file '%1': %2")
                                      .arg(out, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)))})
        << errors.join('\n').toStdString();
    EXPECT_EQ(folderEntries(folder), QStringList());
}

// A render that fails part-way (a frame picture the still renderer cannot read) leaves no
// partial video on any output route, on the CPU and on the GPU: an earlier file of the output's
// name stays as it was and nothing else is left beside it.
TEST_F(RenderAction, AFailedRenderLeavesNoPartialOutput)
{
    struct Case
    {
        int outputType;
        bool mp4ThroughMov;
        const char* preset;   // null: the fixture's
        bool gpu;
    } cases[] = {
        {1, true, nullptr, false},    // MP4 by our MOV writer
        {1, true, nullptr, true},
        {1, false, nullptr, false},   // MP4 by the codec layer's container encoder
        {1, false, nullptr, true},
        {1, false, "BD H.264 Low Resolution", false},   // the disc preset's transport stream
        {5, false, nullptr, false},   // MOV by our MOV writer
        {3, false, nullptr, false},   // the intermediate codec's MOV
        {3, false, nullptr, true},
        {0, false, nullptr, false},   // AVI
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("type %1 mov %2 preset %3 gpu %4")
                         .arg(c.outputType).arg(c.mp4ThroughMov).arg(c.preset ? c.preset : "-").arg(c.gpu)
                         .toStdString());
        settings(c.gpu);
        movSettings.setAsMp4Default = c.mp4ThroughMov;
        clearRecords();
        const QString folder = dir.filePath(QString("failed%1%2%3%4").arg(c.outputType).arg(c.mp4ThroughMov).arg(bool(c.preset)).arg(c.gpu));
        ASSERT_TRUE(QDir().mkpath(folder));
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, c.outputType, folder + "/failed", 128);
        if (c.preset) {
            ASSERT_GE(presetIndex(c.preset), 0);
            project.outputRules.presets = {presetIndex(c.preset)};
        }
        project.setRenderEnd(300);
        // The first camera's frame picture: a PNG cut short.
        ImageDef& picture = *project.getPanoDef().pictures[0];
        QByteArray png;
        {
            QImage image(picture.Width(), picture.Height(), QImage::Format_RGB888);
            image.fill(Qt::gray);
            QBuffer buffer(&png);
            ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
            ASSERT_TRUE(image.save(&buffer, "PNG"));
        }
        const QString truncated = dir.filePath("clip0.mp4.png");
        {
            QFile file(truncated);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(png.left(png.size() / 2));
        }
        picture.filePath = truncated;
        const QString out = project.getOutputFile();
        {
            QFile earlier(out);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        const QStringList before = folderEntries(folder);
        render();
        EXPECT_FALSE(errors.isEmpty());
        // The failure names the picture, once, with its reader's reason.
        int naming = 0;
        for (const QString& e : errors)
            naming += e.startsWith(QStringLiteral("Image %1 cannot be read. ").arg(truncated)) ? 1 : 0;
        EXPECT_EQ(naming, 1) << errors.join('\n').toStdString();
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        QFile earlier(out);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
        EXPECT_EQ(folderEntries(folder), before);
    }
}

// The finished video replaces the output as the user kept it: an earlier file's permissions
// stay, a symbolic link stays and the file it leads to gets the video (written beside that
// file), and for a hard link the output's name gets the video while the other name keeps the
// earlier file. On the codec layer's MP4 (whose V1 box and fast start rewrite the written file in
// place) and on our MOV writer's.
TEST_F(RenderAction, TheVideoReplacesTheOutputAsTheUserKeptIt)
{
    const auto writeEarlier = [](const QString& path, mode_t mode) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("earlier") == 7 && ::chmod(QFile::encodeName(path), mode) == 0;
    };
    const auto modeOf = [](const QString& path) {
        struct stat info;
        return ::stat(QFile::encodeName(path), &info) == 0 ? (info.st_mode & 0777) : mode_t(-1);
    };
    enum Kind { File, Link, HardLink };
    const struct
    {
        Kind kind;
        bool mp4ThroughMov;
    } cases[] = {{File, false}, {File, true}, {Link, false}, {Link, true}, {HardLink, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("kind %1 mov %2").arg(c.kind).arg(c.mp4ThroughMov).toStdString());
        settings(false);
        movSettings.setAsMp4Default = c.mp4ThroughMov;
        clearRecords();
        const QString folder = dir.filePath(QString("kept%1").arg(n)), store = dir.filePath(QString("store%1").arg(n));
        ++n;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(store));
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, folder + "/out", 128);
        project.setRenderEnd(300);
        const QString out = project.getOutputFile();
        const QString other = store + "/other.mp4";
        QString written = out;
        switch (c.kind) {
        case File:
            ASSERT_TRUE(writeEarlier(out, 0600));
            break;
        case Link:
            written = store + "/real.mp4";
            ASSERT_TRUE(writeEarlier(written, 0640));
            ASSERT_EQ(::symlink(QFile::encodeName("../" + QFileInfo(store).fileName() + "/real.mp4"),
                                QFile::encodeName(out)), 0);
            break;
        case HardLink:
            ASSERT_TRUE(writeEarlier(out, 0604));
            ASSERT_EQ(::link(QFile::encodeName(out), QFile::encodeName(other)), 0);
            break;
        }
        const mode_t mode = modeOf(written);
        const QStringList before = folderEntries(folder), storeBefore = folderEntries(store);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(probeVideo(out)["nb_read_frames"].toString().toInt(), 9);
        EXPECT_EQ(modeOf(written), mode);
        EXPECT_EQ(QFileInfo(out).isSymLink(), c.kind == Link);
        EXPECT_EQ(folderEntries(folder), before);
        EXPECT_EQ(folderEntries(store), storeBefore);
        if (c.kind == HardLink) {
            QFile kept(other);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
        }
    }
}

// An output name of 250 bytes, valid, renders: the name of the file it is written under
// meanwhile, and the rewrites of that file in place (V1 box, fast start), stay within the
// folder's name limit.
TEST_F(RenderAction, AnOutputOfTheLongestNamesRenders)
{
    for (bool mp4ThroughMov : {false, true}) {
        SCOPED_TRACE(mp4ThroughMov ? "MOV writer" : "codec layer");
        settings(false);
        movSettings.setAsMp4Default = mp4ThroughMov;
        clearRecords();
        const QString folder = dir.filePath(mp4ThroughMov ? "longmov" : "longav");
        ASSERT_TRUE(QDir().mkpath(folder));
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, folder + "/" + QString(246, 'p'), 128);
        project.setRenderEnd(300);
        const QString out = project.getOutputFile();
        ASSERT_EQ(QFile::encodeName(QFileInfo(out).fileName()).size(), 250);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        const QJsonObject video = probeVideo(out);
        EXPECT_EQ(video["nb_read_frames"].toString().toInt(), 9);
        if (!mp4ThroughMov)
            EXPECT_EQ(sideData(video, "Spherical Mapping", "projection"), QStringLiteral("equirectangular"));
        EXPECT_EQ(folderEntries(folder), QStringList{QFileInfo(out).fileName()});
    }
}

// The end of the program during a render (terminate(), what SIGTERM leads to) fails it: the
// video made so far is removed and an earlier output stays as it was, on the CPU and on the GPU.
// A part file of this output that a render ended with its process left behind goes with the
// next render; one of a running process stays.
TEST_F(RenderAction, TheEndOfTheProgramFailsTheRender)
{
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        settings(gpu);
        movSettings.setAsMp4Default = false;
        clearRecords();
        const QString folder = dir.filePath(gpu ? "ended_gpu" : "ended_cpu");
        ASSERT_TRUE(QDir().mkpath(folder));
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, folder + "/out", 128);
        project.setRenderEnd(3000);
        const QString out = project.getOutputFile();
        const QString stale = folder + QString("/.out.mp4.%1-0.part").arg(ended);
        const QString running = folder + "/.out.mp4.1-0.part";
        for (const QString& path : {out, stale, running}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(out), 0600), 0);
        onProgress = [this](int done) {
            if (done == 5)
                job->terminate();
        };
        render();
        onProgress = nullptr;
        EXPECT_EQ(errors, QStringList{QString("The render of %1 was stopped before its end: the program was asked "
                                              "to end.").arg(out)});
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        QFile earlier(out);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
        EXPECT_EQ(folderEntries(folder), (QStringList{".out.mp4.1-0.part", "out.mp4"}));
    }
}

// At another rate than the clips' the output covers the selection's time: frame k shows the last
// source frame at or before k / rate (dropped ones at a lower rate, repeated ones at a higher),
// and the sound covers the same time, its tone (from 1 s in the clips) where the picture of that
// time is, on the CPU, on the GPU and on the GPU with the decoders skipping the dropped frames,
// through both MP4 routes, the disc preset's transport stream, and the intermediate MOV and the
// AVI, which keep the clips' rate. The delays 0, 40 and 120 ms leave 57 of the selection's 60
// frames: the render ends before the selection does, and says so in the output's frames, as the
// progress counts them. The centre of the panorama is the undelayed clip's, whose levels tell
// each output frame's source frame.
TEST_F(RenderAction, AnOutputRateCoversTheSelectionsTime)
{
    const QVector<int> source = centreLevels(clips->filePath("tone0.mp4"));
    ASSERT_EQ(source.size(), 60);
    struct Case
    {
        bool gpu, skipFrame;
        int outputType;     // 1 MP4, 3 intermediate MOV, 0 AVI
        bool mp4ThroughMov; // MP4 by our MOV writer, else by the codec layer
        const char* preset; // null: the NTSC H.264 one of most renders
        float rate;         // the rules' rate; 0: the preset's
        const char* frameRate;
        int frames, selection; // the output's frames and the selection's at its rate
        bool capped = false;
    } cases[] = {
        {false, false, 1, false, nullptr, 30.0f, "30/1", 57, 60},
        {false, false, 1, false, nullptr, 25.0f, "25/1", 48, 50},
        {false, false, 1, false, nullptr, 50.0f, "50/1", 95, 100},
        {false, false, 1, false, nullptr, 15.0f, "15/1", 29, 30, true},
        {false, false, 1, false, "H.264 High", 0.0f, "25/1", 48, 50},   // the PAL preset's own rate
        {true, false, 1, false, nullptr, 24.0f, "24/1", 46, 48},
        {true, false, 1, false, nullptr, 50.0f, "50/1", 95, 100, true},
        {true, true, 1, false, nullptr, 15.0f, "15/1", 29, 30},
        {true, true, 1, false, nullptr, 50.0f, "50/1", 95, 100},
        {false, false, 1, true, nullptr, 24.0f, "24/1", 46, 48},
        {true, false, 1, true, nullptr, 25.0f, "25/1", 48, 50},
        {false, false, 1, false, "BD H.264 Low Resolution", 0.0f, "25/1", 48, 50},
        {true, false, 1, false, "BD H.264 Low Resolution", 0.0f, "25/1", 48, 50},
        {false, false, 3, false, nullptr, 25.0f, "30/1", 57, 60},
        {true, false, 0, false, nullptr, 25.0f, "30/1", 57, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("gpu %1 skip %2 type %3 mov %4 preset %5 rate %6")
                         .arg(c.gpu).arg(c.skipFrame).arg(c.outputType).arg(c.mp4ThroughMov)
                         .arg(c.preset ? c.preset : "").arg(c.rate).toStdString());
        settings(c.gpu, c.skipFrame);
        movSettings.setAsMp4Default = c.mp4ThroughMov;
        // Capping the caller's rate (one of the process-wide default rules, which project files
        // do not carry) changes nothing of the output.
        globalPanoVideoDatas->outputRules.capFrameRate = c.capped;
        clearRecords();
        makeProject({"tone0.mp4", "tone1.mp4", "tone2.mp4"}, {0, 40, 120}, c.outputType, dir.filePath("rate"), 128);
        project.getPanoDef().blendMode = 0;   // every pixel from one clip
        if (c.preset) {
            ASSERT_GE(presetIndex(c.preset), 0);
            project.outputRules.presets = {presetIndex(c.preset)};
        }
        project.outputRules.framerateMode = 1;
        project.outputRules.framerate = c.rate;
        project.setRenderEnd(2000);
        render();
        globalPanoVideoDatas->outputRules.capFrameRate = false;
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(progressed, c.frames + (c.gpu ? 1 : 0));
        EXPECT_EQ(notes.join('\n').toStdString(),
                  QString("The video '%1' ends before the selection does: the render ends at frame %2 of %3, at 1.900 s.")
                      .arg(QDir::toNativeSeparators(dir.filePath("tone2.mp4")))
                      .arg(c.frames)
                      .arg(c.selection)
                      .toStdString());

        const QString out = project.getOutputFile();
        const QJsonObject stream = probeVideo(out);
        EXPECT_EQ(stream["r_frame_rate"].toString(), c.frameRate);
        EXPECT_EQ(stream["nb_read_packets"].toString().toInt(), c.frames);
        const double rate = QString(c.frameRate).section(QLatin1Char('/'), 0, 0).toDouble();
        // Frame k: the last source frame at or before k / rate, as ffmpeg's fps filter with its
        // times rounded up picks it.
        QVector<int> wanted;
        for (int k = 0; k < c.frames; ++k)
            wanted << int(std::floor(k * 30.0 / rate + 1e-9));
        QVector<int> from;
        for (int level : centreLevels(out)) {
            int nearest = 0;
            for (int n = 1; n < source.size(); ++n)
                if (std::abs(source[n] - level) < std::abs(source[nearest] - level))
                    nearest = n;
            from << nearest;
        }
        // Every picture as ffmpeg decodes it, but for the intermediate codec's, which only this
        // program reads.
        if (c.outputType != 3)
            EXPECT_EQ(from, wanted)
                << from.size() << " of " << wanted.size() << " frames: " << [&] {
                       QStringList l;
                       for (int v : from)
                           l << QString::number(v);
                       return l.join(' ').toStdString();
                   }();
        const Sound sound = probeSound(out);
        EXPECT_NEAR(sound.duration, c.frames / rate, 0.05);
        EXPECT_NEAR(sound.onset, 1.0, 0.04);
        QFile::remove(out);
    }
}

// A project the render cannot start on reports why and fails, before any output exists: videos
// without a panorama, and a panorama whose picture belongs to a video the project does not list.
TEST_F(RenderAction, AProjectWithNothingToRenderFailsWithAMessage)
{
    settings(true);
    struct Case
    {
        bool panorama;
        const char* error;
    } cases[] = {
        {false, "The project has no panorama to render."},
        {true, "No video of the project belongs to its panorama."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        globalPanoVideoDatas->enableOneVideoMode = false;
        clearRecords();
        if (c.panorama) {
            makeProject({"clip0.mp4"}, {0}, 1, dir.filePath("unbound"), 128);
            // The picture is taken beside a video on disk that is not one of the project's.
            QFile::copy(clips->filePath("clip1.mp4"), dir.filePath("clip1.mp4"));
            const QString picture = dir.filePath("clip1.mp4.jpg");
            QFile::copy(dir.filePath("clip0.mp4.jpg"), picture);
            project.getPanoDef().pictures[0]->filePath = picture;
        } else {
            const QString video = dir.filePath("clip0.mp4");
            QFile::copy(clips->filePath("clip0.mp4"), video);
            QStringList videos{video};
            ASSERT_EQ(project.setVideos(videos), 0);
            project.outputType = 1;
            project.setOutputFile(dir.filePath("nopano"));
            ASSERT_FALSE(project.hasPanorama());
        }
        render();
        EXPECT_EQ(errors, QStringList{c.error});
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(reports, 0);
        EXPECT_FALSE(QFile::exists(project.getOutputFile()));
    }
}

// One-video mode renders the project's only video on the GPU's one-source process into a
// 4000 x 2000 panorama; without the GPU it is refused before anything is written (an earlier
// output stays), and a renderer below the requirements makes the CPU notice and the refusal,
// also before the output is opened.
TEST_F(RenderAction, OneVideoModeRendersOnTheGpuOnly)
{
    struct Case
    {
        bool gpu, poor;
        QStringList errors, devices;
        bool softwareRasteriser = false;
    } cases[] = {
        {true, false, {}, {"GPU", ""}},
        // No CPU path to take instead, even behind a software rasteriser.
        {true, false, {}, {"GPU", ""}, true},
        {false, false, {"A one-video project can only be rendered on the GPU."}, {}},
        {true, true,
         {"Your graphics cards does not have the minimal requirements to render the video. The video will be done "
          "using CPU only.",
          "A one-video project can only be rendered on the GPU."},
         {"CPU", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("gpu %1 poor %2 software %3").arg(c.gpu).arg(c.poor).arg(c.softwareRasteriser).toStdString());
        settings(c.gpu, false, c.softwareRasteriser);
        poorGpu = c.poor;
        movSettings.setAsMp4Default = false;
        globalPanoVideoDatas->enableOneVideoMode = true;
        clearRecords();
        const QString video = dir.filePath("clip0.mp4");
        QFile::copy(clips->filePath("clip0.mp4"), video);
        QStringList videos{video};
        ASSERT_EQ(project.setVideos(videos), 0);
        ASSERT_TRUE(project.isOneVideoMode());
        project.outputType = 1;
        project.outputRules.framerateMode = 0;
        project.outputRules.presets = {videoEncoderPresetList().size() - 2};   // 4K
        project.setOutputFile(dir.filePath(c.poor ? "one_poor" : !c.gpu ? "one_cpu" : c.softwareRasteriser ? "one_soft" : "one_gpu"));
        project.setRenderEnd(100);   // 3 frames
        const QString out = project.getOutputFile();
        if (!c.errors.isEmpty()) {
            QFile earlier(out);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        render();
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(devices, c.devices);
        EXPECT_EQ(job->lastRunFailed(), !c.errors.isEmpty());
        EXPECT_EQ(finished, c.errors.isEmpty() ? 1 : 0);
        if (!c.errors.isEmpty()) {
            QFile earlier(out);
            ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
            EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
        }
        if (!c.errors.isEmpty())
            continue;
        const QJsonObject stream = probeVideo(out);
        EXPECT_EQ(stream["width"].toInt(), 4000);
        EXPECT_EQ(stream["height"].toInt(), 2000);
        EXPECT_EQ(stream["nb_read_frames"].toString().toInt(), 3);
        // The whole clip, scaled: the output's first frame is nearer to the clip's first frame
        // than to that frame turned by 36 degrees or moved by a tenth of its height (the GPU's
        // colour conversion is not the decoder's, hence no closer bound).
        const QByteArray a = greyFrames(clips->filePath("clip0.mp4"), 80, 40).left(80 * 40);
        const QByteArray b = greyFrames(out, 80, 40).left(80 * 40);
        ASSERT_EQ(a.size(), 80 * 40);
        ASSERT_EQ(b.size(), 80 * 40);
        auto difference = [&](int dx, int dy) {
            double sum = 0.0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 80; ++x)
                    sum += std::abs(int(uchar(b[y * 80 + x])) - int(uchar(a[qMin(39, y + dy) * 80 + (x + dx) % 80])));
            return sum / (80 * 40);
        };
        const double same = difference(0, 0);
        EXPECT_LT(same, 16.0);
        EXPECT_LT(3.0 * same, difference(8, 0));
        EXPECT_LT(2.0 * same, difference(0, 4));
        QFile::remove(out);
    }
}

// The sound of the project's audio video goes into the output as AAC, read from that video's
// own first frame of the range (its delay and the render begin), as long as the pictures. The
// clips are silent for their first second: the tone starts 1 s into the source.
TEST_F(RenderAction, TheAudioVideosSoundFollowsItsDelayAndTheRange)
{
    struct Case
    {
        bool gpu;
        int outputType, audio;
        qint64 begin;
        int frames;
        double onset;   // seconds into the output, -1: no sound
    } cases[] = {
        // 300 ms of delay are 9 frames: 51 of the 60 frames for both videos.
        {false, 1, 0, 0, 51, 1.0},
        {true, 1, 1, 0, 51, 0.7},
        {false, 5, 0, 500, 36, 0.5},
        {true, 1, 1, 500, 36, 0.2},
        {false, 1, 2, 0, 51, -1.0},   // no such video: no sound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("gpu %1 type %2 audio %3 begin %4").arg(c.gpu).arg(c.outputType).arg(c.audio).arg(c.begin)
                         .toStdString());
        settings(c.gpu);
        movSettings.setAsMp4Default = false;
        clearRecords();
        makeProject({"sound0.mp4", "sound1.mp4"}, {0, 300}, c.outputType, dir.filePath("sound"), 128);
        project.setAudio(c.audio);
        project.setRenderBegin(c.begin);
        project.setRenderEnd(2000);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        const QString out = project.getOutputFile();
        EXPECT_EQ(probeVideo(out)["nb_read_packets"].toString().toInt(), c.frames);
        const Sound sound = probeSound(out);
        if (c.onset < 0) {
            EXPECT_TRUE(sound.codec.isEmpty());
        } else {
            EXPECT_EQ(sound.codec, "aac");
            EXPECT_NEAR(sound.duration, c.frames / 30.0, 0.05);
            EXPECT_NEAR(sound.onset, c.onset, 0.04);
        }
        QFile::remove(out);
    }
}

// New videos take the first one with sound as the sound clip. A sound clip without sound
// gives way to the first clip (in the project's order) that has sound: the render says so once,
// naming both, in its report; when no clip has sound the video has none, and nothing is said.
// The sound clip is the project's video of its index whatever the order of the panorama's
// pictures (here the first picture comes from the second video). On the default MP4 route (our
// MOV writer) and the codec layer's.
TEST_F(RenderAction, ASoundClipWithoutSoundGivesWayToTheFirstWithSound)
{
    struct Case
    {
        bool movWriter;
        QStringList clips;
        int defaultAudio;
        int audio;          // the sound clip the render is given
        bool picturesSwapped;
        double onset;       // -1: no sound
    } cases[] = {
        {true, {"clip0.mp4", "clip1.mp4", "sound1.mp4"}, 2, 0, false, 0.7},
        {false, {"clip0.mp4", "sound1.mp4", "sound2.mp4"}, 1, 0, false, 0.7},
        {true, {"clip0.mp4", "clip1.mp4"}, 0, 0, false, -1.0},
        {true, {"clip0.mp4", "sound1.mp4"}, 1, 1, true, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clips.join(' ').toStdString());
        settings(false);
        movSettings.setAsMp4Default = c.movWriter;
        clearRecords();
        // The clip with sound waits 300 ms (9 frames): its tone starts 0.7 s into the output.
        makeProject(c.clips, {0, 300, 300}, 1, dir.filePath("silent"), 128);
        EXPECT_EQ(project.getAudio(), c.defaultAudio);
        if (c.picturesSwapped) {
            PanoDef& ref = project.getPanoDef();
            std::swap(ref.pictures[0], ref.pictures[1]);
            std::swap(ref.cameras[0], ref.cameras[1]);
        }
        project.setAudio(c.audio);
        project.setRenderEnd(2000);
        render();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        const QString out = project.getOutputFile();
        const Sound sound = probeSound(out);
        const QString silent = QDir::toNativeSeparators(dir.filePath("clip0.mp4"));
        const QString note = QStringLiteral("The sound clip '%1' has no sound").arg(silent);
        const QString taken = QStringLiteral(": the video takes the sound of '%1'.")
                                  .arg(QDir::toNativeSeparators(dir.filePath(c.clips[c.defaultAudio])));
        // The clips end before the selection does: a note of that comes before the report.
        ASSERT_FALSE(logs.isEmpty());
        const QString report = logs.join('\n');
        const bool told = c.onset >= 0 && c.audio != c.defaultAudio;
        EXPECT_EQ(report.count(note), told ? 1 : 0) << report.toStdString();
        if (told)
            EXPECT_EQ(report.count(note + taken), 1) << report.toStdString();
        if (c.onset < 0) {
            EXPECT_TRUE(sound.codec.isEmpty());
        } else {
            EXPECT_EQ(sound.codec, "aac");
            EXPECT_NEAR(sound.onset, c.onset, 0.04);
        }
        QFile::remove(out);
        for (const QString& clip : c.clips)
            QFile::remove(dir.filePath(clip));
    }
}

// A sound of more channels than the video's sound takes (ten: 7.1 with the front left and right
// of centre and the side pair) is mixed into 7.1: the render says so once, in the log (and so on
// the standard error) and in its report, naming the clip, its channel count and the layout a
// player names for the sound written; on both MP4 routes. A sound the file takes as it is, is not
// told of.
TEST_F(RenderAction, ASoundMixedIntoFewerSpeakersIsTold)
{
    const QString wide = clips->filePath("wide10.mov");
    if (!QFileInfo::exists(wide))
        ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-y", "-i", clips->filePath("sound0.mp4"), "-filter_complex",
                             "[0:a]asplit=10[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9];"
                             "[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9]amerge=inputs=10,"
                             "channelmap=map=0|1|2|3|4|5|6|7|8|9:channel_layout=FL+FR+FC+LFE+BL+BR+FLC+FRC+SL+SR[a]",
                             "-map", "0:v", "-map", "[a]", "-c:v", "copy", "-c:a", "pcm_s16le", wide}));
    if (!ZLog::instance())
        ZLog::createInstance();
    std::mutex lock;
    QStringList logged;
    const QMetaObject::Connection spy = QObject::connect(
        ZLog::instance(), qOverload<QString>(&ZLog::Logged), ZLog::instance(), [&](const QString& text) {
            std::lock_guard<std::mutex> guard(lock);
            logged << text;
        },
        Qt::DirectConnection);
    for (const bool movWriter : {true, false}) {
        for (const char* clip : {"wide10.mov", "sound1.mp4"}) {
            SCOPED_TRACE(std::string(clip) + (movWriter ? " MOV writer" : " container encoder"));
            settings(false);
            movSettings.setAsMp4Default = movWriter;
            clearRecords();
            {
                std::lock_guard<std::mutex> guard(lock);
                logged.clear();
            }
            makeProject({clip, "clip1.mp4"}, {0, 0}, 1, dir.filePath("wide"), 128);
            project.setRenderEnd(1000);
            render();
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_EQ(finished, 1);
            const QString out = project.getOutputFile();
            QByteArray json;
            ASSERT_TRUE(runTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", "-of", "json", out},
                                &json));
            const QJsonObject sound = QJsonDocument::fromJson(json).object()["streams"].toArray().first().toObject();
            // The whole sound decodes as a player reads it.
            ASSERT_TRUE(runTool({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a:0", "-f", "null", "-"}));
            const QString report = logs.join('\n');
            std::lock_guard<std::mutex> guard(lock);
            if (QLatin1String(clip) == QLatin1String("wide10.mov")) {
                EXPECT_EQ(sound["channels"].toInt(), 8);
                EXPECT_EQ(sound["channel_layout"].toString(), QStringLiteral("7.1"));
                const QString note = QStringLiteral("The sound of '%1' has 10 channels: the video's sound is mixed into %2.")
                                         .arg(dir.filePath(clip), sound["channel_layout"].toString());
                EXPECT_EQ(logged.count(note), 1) << logged.join('\n').toStdString();
                ASSERT_FALSE(logs.isEmpty());
                EXPECT_EQ(logs.last().count(note), 1) << logs.last().toStdString();
                EXPECT_EQ(report.count(note), 1) << report.toStdString();
            } else {
                EXPECT_EQ(sound["channels"].toInt(), 1);
                EXPECT_FALSE(logged.join('\n').contains("is mixed into")) << logged.join('\n').toStdString();
                EXPECT_FALSE(report.contains("is mixed into")) << report.toStdString();
            }
            QFile::remove(out);
            QFile::remove(dir.filePath(clip));
        }
    }
    QObject::disconnect(spy);
}

// A pause during the frames: on a clock that moves 100 ms per frame and 10 s while the job is
// paused, every progress message and the report show 100 ms per frame and 10 fps, as if there
// had been no pause.
TEST_F(RenderAction, PausedTimeIsLeftOutOfTheTimesAndTheRate)
{
    for (bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU" : "CPU");
        settings(gpu);
        movSettings.setAsMp4Default = false;
        clearRecords();
        makeProject({"clip0.mp4", "clip1.mp4"}, {0, 0}, 1, dir.filePath(gpu ? "paused_gpu" : "paused_cpu"), 128);
        project.setRenderEnd(300);   // 9 frames
        std::atomic<qint64> clock{1000000};
        std::atomic<bool> pauseSeen{false};
        QSemaphore paused;
        onProgress = [&](int total) {
            clock += 100;
            if (total == 3)
                job->pause();
        };
        render(
            [&](PanoVideo& j) {
                // Read by the job's thread; the first reading inside the pause tells this thread.
                j.setClock([&clock, &pauseSeen, &paused, &j] {
                    const qint64 t = clock.load();
                    if (j.pauseState() == 2 && !pauseSeen.exchange(true))
                        paused.release();
                    return t;
                });
            },
            [&] {
                EXPECT_TRUE(paused.tryAcquire(1, 120000));
                clock += 10000;
                job->resume();
            });
        onProgress = nullptr;
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(job->pausedTime(), 10000);
        QStringList expected;
        for (int i = 0; i < 9; ++i)
            expected << QString("%1 (%2) - 10.00 fps")
                            .arg(ZChronometer::durationText(100 * (i + 1)), ZChronometer::durationText(100 * (8 - i)));
        EXPECT_EQ(messages.join('\n').toStdString(), expected.join('\n').toStdString());
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(logs.first().contains("  Total time : " + ZChronometer::durationText(900) + "\n")) << logs.first().toStdString();
        EXPECT_TRUE(logs.first().contains("  FPS        : 10\n")) << logs.first().toStdString();
        QFile::remove(project.getOutputFile());
    }
}

} // namespace

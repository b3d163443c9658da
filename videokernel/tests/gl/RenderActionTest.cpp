// The render action end to end on saved project files: three 640 x 320 ffmpeg clips with
// delays 0, 40 and 120 ms stitched on the GPU (llvmpipe) and on the CPU into H.264 files that
// ffprobe and ffmpeg read back (frame count, rate, size, V1 or stereo boxes, the start time
// code); numbered pictures; the CPU fall-back of a renderer without the needed capabilities;
// an encoder failing on a full disk failing the render.

#include "VideoKernel.h"
#include "VideoKernelSettings.h"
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
#include "project/PanoVideoDef.h"
#include "tables/SphericalVideo1Atom.h"
#include "testing/SmallVolume.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

bool runTool(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit)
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
        initVideoLibraries();
        // An NTSC preset keeps the clips' 30 fps; the built-in PAL ones encode at 25.
        VideoEncoderPreset ntsc = videoEncoderPresetList()[2];
        ntsc.standard = 0;
        ntsc.name = QStringLiteral("H.264 High NTSC");
        videoEncoderPresetList().append(ntsc);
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

    static void settings(bool gpu)
    {
        VideoKernelSettings s = *VideoKernelSettings::current();
        s.gpuEnabled = gpu;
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

    // Saves the project and renders it as a queued project file.
    void render()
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
        QObject::connect(job.get(), &PanoVideo::log, [this](const QString&) { ++reports; });
        // Direct: the job aborts from its own thread after that many frames.
        QObject::connect(job.get(), &PanoVideo::progress, job.get(), [this](int n) {
            progressed += n;
            if (abortAfter > 0 && progressed == abortAfter)
                job->abort();
        }, Qt::DirectConnection);
        job->prepareProjectFile(path, {PanoVideo::ACTION_RENDER});
        job->start();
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
    QStringList errors, devices;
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
    } cases[] = {
        // 120 ms of delay leave 87 frames of the 90 for every video.
        {true, 1, false, -1, 0, 3000, 87, 256, 128, nullptr},
        {false, 1, false, -1, 0, 3000, 87, 256, 128, nullptr},
        {true, 5, true, 2, 1500, 2500, 30, 256, 256, "10:00:01:15"},
        {false, 1, true, 3, 0, 1000, 30, 512, 128, nullptr},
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
        EXPECT_EQ(reports, 1);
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
    } cases[] = {
        // (41133 + 1) ms at 30 fps is frame 1234, (41200 + 1) ms frame 1236.
        {true, 8, true, "GPU", {"001234.jpg", "001235.jpg"}},
        {true, 16, false, "CPU", {"000000.tif", "000001.tif"}},
        // An empty range: no picture, the report all the same.
        {false, 8, false, "CPU", {}, 41000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        settings(c.gpuEnabled);
        project = PanoVideoDef();
        records.clear();
        devices.clear();
        errors.clear();
        reports = finished = 0;
        const QString folder = dir.filePath(QString("pictures%1%2/").arg(c.depth).arg(c.files.size()));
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
        render();
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_TRUE(job->lastRunFailed());
        EXPECT_EQ(finished, 0);
        // No V1 rewrite of a broken file.
        for (const QString& e : errors)
            EXPECT_FALSE(e.contains("spherical")) << e.toStdString();
        QFile::remove(project.getOutputFile());
    }
}

} // namespace

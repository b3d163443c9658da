// The render action on a four-fisheye rig at 3840 x 1920: four 1440 x 1440 clips of 190 degrees
// (made by ffmpeg's v360 from its test picture, cameras at yaws 0, 90, 180 and 270), 10 frames
// at 30 fps, multiband blending, into an H.264 MP4 through the default route (preset "H.264 4K",
// 24 Mbit/s), queued as a saved project like an unattended render: on the GPU (arg 1; under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 that is Mesa's llvmpipe) and on the CPU (arg 0, the path
// the program takes on a machine without a graphics card, behind a software rasteriser). Beside it ffmpeg's v360 converts one of the clips to a
// 3840 x 1920 equirectangular MP4 with the settings our encoder gives libx264 for that preset.
// Counters: our CPU seconds per frame, v360's, and ours / (four v360 conversions) in CPU time
// and in wall time. Files go below TMPDIR (else /tmp).

#include "VideoKernel.h"
#include "ZVideo.h"
#include "VideoKernelSettings.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "jobs/PanoVideo.h"
#include "kernel/tests/PanoDefFixture.h"
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 1440, kFrames = 10;

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of one ffmpeg run; wall < 0 on failure.
std::pair<double, double> ffmpeg(const QStringList& args)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg %s: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
        return {-1.0, 0.0};
    }
    return {double(t.nsecsElapsed()) / 1e9, cpuSeconds(RUSAGE_CHILDREN) - before};
}

void BM_RenderFourFisheyes4k(benchmark::State& state)
{
    const bool gpu = state.range(0) != 0;
    const char* tmp = std::getenv("TMPDIR");
    QTemporaryDir dir(QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp") + "/zevra-bench-fisheye-XXXXXX");
    QStringList clips;
    for (int i = 0; i < 4; ++i) {
        clips << dir.filePath(QString("fisheye%1.mp4").arg(i));
        const QString v360 = QString("v360=e:fisheye:ih_fov=360:iv_fov=180:h_fov=190:v_fov=190:w=%1:h=%1:yaw=%2")
                                 .arg(kSide)
                                 .arg(i == 3 ? -90 : 90 * i);
        if (ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x1920:rate=30", "-frames:v", QString::number(kFrames), "-vf",
                    v360, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", clips.last()})
                .first < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
    VideoKernelSettings s = *VideoKernelSettings::current();
    s.gpuEnabled = gpu;
    VideoKernelSettings::publish(s);
    initVideoLibraries();
    H264MovSettings* saved = globalH264MovSettings;
    int preset = -1;
    for (int i = 0; i < videoEncoderPresetList().size(); ++i)
        if (videoEncoderPresetList()[i].name == QLatin1String("H.264 4K"))
            preset = i;

    std::vector<std::unique_ptr<ImageDef>> records;
    {
        PanoVideoDef project;
        project.setVideos(clips);
        PanoDef& ref = project.getPanoDef();
        delete ref.projectionObject;
        ref.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        ref.cutting = 0;
        ref.blendMode = 2;
        BlendedLayer layer;
        for (int i = 0; i < 4; ++i) {
            const QString picture = clips[i] + ".jpg";
            QImage frame(kSide, kSide, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            frame.save(picture);
            records.push_back(makePicture(picture, kSide, kSide));
            ref.pictures.append(records.back().get());
            Camera c;
            c.model = LensModel_fisheye;
            c.f = 190.0 * M_PI / 180.0;   // a fisheye's field of view in radians
            c.cx = c.cy = kSide / 2.0;
            c.radius = kSide / 2.0;
            c.fisheye_radius = kSide / 2.0;
            c.rotation = rotationFromYawPitchRoll(90.0 * i * M_PI / 180.0, 0.0, 0.0);
            c.updateGeometry(0);
            ref.cameras.append(c);
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
            ref.stacks.append(QVector<int>{i});
        }
        ref.colors.resize(4);
        ref.layers = {layer};
        ref.panoWidth = ref.optimalWidth = ref.nCols = 3840;
        ref.panoHeight = ref.optimalHeight = ref.nRows = 1920;
        project.outputType = 1;
        project.outputRules.framerateMode = 0;
        project.outputRules.presets = {preset};
        project.setOutputFile(dir.filePath("out"));
        project.setRenderEnd(kFrames * 1000 / 30);
        project.saveProject(dir.filePath("render.vvpj"));
    }

    QElapsedTimer total;
    total.start();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        PanoVideo job(nullptr, nullptr);
        job.prepareProjectFile(dir.filePath("render.vvpj"), {PanoVideo::ACTION_RENDER});
        job.start();
        job.waitFinished();
        if (job.lastRunFailed())
            state.SkipWithError("the render failed");
    }
    const double wall = double(total.nsecsElapsed()) / 1e9 / double(state.iterations());
    const double cpu = (cpuSeconds(RUSAGE_SELF) - cpuBefore) / double(state.iterations());

    // One clip to 3840 x 1920 with the 4K preset's libx264 settings (24 Mbit/s, 32 Mbit/s peak
    // over a 64 Mbit buffer, preset medium, profile high).
    const auto reference = ffmpeg({"-i", clips[0], "-vf", "v360=fisheye:e:ih_fov=190:iv_fov=190:w=3840:h=1920", "-pix_fmt",
                                   "yuv420p", "-c:v", "libx264", "-preset", "medium", "-profile:v", "high", "-b:v", "24M",
                                   "-maxrate", "32M", "-bufsize", "64M", dir.filePath("v360.mp4")});
    state.counters["cpuSecondsPerFrame"] = cpu / kFrames;
    if (reference.first > 0) {
        state.counters["v360CpuSecondsPerFrame"] = reference.second / kFrames;
        state.counters["oursOverFourV360Cpu"] = cpu / (4.0 * reference.second);
        state.counters["oursOverFourV360Wall"] = wall / (4.0 * reference.first);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);

    globalH264MovSettings = saved;
    releaseVideoLibraries();
    stopVideoKernel();
}
BENCHMARK(BM_RenderFourFisheyes4k)->Arg(1)->Arg(0)->ArgName("gpu")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

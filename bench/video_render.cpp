// The render action on three 640 x 320 H.264 clips of 3 s at 30 fps (delays 0, 40 and 120 ms,
// cameras 120 degrees apart) into a 1024 x 512 H.264 MP4 through the codec back-end (preset
// "H.264 High" at its 6 Mbit/s), queued as a saved project like an unattended render: on the GPU
// (arg 1) and on the CPU (arg 0), 87 output frames. Beside it ffmpeg decodes the three inputs
// (-f null) and libx264 encodes one 1024 x 512 output of 87 frames with the settings our
// encoder gives libx264 for that preset (x264 preset "medium", profile high, 6 Mbit/s average,
// 7.2 Mbit/s peak over a 14.4 Mbit buffer); the counters give ffmpeg's time and the ratio of
// ours to it. Needs an OpenGL context for the GPU
// run: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1. Files go below TMPDIR (else /tmp).

#include "VideoKernel.h"
#include "ZVideo.h"
#include "VideoKernelSettings.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "encode/H264MovSettings.h"
#include "encode/VideoEncoderPreset.h"
#include "jobs/PanoVideo.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/SceneSupport.h"
#include "project/PanoVideoDef.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr int kOut = 1024, kFrames = 87;

double elapsedMs(const QStringList& args)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return -1.0;
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_RenderThreeClips(benchmark::State& state)
{
    const bool gpu = state.range(0) != 0;
    const char* tmp = std::getenv("TMPDIR");
    QTemporaryDir dir(QString::fromLocal8Bit(tmp && *tmp ? tmp : "/tmp") + "/zevra-bench-render-XXXXXX");
    QStringList clips;
    for (int i = 0; i < 3; ++i) {
        clips << dir.filePath(QString("clip%1.mp4").arg(i));
        if (elapsedMs({"-f", "lavfi", "-i", "testsrc=size=640x320:rate=30", "-t", "3", "-pix_fmt", "yuv420p", "-c:v",
                       "libx264", clips.last()}) < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
    VideoKernelSettings s = *VideoKernelSettings::current();
    s.gpuEnabled = gpu;
    VideoKernelSettings::publish(s);
    initVideoLibraries();
    H264MovSettings mov;
    mov.setAsMp4Default = false;
    H264MovSettings* saved = globalH264MovSettings;
    globalH264MovSettings = &mov;
    VideoEncoderPreset ntsc = videoEncoderPresetList()[2];
    ntsc.standard = 0;
    videoEncoderPresetList().append(ntsc);

    std::vector<std::unique_ptr<ImageDef>> records;
    {
        PanoVideoDef project;
        project.setVideos(clips);
        project.setVideoDelays({{clips[0], 0}, {clips[1], 40}, {clips[2], 120}});
        PanoDef& ref = project.getPanoDef();
        delete ref.projectionObject;
        ref.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        ref.cutting = 0;
        ref.blendMode = 2;
        BlendedLayer layer;
        for (int i = 0; i < 3; ++i) {
            const QString picture = clips[i] + ".jpg";
            QImage frame(640, 320, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            frame.save(picture);
            records.push_back(makePicture(picture, 640, 320));
            ref.pictures.append(records.back().get());
            ref.cameras.append(scenetest::rectilinear(640, 320, 150.0, 120.0 * i, 0.0));
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
            ref.stacks.append(QVector<int>{i});
        }
        ref.colors.resize(3);
        ref.layers = {layer};
        ref.panoWidth = ref.optimalWidth = ref.nCols = kOut;
        ref.panoHeight = ref.optimalHeight = ref.nRows = kOut / 2;
        project.outputType = 1;
        project.outputRules.framerateMode = 0;
        project.outputRules.presets = {videoEncoderPresetList().size() - 1};
        project.setOutputFile(dir.filePath("out"));
        project.setRenderEnd(3000);
        project.saveProject(dir.filePath("render.vvpj"));
    }

    QElapsedTimer total;
    total.start();
    for (auto _ : state) {
        PanoVideo job(nullptr, nullptr);
        job.prepareProjectFile(dir.filePath("render.vvpj"), {PanoVideo::ACTION_RENDER});
        job.start();
        job.waitFinished();
        if (job.lastRunFailed())
            state.SkipWithError("the render failed");
    }
    const double perRun = double(total.nsecsElapsed()) / 1e6 / double(state.iterations());

    QStringList decode;
    for (const QString& clip : clips)
        decode << "-i" << clip;
    for (int i = 0; i < 3; ++i)
        decode << "-map" << QString::number(i) << "-f" << "null" << "-";
    const double ffDecode = elapsedMs(decode);
    const double ffEncode = elapsedMs({"-f", "lavfi", "-i", QString("testsrc=size=%1x%2:rate=30").arg(kOut).arg(kOut / 2),
                                       "-frames:v", QString::number(kFrames), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                       "-preset", "medium", "-profile:v", "high", "-b:v", "6M", "-maxrate", "7.2M",
                                       "-bufsize", "14.4M", dir.filePath("ffmpeg.mp4")});
    if (ffDecode > 0 && ffEncode > 0) {
        state.counters["ffmpegMs"] = ffDecode + ffEncode;
        state.counters["oursOverFfmpeg"] = perRun / (ffDecode + ffEncode);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);

    globalH264MovSettings = saved;
    releaseVideoLibraries();
    stopVideoKernel();
}
BENCHMARK(BM_RenderThreeClips)->Arg(1)->Arg(0)->ArgName("gpu")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

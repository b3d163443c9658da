// The GPU renderer on 2 and 6 synthetic 1920 x 1080 H.264 clips of 300 frames (decoded by the
// codec back-end on two decoder threads, asynchronous transfers) into a 3840 x 1920 linear
// blend, 60 output frames per run, the frames handed to an encoder that drops them. Counters:
// the shares of decoding ("Read", "Update", "Finish" per decoder thread), drawing ("Render")
// and encoding ("Encode") of the time, as the rendering report computes them; beside them
// `ffmpeg -benchmark` decoding the same 60 frames of every input to -f null, and libx264
// (preset superfast, 20 Mbit/s) encoding 60 frames of one 3840 x 1920 output, with the ratios
// ours / ffmpeg's. Needs an OpenGL context: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.

#include "ZProfiler.h"
#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "camera/ZProjectionParams.h"
#include "decode/VideoDef.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "encode/ZVideoEncoderPipelineInterface.h"
#include "gpu/GpuRenderer.h"
#include "render/RenderPieceSet.h"
#include "ZVideo/tests/FfmpegClips.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Measures the whole path from compressed clips to finished output frames, then sets it against
// separate ffmpeg decoding and encoding runs. A clip is generated once and opened by each of the n
// decoders; the renderer pulls frames from them, blends them and passes the result to an encoder
// that discards it. The profiler scopes filled along the way give the share of each stage. The
// ffmpeg runs start only after the renderer's total has been taken, so they do not compete with
// it.
constexpr int kW = 3840;
constexpr int kH = 1920;
constexpr int kFrames = 60;

// One object serves as both Qt application and profiler, and it lives in main for the whole run.
class BenchApplication : public QGuiApplication, public ZProfiler
{
public:
    BenchApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}
};

// Takes every frame and keeps nothing.
class DroppingEncoder : public ZVideoEncoderPipelineInterface
{
public:
    bool open(const QString&, int&, int&, float&, int, int, ZAudioTranscoder*, VideoOutputRules,
              SphericalMetadataSettings*) override
    {
        return true;
    }
    void close() override {}
    bool writeImage(const ZImage&) override { return true; }
    bool writeRawFrame(const uint8_t* data) override
    {
        // Only the first byte is read, so the encoding share holds no cost for copying or
        // compressing the frame.
        benchmark::DoNotOptimize(data[0]);
        return true;
    }
    int rawFrameFormat() override { return 0; }
    bool writeTimeCode(const StartTimeCode*) override { return false; }
};

// Static, so the clip outlives a single benchmark and is shared by the 2 and 6 clip runs; the
// folder goes when the process ends.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// The path is stored only on success: a failed attempt leaves it empty and the next call tries
// again.
QString clip()
{
    static QString path;
    if (path.isEmpty()) {
        const QString p = folder().filePath(QStringLiteral("clip.mp4"));
        if (zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-frames:v", "300", "-c:v", "libx264",
                               "-preset", "superfast", "-g", "30", "-pix_fmt", "yuv420p", p}))
            path = p;
    }
    return path;
}

// Wall time of a whole ffmpeg run, start-up included; -1 on failure, which callers filter out by
// testing for a positive value.
double elapsedMs(const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    if (!zclips::runFfmpeg(args))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

Camera camera(double yawDegrees, double focal)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = 960;
    c.cy = 540;
    c.doKX = false;
    c.f = focal;
    c.rotation = ZMatrix(3, 3);
    c.rotation.setIdentity();
    const double a = yawDegrees * M_PI / 180.0;
    c.rotation.at(1, 1) = std::cos(a);
    c.rotation.at(1, 2) = -std::sin(a);
    c.rotation.at(2, 1) = std::sin(a);
    c.rotation.at(2, 2) = std::cos(a);
    return Camera(c);
}

double scopeMs(const char* name, int thread)
{
    return ZProfiler::scopeElapsed(QString::fromLatin1(name), thread);
}

void BM_GpuRendererClips(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString path = clip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // Owns the decoders, while sources only borrows them. Decoders, pictures, piece set and
    // encoder are all declared before the renderer, so they are destroyed after it; keep that
    // order.
    std::vector<std::unique_ptr<ZVideoDecoderPipeline>> decoders;
    QVector<ZVideoDecoderPipelineInterface*> sources;
    // The controller owns the definition.
    Pano pano(new PanoDef(), 0);
    PanoDef& def = *pano.document;
    def.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    def.panoWidth = def.nCols = kW;
    def.panoHeight = def.nRows = kH;
    def.cutting = 0;
    def.alphaDiamond = true;
    std::vector<std::unique_ptr<VideoDef>> videos;
    RenderPieceSet set;
    // Each camera covers 1.3 times its share of the turn.
    const double fov = std::min(150.0, 1.3 * 360.0 / n);
    // Half the frame width over the tangent of half the angle. Six clips get 78 degrees and a
    // focal length near 1185; two would get 234, which a flat image cannot hold, so the cap of 150
    // gives about 257.
    const double focal = 960.0 / std::tan(fov * M_PI / 360.0);
    for (int i = 0; i < n; ++i) {
        decoders.push_back(std::make_unique<ZVideoDecoderPipeline>());
        if (!decoders.back()->open(path, 0)) {
            state.SkipWithError("the clip cannot be opened");
            return;
        }
        sources.append(decoders.back().get());
        videos.push_back(std::make_unique<VideoDef>());
        // A QPointer does not own its object; the videos vector keeps it alive.
        def.pictures.append(QPointer<ImageDef>(videos.back().get()));
        def.cameras.append(camera(360.0 * i / n - 180.0, focal));
        def.colors.append(ColorTrf());
        set.enabled.append(true);
    }
    ProjectionParameters projection;
    DroppingEncoder encoder;
    GpuRenderer renderer(0, true);
    renderer.setDecodingThreads(2, true);
    if (!renderer.setup(2, sources, &pano, &encoder, &set, kW, kH, false, 0, projection, projection)) {
        state.SkipWithError("the renderer cannot be set up (no OpenGL context?)");
        return;
    }
    renderer.makeCurrent();
    // The first decode happens before the scopes are reset and the clock starts, so start-up does
    // not count towards the shares.
    renderer.decodeNext();
    for (const char* s : {"Render", "Encode", "Read", "Update", "Finish"})
        ZProfiler::resetScope(QString::fromLatin1(s));
    QElapsedTimer total;
    total.start();
    for (auto _ : state)
        for (int k = 0; k < kFrames; ++k)
            renderer.render(false, true, 0);
    // Winding down falls outside the benchmark loop but inside totalMs, so the shares and ratios
    // include it while the library's own time does not.
    renderer.invalidateFrames();
    renderer.finish();
    const double totalMs = double(total.nsecsElapsed()) / 1e6;
    const int threads = ZProfiler::scopeThreadCount(QStringLiteral("Read"));
    double decoding = 0;
    for (int t = 0; t < threads; ++t)
        decoding += scopeMs("Read", t) + scopeMs("Update", t) + scopeMs("Finish", t);
    // The average over decoder threads: 600 ms and 400 ms within a 1000 ms run give 0.5. With no
    // threads recorded it is 0 instead of a division by zero. Decoding runs beside drawing, so the
    // three shares need not add up to 1.
    state.counters["decodeShare"] = threads ? decoding / totalMs / threads : 0.0;
    state.counters["renderShare"] = scopeMs("Render", -1) / totalMs;
    state.counters["encodeShare"] = scopeMs("Encode", -1) / totalMs;

    const double perRun = totalMs / double(state.iterations());
    const double ffDecode = elapsedMs({"-benchmark", "-i", path, "-frames:v", QString::number(kFrames), "-f", "null", "-"});
    const double ffEncode =
        elapsedMs({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1x%2:r=30").arg(kW).arg(kH), "-frames:v",
                   QString::number(kFrames), "-c:v", "libx264", "-preset", "superfast", "-b:v", "20M", "-f", "null",
                   "-"});
    if (ffDecode > 0) {
        state.counters["ffmpegDecodeAllMs"] = ffDecode * n;
        // ffmpeg decodes one clip, and its time is scaled to n. If our run takes 3000 ms and
        // ffmpeg 250 ms with six clips, the ratio is 3000 / 1500 = 2: above 1 means ours is
        // slower, though ours also draws and hands over the frames.
        state.counters["oursOverFfmpegDecode"] = perRun / (ffDecode * n);
    }
    if (ffEncode > 0) {
        state.counters["x264EncodeMs"] = ffEncode;
        state.counters["oursOverX264Encode"] = perRun / ffEncode;
    }
    // Items here are output frames, not pixels.
    state.SetItemsProcessed(state.iterations() * kFrames);
}
// A single iteration uses 60 of the clip's 300 frames; more iterations would move towards its end,
// since the decoders are not reopened between them.
BENCHMARK(BM_GpuRendererClips)->Arg(2)->Arg(6)->ArgName("clips")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// One-source reprojection of a 3840 x 1920 equirectangular frame with a yaw, pitch and roll on
// the GPU, beside ffmpeg's v360 filter doing the same (equirect to equirect, bilinear) on the
// CPU. The GPU figure is per frame including glFinish; ffmpeg's is the whole run of one frame
// (start-up and picture decoding included), so the ratio favours ffmpeg's real cost only
// roughly. Needs an OpenGL context: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.

#include "camera/ZProjectionParams.h"
#include "gpu/GpuOneSourceProcess.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"
#include "document/PanoDef.h"

#include <benchmark/benchmark.h>

#include <QGLFramebufferObject>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kW = 3840;
constexpr int kH = 1920;
const double kYaw = 30.0, kPitch = 15.0, kRoll = 5.0;

// A test frame: smooth colour ramps with a grid, 8-bit RGBA.
std::vector<uint8_t> frame()
{
    std::vector<uint8_t> px(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &px[(size_t(y) * kW + x) * 4];
            const bool grid = (x % 128) < 2 || (y % 128) < 2;
            p[0] = grid ? 255 : uint8_t(x * 255 / kW);
            p[1] = grid ? 255 : uint8_t(y * 255 / kH);
            p[2] = uint8_t((x + y) & 255);
            p[3] = 255;
        }
    return px;
}

// The rotation of yaw about the vertical axis, then pitch, then roll, as a quaternion.
Wm5::Quaternion<double> rotation()
{
    const auto axis = [](double deg, double ax, double ay, double az) {
        const double h = deg * M_PI / 360.0;
        return Wm5::Quaternion<double>(std::cos(h), ax * std::sin(h), ay * std::sin(h), az * std::sin(h));
    };
    return axis(kYaw, 1, 0, 0) * axis(kPitch, 0, 1, 0) * axis(kRoll, 0, 0, 1);
}

void BM_GpuOneSource(benchmark::State& state)
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    initGpuShaders();
    QOpenGLFunctions* gl = context.functions();
    const std::vector<uint8_t> px = frame();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    {
        QGLFramebufferObjectFormat format;
        format.setAttachment(QGLFramebufferObject::NoAttachment);
        format.setTextureTarget(GL_TEXTURE_RECTANGLE);
        format.setInternalTextureFormat(GL_RGBA8);
        QGLFramebufferObject target(kW, kH, format);
        ProjectionParameters source, output;
        output.rotation = rotation();
        GpuOneSourceProcess process;
        process.init(source, output, kW, kH);
        GpuRenderInputs inputs;
        inputs.pictureTextures = {texture};
        inputs.pictureWidths = {kW};
        inputs.pictureHeights = {kH};
        PanoDef pano;
        RenderPieceSet set;
        for (auto _ : state) {
            process.render(pano, set, inputs, &target, true, 0, 0, kW, kH, true, false);
            gl->glFinish();
        }
        process.release();
    }
    gl->glDeleteTextures(1, &texture);
    context.doneCurrent();
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GpuOneSource)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegV360(benchmark::State& state)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("ffmpeg not installed");
        return;
    }
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png"));
    const QString out = dir.filePath(QStringLiteral("out.png"));
    std::vector<uint8_t> px = frame();
    QImage(px.data(), kW, kH, QImage::Format_RGBA8888).save(in);
    const QStringList args = {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                              QStringLiteral("-i"), in, QStringLiteral("-vf"),
                              QStringLiteral("v360=e:e:yaw=%1:pitch=%2:roll=%3:interp=linear")
                                  .arg(kYaw).arg(kPitch).arg(kRoll),
                              out};
    for (auto _ : state) {
        QProcess run;
        run.start(ffmpeg, args);
        if (!run.waitForFinished(-1) || run.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_FfmpegV360)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The linear-blend process on 3 to 6 cameras (1920 x 1080 frames spread around the horizon,
// diamond weights) into a 3840 x 1920 equirectangular output, beside OpenCV's FeatherBlender
// blending the same number of already warped layers of the output size (each a band of the
// output as wide as a camera's footprint). The GPU figure includes the reprojection of every
// camera and glFinish. Needs an OpenGL context: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "gpu/GpuNoBlendProcess.h"
#include "gpu/ShaderPrograms.h"
#include "render/RenderPieceSet.h"

#include <benchmark/benchmark.h>

#include <QGLFramebufferObject>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/stitching/detail/blenders.hpp>
#endif

#include <cmath>
#include <vector>

namespace {

// Times a linear blend of several cameras on the GPU and a feather blend of as many flat layers in
// OpenCV, both into an output of the same size. The GPU run uploads one synthetic frame per
// camera, fills the parallel lists of textures, sizes and cameras, sets the process up once, and
// then times only render and glFinish. The OpenCV run prepares its layers, masks and corners
// beforehand and times the blender from construction to result. Both report output pixels as
// items, so their rates can be compared directly.
constexpr int kW = 3840;
constexpr int kH = 1920;
constexpr int kFrameW = 1920;
constexpr int kFrameH = 1080;
constexpr double kFocal = 700.0; // about 108 degrees across a frame

// An undistorted camera with its centre in the middle of the frame. The yaw fills only the lower
// right 2 x 2 block, so axis 0 is the axis of the turn and the identity must be set first for the
// other entries. At 90 degrees the block becomes 0, -1, 1, 0.
Camera camera(double yawDegrees)
{
    Camera c;
    c.model = LensModel_standard;
    c.cx = kFrameW / 2.0;
    c.cy = kFrameH / 2.0;
    c.doKX = false;
    c.f = kFocal;
    c.rotation = ZMatrix(3, 3);
    c.rotation.setIdentity();
    const double a = yawDegrees * M_PI / 180.0;
    c.rotation.at(1, 1) = std::cos(a);
    c.rotation.at(1, 2) = -std::sin(a);
    c.rotation.at(2, 1) = std::sin(a);
    c.rotation.at(2, 2) = std::cos(a);
    return Camera(c);
}

void BM_GpuLinearBlend(benchmark::State& state)
{
    const int n = int(state.range(0));
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    initGpuShaders();
    QOpenGLFunctions* gl = context.functions();
    std::vector<uint8_t> px(size_t(kFrameW) * kFrameH * 4);
    GpuRenderInputs inputs;
    PanoDef pano;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.cutting = 0;
    pano.alphaDiamond = true;
    RenderPieceSet set;
    for (int i = 0; i < n; ++i) {
        for (size_t k = 0; k < px.size(); k += 4) {
            // Red climbs and blue falls by 40 a layer; the sixth has 200 and 55, still within a
            // byte. The buffer can be refilled for the next layer because glTexImage2D has taken
            // its copy on return.
            px[k] = uint8_t(40 * i);
            px[k + 1] = uint8_t(k / 4 % 251);
            px[k + 2] = uint8_t(255 - 40 * i);
            px[k + 3] = 255;
        }
        GLuint t = 0;
        gl->glGenTextures(1, &t);
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, t);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kFrameW, kFrameH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        inputs.pictureTextures.append(t);
        inputs.pictureWidths.append(kFrameW);
        inputs.pictureHeights.append(kFrameH);
        inputs.seamTextures.append(0);
        inputs.maskTextures.append(0);
        // Three cameras stand 120 degrees apart, more than the 108 each covers, so they leave gaps
        // on the horizon; six stand 60 apart and overlap by 48.
        pano.cameras.append(camera(360.0 * i / n));
        set.enabled.append(true);
    }
    set.setWholeOutputPieces(n, kW, kH);
    {
        // The inner block destroys the target and the process while the context is still current;
        // their GL objects could not be freed after doneCurrent.
        QGLFramebufferObjectFormat format;
        format.setAttachment(QGLFramebufferObject::NoAttachment);
        format.setTextureTarget(GL_TEXTURE_RECTANGLE);
        format.setInternalTextureFormat(GL_RGBA8);
        QGLFramebufferObject target(kW, kH, format);
        GpuLinearRenderProcess process;
        process.setup(pano, kW, kH, set);
        for (auto _ : state) {
            process.render(pano, set, inputs, &target, true, 0, 0, kW, kH, true, false);
            // Without the wait an iteration would time little more than the queuing of commands.
            gl->glFinish();
        }
        process.release();
    }
    for (GLuint t : inputs.pictureTextures)
        gl->glDeleteTextures(1, &t);
    context.doneCurrent();
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GpuLinearBlend)->Arg(3)->Arg(6)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvFeatherBlenderLayers(benchmark::State& state)
{
    const int n = int(state.range(0));
    cv::setNumThreads(1);
    // Each layer: the band a camera covers (108 of 360 degrees), centred on its yaw.
    const int band = kW * 108 / 360;
    std::vector<cv::Mat> layers, masks;
    std::vector<cv::Point> corners;
    for (int i = 0; i < n; ++i) {
        layers.emplace_back(kH, band, CV_16SC3, cv::Scalar(40 * i, 100, 255 - 40 * i));
        masks.emplace_back(kH, band, CV_8U, cv::Scalar(255));
        // The second remainder keeps the corner below 3840 - 1152 = 2688, so a band never runs
        // past the right edge. Three layers land at 576, 704 and 1984.
        corners.emplace_back(int((kW * i / n + kW - band / 2) % kW) % (kW - band), 0);
    }
    for (auto _ : state) {
        cv::detail::FeatherBlender blender(0.02f);
        blender.prepare(cv::Rect(0, 0, kW, kH));
        for (int i = 0; i < n; ++i)
            blender.feed(layers[size_t(i)], masks[size_t(i)], corners[size_t(i)]);
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_OpenCvFeatherBlenderLayers)->Arg(3)->Arg(6)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

// Qt's application object has to exist before a surface is created, and it strips the options it
// knows before the benchmark library reads the rest.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

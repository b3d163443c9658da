// Raw-frame conversion of 3840 x 2160 I420 frames: the GPU program (upload, draw, read-back of
// the RGBA result) beside libswscale's sws_scale and OpenCV's cvtColor to packed RGB, on the
// same frames. The last entry reports the ratios of the mean times.
//
// Needs an X display with OpenGL (run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 for Mesa).

#include "gpu/ShaderPrograms.h"
#include "gpu/YuvToRGB.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <chrono>
#include <cstdint>
#include <vector>

#ifndef GL_TEXTURE_RECTANGLE
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif

namespace {

constexpr int W = 3840;
constexpr int H = 2160;
constexpr int kIterations = 100;

// Mean wall-clock seconds per frame, one for each converter. Each benchmark stores its value after
// its timed loop, and BM_YuvToRGB_Ratio reads them at the end. Zero means the converter has stored
// no time.
double g_gpuSeconds = 0;
double g_swsSeconds = 0;
double g_cvSeconds = 0;

// One I420 frame, built on first use and shared, so the converters all read identical bytes: W * H
// of luma, then two chroma planes of a quarter of that, 12,441,600 bytes in all. The fixed seed
// makes the content repeat from run to run.
const std::vector<uint8_t>& frame()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(size_t(W) * H * 3 / 2);
        uint32_t state = 12345;
        for (uint8_t& v : b) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator modulo 2^32 repeat after
            // short periods.
            v = uint8_t(state >> 24);
        }
        return b;
    }();
    return bytes;
}

void ensureApplication()
{
    // QGuiApplication keeps references to argc and argv, so they must live as long as the
    // application, hence the statics.
    static int argc = 1;
    static char name[] = "bench_yuv_to_rgb";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
}

void BM_YuvToRGB_Gpu(benchmark::State& state)
{
    ensureApplication();
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // Needs the context made current above, as do the GL calls that follow.
    initGpuShaders();
    QOpenGLExtraFunctions* gl = context.extraFunctions();
    const std::vector<uint8_t>& bytes = frame();

    GLuint raw = 0, lut = 0;
    gl->glGenTextures(1, &raw);
    // Nearest filtering keeps each fetch to one stored byte; linear filtering would blend
    // neighbours, even across the border between two planes.
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, raw);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // One byte per texel, W wide and 3240 rows high: 2160 of luma, then 1080 holding both chroma
    // planes, two chroma rows of W / 2 to a texture row. Only storage is allocated here; the loop
    // fills it each iteration.
    gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, W, H * 3 / 2, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    // Identity table: entry i holds i / 255 in each colour channel, so entry 51 gives 0.2.
    std::vector<float> table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {i / 255.0f, i / 255.0f, i / 255.0f, 1.0f});
    glGenTextures(1, &lut);
    gl->glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_1D, lut);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, 256, 0, GL_RGBA, GL_FLOAT, table.data());
    // The table stays bound on unit 1. Unit 0 must be active again, since the loop binds the raw
    // frame to the active unit.
    gl->glActiveTexture(GL_TEXTURE0);

    QOpenGLFramebufferObject fbo(W, H);
    YuvToRGB program(fourCC("I420"));
    QMatrix3x3 light;
    light.fill(0.0f);
    std::vector<uint8_t> out(size_t(W) * H * 4);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, raw);
        gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, W, H * 3 / 2, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        fbo.bind();
        gl->glViewport(0, 0, W, H);
        program.bind();
        program.bindQuad();
        program.setUniforms(W, H, 1000, 0, W / 2.0, H / 2.0, light, 1);
        program.drawQuad();
        program.releaseQuad();
        program.release();
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Reading into client memory waits for the draw to finish, so each iteration's time covers
        // the whole trip. It has to come before fbo.release(), while the result is still the bound
        // framebuffer.
        gl->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        fbo.release();
        benchmark::DoNotOptimize(out.data());
    }
    g_gpuSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                   / double(state.iterations());
    gl->glDeleteTextures(1, &raw);
    glDeleteTextures(1, &lut);
    state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_YuvToRGB_Swscale(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = frame();
    // Source and destination sizes are equal, so only the pixel format changes.
    SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_YUV420P, W, H, AV_PIX_FMT_RGB24, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    std::vector<uint8_t> out(size_t(W) * H * 3);
    // The chroma planes start at bytes 8,294,400 and 10,368,000, following the layout of frame().
    const uint8_t* src[3] = {bytes.data(), bytes.data() + W * H, bytes.data() + W * H + W * H / 4};
    const int srcStride[3] = {W, W / 2, W / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {W * 3};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, H, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    g_swsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                   / double(state.iterations());
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_YuvToRGB_OpenCv(benchmark::State& state)
{
#ifdef ZEVRA_BENCH_OPENCV
    const std::vector<uint8_t>& bytes = frame();
    // A header over the shared frame, without a copy. The constructor takes a non-const pointer,
    // but cvtColor only reads its source.
    const cv::Mat yuv(H * 3 / 2, W, CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    cv::Mat rgb;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_I420);
        benchmark::DoNotOptimize(rgb.data);
    }
    g_cvSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                  / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * W * H);
#else
    state.SkipWithError("built without OpenCV");
#endif
}

// Mean GPU time over the others' (above 1: the GPU path is slower).
void BM_YuvToRGB_Ratio(benchmark::State& state)
{
    // The timed loop is empty because the result is just the counters set after it.
    for (auto _ : state) {
    }
    if (g_swsSeconds > 0)
        state.counters["gpu_over_swscale"] = g_gpuSeconds / g_swsSeconds;
    if (g_cvSeconds > 0)
        state.counters["gpu_over_opencv"] = g_gpuSeconds / g_cvSeconds;
}

} // namespace

BENCHMARK(BM_YuvToRGB_Gpu)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToRGB_Swscale)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToRGB_OpenCv)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
// Registered last, since benchmarks run in registration order and this one needs the times stored
// by the others.
BENCHMARK(BM_YuvToRGB_Ratio)->Iterations(1);

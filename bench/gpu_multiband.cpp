// The multiband process's pyramid on 3 and 6 layers already warped onto a 4096 x 2048 canvas
// (each a band of at least 108 of 360 degrees, wide enough for neighbours to overlap, spread
// over the canvas without wrapping, with flat weights) with 5 levels: per layer the copy onto level 0, the reductions and the
// accumulation, then the collapse and the resize into a 4096 x 2048 target, glFinish
// included. Beside it, on the same layers and output size: OpenCV's multiband blender (same
// bands, 1 and 8 threads) and enblend 4.2 (same levels, no seam optimisation; left out without
// enblend on the PATH). Needs an OpenGL context: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.

#include "KernelContext.h"
#include "ZImage.h"
#include "ZPoolMemManager.h"
#include "cached/ZImageCached.h"
#include "document/PanoDef.h"
#include "gpu/GpuMultibandProcess.h"
#include "gpu/ShaderPrograms.h"
#include "records/PictureMetadata.h"
#include "render/RenderPieceSet.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QGLFramebufferObject>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Blends the same synthetic bands with the GPU multiband process, OpenCV's multiband blender and
// the enblend program. bandWidth, bandLeft and bandPixels define the layers for all three, so a
// change there alters every contender alike. The GPU run uploads each band on a full canvas with a
// matching weight texture and drives the process's steps by hand, layer by layer, before one
// collapse. OpenCV receives cropped bands with corners, and enblend reads them from temporary TIFF
// files, so its time also covers process start-up and file access.
constexpr int kW = 4096;
constexpr int kH = 2048;
constexpr int kLevels = 5;
// Bands of 108 of 360 degrees, or wider so that n of them overlap by a quarter.
int bandWidth(int n) { return std::max(kW * 108 / 360, kW * 5 / (4 * n)); }
// Spreads the bands evenly, the last ending exactly at the right edge. Three bands are 1706 wide
// and start at 0, 1195 and 2390, overlapping by 511; six are 1228 wide and start about 573 apart.
// n must be at least 2, as n - 1 is the divisor.
int bandLeft(int i, int n) { return i * (kW - bandWidth(n)) / (n - 1); }

// Layer i of n: RGBA8 rows of the band, a colour of its own with a fine pattern.
std::vector<uint8_t> bandPixels(int i, int kBand)
{
    std::vector<uint8_t> px(size_t(kBand) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kBand; ++x) {
            uint8_t* p = &px[(size_t(y) * kBand + x) * 4];
            // A checkerboard of 4 x 4 pixel squares, 20 above or below the base colour, gives the
            // pyramid fine detail to carry.
            const int d = ((x / 4 + y / 4) % 2) ? 20 : -20;
            // The offsets keep every channel inside a byte: red stays within 80 to 210, blue
            // within 60 to 220. Red repeats after four layers and blue after five, so layer 4
            // shares its red with layer 0 but not its blue.
            p[0] = uint8_t(100 + 30 * (i % 4) + d);
            p[1] = uint8_t(120 - d);
            p[2] = uint8_t(200 - 30 * (i % 5) + d);
            p[3] = 255;
        }
    return px;
}

void BM_GpuMultibandLayers(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int kBand = bandWidth(n);
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    initGpuShaders();
    QOpenGLFunctions* gl = context.functions();
    // The layers as whole-canvas textures, uncovered texels transparent; weight textures 1
    // over the band.
    std::vector<GLuint> layers, weights;
    {
        std::vector<uint8_t> canvas(size_t(kW) * kH * 4), weight(size_t(kW) * kH);
        for (int i = 0; i < n; ++i) {
            // Both buffers serve all layers in turn; without clearing, the previous band would
            // remain in the part this one leaves uncovered.
            std::fill(canvas.begin(), canvas.end(), 0);
            std::fill(weight.begin(), weight.end(), 0);
            const std::vector<uint8_t> band = bandPixels(i, kBand);
            const int x0 = bandLeft(i, n);
            for (int y = 0; y < kH; ++y) {
                std::copy_n(&band[size_t(y) * kBand * 4], size_t(kBand) * 4, &canvas[(size_t(y) * kW + x0) * 4]);
                // A byte of 255 reads as 1.0 from a normalised one-channel texture.
                std::fill_n(&weight[size_t(y) * kW + x0], kBand, uint8_t(255));
            }
            GLuint t[2] = {0, 0};
            gl->glGenTextures(2, t);
            // Weight rows hold one byte per texel, so no padding to four bytes may be assumed; the
            // default is put back after the uploads.
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, t[0]);
            gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, canvas.data());
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, t[1]);
            gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, 0x8229 /* GL_R8 */, kW, kH, 0, 0x1903 /* GL_RED */,
                             GL_UNSIGNED_BYTE, weight.data());
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            layers.push_back(t[0]);
            weights.push_back(t[1]);
        }
        gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    PanoDef pano;
    RenderPieceSet set;
    // Has to be set before setup, which receives the set.
    set.levelCount = kLevels;
    PieceRect whole;
    // The edges are the last column and row, 4095 and 2047, not the size.
    whole.right = kW - 1;
    whole.bottom = kH - 1;
    whole.width = whole.height = 1.0;
    {
        QGLFramebufferObjectFormat format;
        format.setAttachment(QGLFramebufferObject::NoAttachment);
        format.setTextureTarget(GL_TEXTURE_RECTANGLE);
        format.setInternalTextureFormat(GL_RGBA8);
        QGLFramebufferObject target(kW, kH, format);
        GpuMultibandProcess process;
        process.setup(pano, kW, kH, set);
        // Stands in for the reprojection that would otherwise fill level 0. The level still holds
        // the previous layer, so it is cleared to transparent first; drawing in white at full
        // alpha leaves the texels unscaled. The texture is unbound and the framebuffer released
        // afterwards, so the next step starts from neutral bindings.
        const auto copyOnto = [&](QGLFramebufferObject* level, GLuint texture) {
            level->bind();
            GpuRenderProcess::setViewport(0, 0, level->width(), level->height(), 1, 1);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            gl->glActiveTexture(GL_TEXTURE0);
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, texture);
            glEnable(GL_TEXTURE_RECTANGLE);
            glColor4f(1, 1, 1, 1);
            GpuMultibandProcess::drawPiece(whole);
            glDisable(GL_TEXTURE_RECTANGLE);
            gl->glBindTexture(GL_TEXTURE_RECTANGLE, 0);
            level->release();
        };
        for (auto _ : state) {
            for (int i = 0; i < n; ++i) {
                // Level 0 is shared by all layers, so each one must be reduced and accumulated
                // before the next copy overwrites it.
                copyOnto(process.colorLevels[0], layers[size_t(i)]);
                copyOnto(process.weightLevels[0], weights[size_t(i)]);
                process.pyrDown(false, false, false);
                // The last argument is true for the first layer of each frame, marking where a new
                // accumulation begins; the timing loop reuses one process for all frames.
                process.accumulate(false, false, false, i == 0);
            }
            // The collapse works on the accumulated layers, so it runs once per frame, after the
            // inner loop.
            process.upPyr(false, false, false);
            process.resize(&target, 0, 0, kW, kH, true, false);
            gl->glFinish();
        }
        // Released inside the block, while the context is current and before the target goes out
        // of scope.
        process.release();
    }
    gl->glDeleteTextures(GLsizei(layers.size()), layers.data());
    gl->glDeleteTextures(GLsizei(weights.size()), weights.data());
    context.doneCurrent();
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_GpuMultibandLayers)->Arg(3)->Arg(6)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvMultiBandBlenderLayers(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int kBand = bandWidth(n);
    cv::setNumThreads(int(state.range(1)));
    std::vector<cv::Mat> images, masks;
    std::vector<cv::Point> corners;
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> band = bandPixels(i, kBand);
        // The header borrows the band's memory, and the const_cast only satisfies the constructor,
        // as cvtColor just reads it. The conversions below allocate their own storage, so nothing
        // refers to the band once this pass ends.
        cv::Mat rgba(kH, kBand, CV_8UC4, const_cast<uint8_t*>(band.data()));
        cv::Mat bgr;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        cv::Mat s16;
        bgr.convertTo(s16, CV_16SC3);
        images.push_back(s16);
        masks.emplace_back(kH, kBand, CV_8U, cv::Scalar(255));
        corners.emplace_back(bandLeft(i, n), 0);
    }
    for (auto _ : state) {
        // OpenCV counts the bands above the base level, so 4 bands make the same 5 levels. The
        // first argument keeps the work on the CPU.
        cv::detail::MultiBandBlender blender(false, kLevels - 1);
        blender.prepare(cv::Rect(0, 0, kW, kH));
        for (int i = 0; i < n; ++i)
            blender.feed(images[size_t(i)], masks[size_t(i)], corners[size_t(i)]);
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_OpenCvMultiBandBlenderLayers)
    ->Args({3, 1})
    ->Args({3, 8})
    ->Args({6, 1})
    ->Args({6, 8})
    ->ArgNames({"layers", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

void BM_EnblendLayers(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int kBand = bandWidth(n);
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (enblend.isEmpty()) {
        state.SkipWithError("enblend is not installed");
        return;
    }
    ZPoolMemManager::instance()->create(1024, 8, 1);
    // Removes itself with the layers and the output when the function returns, whichever way it
    // leaves.
    QTemporaryDir folder;
    // Options come first and the layer paths are appended below. The explicit size makes the
    // output the full canvas rather than whatever the inputs happen to cover.
    QStringList args{QStringLiteral("--levels=%1").arg(kLevels), QStringLiteral("--no-optimize"),
                     QStringLiteral("-f%1x%2").arg(kW).arg(kH), QStringLiteral("-o"),
                     QDir(folder.path()).filePath(QStringLiteral("out.tif"))};
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> band = bandPixels(i, kBand);
        ZImage image(kBand, kH, ZImage::RGBA, 8);
        // Copied row by row through line(), so the image's own row stride does not matter.
        for (int y = 0; y < kH; ++y)
            std::copy_n(&band[size_t(y) * kBand * 4], size_t(kBand) * 4, image.line(y));
        ZImageCached cached(image);
        const QString path = QDir(folder.path()).filePath(QStringLiteral("layer%1.tif").arg(i));
        // The file holds only the band, so its left edge goes along as the position on the canvas.
        cached.Save(path, QStringLiteral("tif"), -1, false, bandLeft(i, n), 0, 1, PictureMetadata());
        args << path;
    }
    for (auto _ : state) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(enblend, args);
        // Waits without a time limit. The call also returns false if the program never started,
        // and the exit code means something only after a normal exit, hence the order of the
        // tests.
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError("enblend failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
// A fixed count of two keeps the library from repeating whole program runs until its minimum time
// is reached.
BENCHMARK(BM_EnblendLayers)->Arg(3)->Arg(6)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The preview's nearest-neighbour warp: the pieces of six rectilinear 8-bit RGB pictures
// (800 x 600, 90-degree field of view, one every 60 degrees of longitude) warped into a
// 1600 x 800 equirectangular preview with warpNearestForPreview, which maps the preview's rows
// through the projection and the camera each time (its map is computed inside the timed loop).
// Beside it, OpenCV's cv::remap
// (INTER_NEAREST) over the same pieces with precomputed maps and the sources already turned
// into float RGBA with their weight, so both produce the same float RGBA cells.
// Each side runs with the default thread counts (_DefaultThreads) and on one pinned core with
// one thread (_OneCore).

#include "BenchPictures.h"
#include "BenchPinning.h"
#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "render/RenderPiece.h"
#include "preview/RenderPreview.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPreviewWidth = 1600;
constexpr int kPreviewHeight = 800;
constexpr int kPictures = 6;
constexpr int kSourceWidth = 800;
constexpr int kSourceHeight = 600;

struct Scene
{
    PanoDef pano{0};
    std::vector<ZImage> sources;
    std::vector<RenderPiece> pieces;
    qint64 pixels = 0;

    Scene()
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.panoWidth = kPreviewWidth;
        pano.panoHeight = kPreviewHeight;
        ImageDef picture;
        picture.width = kSourceWidth;
        picture.height = kSourceHeight;
        for (int k = 0; k < kPictures; ++k) {
            Camera c;
            c.model = LensModel_standard;
            c.cx = kSourceWidth / 2.0;
            c.cy = kSourceHeight / 2.0;
            c.f = c.cx; // 90 degrees across
            c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
            c.rotation = rotationFromYawPitchRoll(-kPi + kPi / 3.0 * k + 0.1, 0.0, 0.0);
            c.updateGeometry(0);
            pano.cameras.append(c);
            sources.push_back(bench::noiseRgb8(kSourceWidth, kSourceHeight, 100u + unsigned(k)));
            RenderPieceList all, clipped;
            all.Init(pano.cameras[k], picture, pano);
            clipped.Clip(all, 0, kPreviewWidth - 1, 0, kPreviewHeight - 1);
            for (RenderPiece p : clipped.pieces) {
                if (!p.valid)
                    continue;
                p.id_image = k;
                pixels += qint64(p.x1 - p.x0 + 1) * (p.y1 - p.y0 + 1);
                pieces.push_back(p);
            }
        }
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void WarpNearestLoop(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        for (RenderPiece& p : s.pieces) {
            const bool written = warpNearestForPreview(s.pano, s.sources[std::size_t(p.id_image)], p);
            benchmark::DoNotOptimize(written);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * s.pixels);
}
void BM_WarpNearestForPreview_DefaultThreads(benchmark::State& state) { WarpNearestLoop(state); }
BENCHMARK(BM_WarpNearestForPreview_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarpNearestForPreview_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    WarpNearestLoop(state);
}
BENCHMARK(BM_WarpNearestForPreview_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
struct OpenCvScene
{
    std::vector<cv::Mat> sources;                 // float RGBA, weight in the fourth channel
    std::vector<cv::Mat> mapX, mapY, outputs;     // one per piece
    std::vector<int> sourceOf;

    OpenCvScene()
    {
        Scene& s = scene();
        const float cx = (kSourceWidth - 1) * 0.5f, cy = (kSourceHeight - 1) * 0.5f;
        for (const ZImage& src : s.sources) {
            cv::Mat m(kSourceHeight, kSourceWidth, CV_32FC4);
            for (int j = 0; j < kSourceHeight; ++j) {
                const uint8_t* in = src.line(j);
                float* out = m.ptr<float>(j);
                for (int i = 0; i < kSourceWidth; ++i) {
                    out[4 * i] = in[3 * i] / 255.0f;
                    out[4 * i + 1] = in[3 * i + 1] / 255.0f;
                    out[4 * i + 2] = in[3 * i + 2] / 255.0f;
                    out[4 * i + 3] = (cx - std::fabs(i - cx)) * (cy - std::fabs(j - cy)) / (cx * cy);
                }
            }
            sources.push_back(m);
        }
        for (const RenderPiece& p : s.pieces) {
            const int w = p.x1 - p.x0 + 1, h = p.y1 - p.y0 + 1;
            cv::Mat mx(h, w, CV_32FC1), my(h, w, CV_32FC1);
            const Camera& camera = s.pano.cameras[p.id_image];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double theta, phi, sx = -1, sy = -1;
                    s.pano.PanoXYtoThetaPhi(x + p.x0, y + p.y0, theta, phi);
                    if (theta <= 10.0)
                        camera.sphereToLevel(theta, phi, sx, sy);
                    // Whole source pixels, so that rounding to the nearest picks the floor.
                    mx.at<float>(y, x) = float(std::floor(sx));
                    my.at<float>(y, x) = float(std::floor(sy));
                }
            mapX.push_back(mx);
            mapY.push_back(my);
            outputs.emplace_back(h, w, CV_32FC4);
            sourceOf.push_back(p.id_image);
        }
    }
};

void OpenCvRemapLoop(benchmark::State& state)
{
    static OpenCvScene cvs;
    for (auto _ : state) {
        for (std::size_t k = 0; k < cvs.outputs.size(); ++k) {
            cv::remap(cvs.sources[std::size_t(cvs.sourceOf[k])], cvs.outputs[k], cvs.mapX[k], cvs.mapY[k],
                      cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
            benchmark::DoNotOptimize(cvs.outputs[k].data);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * scene().pixels);
}
void BM_OpenCvRemapNearest_DefaultThreads(benchmark::State& state) { OpenCvRemapLoop(state); }
BENCHMARK(BM_OpenCvRemapNearest_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvRemapNearest_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    OpenCvRemapLoop(state);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCvRemapNearest_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

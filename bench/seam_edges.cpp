// Edge maps of the graph-cut seams on a 2000 x 1000 RGBA8 label (textured, with a few holes),
// beside OpenCV running the comparable chain on the same pixels: filter2D with the 9 x 9
// Laplacian of Gaussian, opening and closing with a 5 x 5 square, L1 distance transform.

#include "KernelContext.h"
#include "seams/StitchingCut.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <random>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 2000;
constexpr int kH = 1000;

const ZImage& picture()
{
    // Both benchmarks read this one image, which stays alive until the program ends.
    static ZImage image = [] {
        ZImage img(kW, kH, ZImage::RGBA, 8);
        std::mt19937 rng(5);
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = img.line(y);
            for (int x = 0; x < kW; ++x) {
                // Tiles of 37 x 23 pixels alternate between 0 and 150, plus noise of 0 to 39; the
                // highest value is 189, so the cast to 8 bits loses nothing.
                const uint8_t v = uint8_t(((x / 37 + y / 23) % 2) * 150 + rng() % 40);
                row[4 * x] = v;
                row[4 * x + 1] = uint8_t(v / 2);
                row[4 * x + 2] = uint8_t(255 - v);
                row[4 * x + 3] = (rng() % 5000 == 0) ? 0 : 255;
            }
        }
        return img;
    }();
    return image;
}

void BM_EdgeMap(benchmark::State& state)
{
    coreThreads = int(state.range(0));
    ZPoolMemManager::instance()->create(256, 8, 1);
    {
        // The enclosing braces destroy colour before the pool is created again below.
        ZImageCached colour(picture());
        RenderBuffersList none;
        std::atomic<bool> abort{false};
        for (auto _ : state) {
            // A new cut for each pass means that edgeMaps[0] is the map just made and not one left
            // from an earlier pass.
            StitchingCut cut(&none, 0, 0, &abort, nullptr, 1.0f);
            cut.addEdgesMap(&colour);
            benchmark::DoNotOptimize(cut.edgeMaps[0]);
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
    }
    ZPoolMemManager::instance()->create(16, 8, 1);
}
// Wall-clock time is used because the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_EdgeMap)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvEdgeChain(benchmark::State& state)
{
    const ZImage& img = picture();
    // This matrix is a view of the image's own pixels, with the image's line length as its step.
    cv::Mat rgba(kH, kW, CV_8UC4, img.data(), img.bytesPerLine());
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    // Grey now runs from 0 to 1, which fixes the scale of the threshold below. The conversion is
    // done before the loop and is not timed.
    grey.convertTo(grey, CV_32F, 1.0 / 255.0);
    // The entries sum to zero, so an area of even grey gives 0. The positive ones sum to 184,
    // which bounds the response to -184 to 184 for grey in 0 to 1.
    const float k[9][9] = {{0, 1, 1, 2, 2, 2, 1, 1, 0},       {1, 2, 4, 5, 5, 5, 4, 2, 1},
                           {1, 4, 5, 3, 0, 3, 5, 4, 1},       {2, 5, 3, -12, -24, -12, 3, 5, 2},
                           {2, 5, 0, -24, -40, -24, 0, 5, 2}, {2, 5, 3, -12, -24, -12, 3, 5, 2},
                           {1, 4, 5, 3, 0, 3, 5, 4, 1},       {1, 2, 4, 5, 5, 5, 4, 2, 1},
                           {0, 1, 1, 2, 2, 2, 1, 1, 0}};
    const cv::Mat kernel(9, 9, CV_32F, const_cast<float*>(&k[0][0]));
    const cv::Mat square = cv::Mat::ones(5, 5, CV_8U);
    cv::setNumThreads(int(state.range(0)));
    for (auto _ : state) {
        cv::Mat response, mask, opened, closed, distance;
        cv::filter2D(grey, response, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        // The mask is 255 where the picture is flat and 0 on edges, because distanceTransform
        // measures the distance to the nearest zero pixel.
        mask = cv::abs(response) <= 10.0f;
        // Opening removes flat patches too small to hold the square; the closing after it fills
        // edge marks that are too small.
        cv::morphologyEx(mask, opened, cv::MORPH_OPEN, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::distanceTransform(closed, distance, cv::DIST_L1, 3);
        benchmark::DoNotOptimize(distance.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}
BENCHMARK(BM_OpenCvEdgeChain)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

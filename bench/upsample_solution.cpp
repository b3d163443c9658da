// Joint bilateral up-sampling of a 1000 x 500 8-bit weight map onto an 8000 x 4000 8-bit RGBA
// guide (coarse guide 1000 x 500), beside OpenCV contrib's joint bilateral filter of the same
// guide over the map brought to full size (nearest neighbour, not timed), with a 5 x 5 window as
// ours and the same colour spread (0.1 of the range).

#include "KernelContext.h"
#include "render/ZICExpand.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#ifdef ZEVRA_BENCH_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#endif

namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;
constexpr int kFactor = 8;
constexpr int kCoarseWidth = kWidth / kFactor;
constexpr int kCoarseHeight = kHeight / kFactor;

// Large soft colour regions with noise, opaque.
const ZImage& guidePicture()
{
    // Built on the first call and kept for the process, as it takes 8000 x 4000 x 4 = 128,000,000
    // bytes. The benchmarks ask for it before their timed loops, so making it is not measured.
    static const ZImage img = [] {
        ZImage p(kWidth, kHeight, ZImage::RGBA, 8);
        std::mt19937 rng(4242);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = p.line(y);
            for (int x = 0; x < kWidth; ++x) {
                // Tiles of 700 x 500 pixels get a number from 0 to 6; at x = 1400, y = 500 it is
                // (2 * 3 + 1 * 5) % 7 = 4.
                const int region = ((x / 700) * 3 + (y / 500) * 5) % 7;
                // The top four bits of the 32-bit random number give noise from 0 to 15, so red is
                // at most 180 + 15 = 195.
                line[4 * x + 0] = uint8_t(30 * region + (rng() >> 28));
                line[4 * x + 1] = uint8_t(255 - 25 * region + (rng() >> 28));
                line[4 * x + 2] = uint8_t((x + y) / 64);
                line[4 * x + 3] = 255;
            }
        }
        return p;
    }();
    return img;
}

ZImage coarseGuide()
{
    const ZImage& g = guidePicture();
    ZImage c(kCoarseWidth, kCoarseHeight, ZImage::RGBA, 8);
    // Takes the top left pixel of each 8 x 8 block without averaging: coarse pixel (3, 2) comes
    // from guide pixel (24, 16).
    for (int y = 0; y < kCoarseHeight; ++y)
        for (int x = 0; x < kCoarseWidth; ++x)
            for (int ch = 0; ch < 4; ++ch)
                c.line(y)[4 * x + ch] = g.line(y * kFactor)[4 * x * kFactor + ch];
    return c;
}

ZImage solution()
{
    ZImage s(kCoarseWidth, kCoarseHeight, ZImage::Grey, 8);
    // A ramp from 0 to 254 across the width, with bit 6 flipped in every other band of 64 rows. At
    // x = 500 the value is 127 in the first band and 127 ^ 64 = 63 in the next.
    for (int y = 0; y < kCoarseHeight; ++y)
        for (int x = 0; x < kCoarseWidth; ++x)
            s.line(y)[x] = uint8_t((x * 255) / kCoarseWidth ^ (y & 64));
    return s;
}

void BM_UpsampleSolution(benchmark::State& state)
{
    // The pool is set up before the first cached image and its blocks are freed after the inner
    // scope has destroyed the guide. Moving either call across that scope would break this order.
    ZPoolMemManager::instance()->create(512, parallelThreads, 0);
    {
        ZImageCached guide(guidePicture());
        const ZImage coarse = coarseGuide();
        const ZImage values = solution();
        for (auto _ : state) {
            // The result belongs to the caller; releasing it at the end of each iteration is part
            // of the measured time.
            std::unique_ptr<ZImageCached> out(upsampleSolution(guide, values, coarse, false));
            benchmark::DoNotOptimize(out.get());
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
        state.counters["threads"] = parallelThreads;
    }
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_UpsampleSolution)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_XIMGPROC
void BM_OpenCvJointBilateral(benchmark::State& state)
{
    const ZImage& g = guidePicture();
    // This only wraps the guide's pixels, which live as long as the process. The filter takes a
    // joint image of one or three channels, hence the conversion that drops alpha.
    const cv::Mat rgba(kHeight, kWidth, CV_8UC4, g.data(), g.bytesPerLine());
    cv::Mat joint;
    cv::cvtColor(rgba, joint, cv::COLOR_RGBA2RGB);
    const ZImage values = solution();
    const cv::Mat small(kCoarseHeight, kCoarseWidth, CV_8UC1, values.data(), values.bytesPerLine());
    cv::Mat full;
    cv::resize(small, full, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_NEAREST);
    cv::setNumThreads(parallelThreads);
    cv::Mat out;
    for (auto _ : state) {
        // The window is 5 pixels wide, and the colour spread 25.5 is 0.1 of 255.
        cv::ximgproc::jointBilateralFilter(joint, full, out, 5, 25.5, 1.0);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvJointBilateral)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

// Rectilinear view (2000 x 1500, yaw 30, pitch 10, fields of view 90 x 70) of a 4000 x 4000
// 8-bit grey equirectangular picture through ZICRemap, with the pool holding everything
// (one tile) and with a 14 MiB pool (tiles and swapping), beside OpenCV's bilinear remap of the
// same pixels through maps precomputed from the same remapper (our side computes its map
// inside the timed loop). Second argument: 1 for one core, 0 for the default thread count.

#include "KernelContext.h"
#include "render/ZICRemap.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"
#include "render/ZRemaper.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSourceWidth = 4000;
constexpr int kSourceHeight = 4000;
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

// Smooth gradients with noise, line after line.
const std::vector<uint8_t>& sourcePixels()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(std::size_t(kSourceWidth) * kSourceHeight);
        std::mt19937 rng(777);
        for (int y = 0; y < kSourceHeight; ++y)
            for (int x = 0; x < kSourceWidth; ++x)
                p[std::size_t(y) * kSourceWidth + x] = uint8_t((x / 16 + y / 16) + (rng() >> 29));
        return p;
    }();
    return pixels;
}

PlanFromEquiRemaper view()
{
    return PlanFromEquiRemaper(30, 10, 90, 70);
}

// The thread count of a run: one core, or the default.
struct Threads
{
    explicit Threads(int one) : saved(parallelThreads)
    {
        if (one)
            parallelThreads = 1;
    }
    ~Threads() { parallelThreads = saved; }
    int saved;
};

void BM_ZICRemapPlanFromEqui(benchmark::State& state)
{
    const Threads threads(int(state.range(1)));
    ZPoolMemManager::instance()->create(int(state.range(0)), parallelThreads, 1);
    {
        ZImageCached source(kSourceWidth, kSourceHeight, ZImage::Grey, 8);
        source.WriteBuffer(sourcePixels().data(), kSourceWidth, kSourceHeight, 1, 0, 0);
        ZImageCached destination(kWidth, kHeight, ZImage::Grey, 8);
        PlanFromEquiRemaper remaper = view();
        for (auto _ : state) {
            ZICRemap pass(&destination, &source, &remaper);
            pass.run();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
        state.counters["tile_side"] = double(ZICRemap::tileSide(ZPoolMemManager::instance()->memorySize(), source.stride));
        state.counters["threads"] = parallelThreads;
    }
    ZPoolMemManager::instance()->freeBlocks();
}
BENCHMARK(BM_ZICRemapPlanFromEqui)
    ->Args({256, 0})
    ->Args({14, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvRemapLinear(benchmark::State& state)
{
    const Threads threads(int(state.range(0)));
    const cv::Mat source(kSourceHeight, kSourceWidth, CV_8UC1, const_cast<uint8_t*>(sourcePixels().data()));
    cv::Mat mapX(kHeight, kWidth, CV_32FC1), mapY(kHeight, kWidth, CV_32FC1);
    const PlanFromEquiRemaper remaper = view();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double s = x / double(kWidth - 1), t = y / double(kHeight - 1);
            remaper.map(s, t);
            mapX.at<float>(y, x) = float(s * (kSourceWidth - 1));
            mapY.at<float>(y, x) = float(t * (kSourceHeight - 1));
        }
    const int savedCv = cv::getNumThreads();
    cv::setNumThreads(parallelThreads);
    cv::Mat out;
    for (auto _ : state) {
        cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(savedCv);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["threads"] = parallelThreads;
}
BENCHMARK(BM_OpenCvRemapLinear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

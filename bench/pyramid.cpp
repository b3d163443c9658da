// Six-level Laplacian pyramid of an 8192 x 4096 RGBA8 picture held as a cached picture: six
// 5x5 reduces, six expands that turn every level into its band-pass detail (subtract) and six
// expands that collapse the pyramid again (add). Beside it OpenCV's pyrDown / pyrUp with the
// same subtract and add on the same pixels held in memory. Each side runs with the default
// thread counts (_DefaultThreads) and on one pinned core with one thread (_OneCore). The
// _OneCore_PortableLoops run is ours on one core without the wide vector loops, as on a processor
// without AVX2.

#include "BenchPinning.h"
#include "KernelContext.h"
#include "ZImage.h"
#include "cached/ZImageCached.h"
#include "cached/ZImageCachedVector.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 8192;
constexpr int kHeight = 4096;
constexpr int kLevels = 6;

const ZImage& picture()
{
    static ZImage img = [] {
        ZImage p(kWidth, kHeight, ZImage::RGBA, 8);
        std::mt19937 rng(2024);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = p.line(y);
            for (int x = 0; x < kWidth; ++x, line += 4) {
                const uint32_t r = rng();
                line[0] = uint8_t(r);
                line[1] = uint8_t(r >> 8);
                line[2] = uint8_t(r >> 16);
                line[3] = (x / 512 + y / 512) % 7 == 0 ? 0 : 255;
            }
        }
        return p;
    }();
    return img;
}

// A pool large enough that no block is written out, or a small one that swaps. Every block is
// written once here: the pool hands out its oldest free block first, so the passes of the
// pyramid would otherwise keep meeting pages never touched before for several rounds, and a
// measurement of few iterations would count their first-touch faults.
void preparePool(int poolMB)
{
    ZPoolMemManager* pool = ZPoolMemManager::instance();
    pool->create(poolMB, parallelThreads, poolMB >= 1024 ? 8 : 1);
    for (int i = 0; i < pool->blockCount(); ++i)
        std::memset(pool->block(i)->data, 0, std::size_t(pool->blockSize()));
}

void cachedPyramid(benchmark::State& state, int poolMB)
{
    preparePool(poolMB);
    {
        std::vector<ZImageCached> levels(kLevels + 1);
        levels[0].Allocate(kWidth, kHeight, ZImage::RGBA, 8);
        levels[0].WriteRect(picture(), 0, 0);
        auto pyramid = [&] {
            for (int k = 0; k < kLevels; ++k)
                levels[k].CreateHalf55(levels[k + 1], true, false, false);
            for (int k = kLevels - 1; k >= 0; --k)
                levels[k + 1].CreateDouble55(levels[k], ZImageCached::WriteSubtract, true, false, false);
            for (int k = kLevels - 1; k >= 0; --k)
                levels[k + 1].CreateDouble55(levels[k], ZImageCached::WriteAdd, true, false, false);
        };
        // The first pass touches the pool's memory for the first time.
        pyramid();
        for (auto _ : state)
            pyramid();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    preparePool(16);
}

void BM_CachedPyramid_DefaultThreads(benchmark::State& state) { cachedPyramid(state, int(state.range(0))); }
BENCHMARK(BM_CachedPyramid_DefaultThreads)
    ->Arg(2048)
    ->Arg(96)
    ->ArgName("poolMB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CachedPyramid_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    cachedPyramid(state, 2048);
}
BENCHMARK(BM_CachedPyramid_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CachedPyramid_OneCore_PortableLoops(benchmark::State& state)
{
    bench::OneCore pin;
    const bool wide = zimg::pyramidWideLoops();
    zimg::setPyramidWideLoops(false);
    cachedPyramid(state, 2048);
    zimg::setPyramidWideLoops(wide);
}
BENCHMARK(BM_CachedPyramid_OneCore_PortableLoops)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void openCvPyramid(benchmark::State& state)
{
    cv::Mat base(kHeight, kWidth, CV_8UC4, const_cast<uint8_t*>(picture().data()), picture().bytesPerLine());
    std::vector<cv::Mat> levels(kLevels + 1);
    levels[0] = base.clone();
    cv::Mat up;
    for (int k = 0; k < kLevels; ++k)
        cv::pyrDown(levels[k], levels[k + 1]);
    for (auto _ : state) {
        for (int k = 0; k < kLevels; ++k)
            cv::pyrDown(levels[k], levels[k + 1]);
        for (int k = kLevels - 1; k >= 0; --k) {
            cv::pyrUp(levels[k + 1], up, levels[k].size());
            cv::subtract(levels[k], up, levels[k]);
        }
        for (int k = kLevels - 1; k >= 0; --k) {
            cv::pyrUp(levels[k + 1], up, levels[k].size());
            cv::add(levels[k], up, levels[k]);
        }
        benchmark::DoNotOptimize(levels[0].data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_OpenCvPyramid_DefaultThreads(benchmark::State& state) { openCvPyramid(state); }
BENCHMARK(BM_OpenCvPyramid_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvPyramid_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    openCvPyramid(state);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCvPyramid_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

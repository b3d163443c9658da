// The red/cyan anaglyph of two 8192 x 4096 16-bit RGB cached pictures (the left eye's red
// written into the right eye's picture) beside OpenCV's mixChannels copying channel 0 between
// two matrices of the same size; the pictures fit the memory pool, so no swapping is measured.
// Both report bytes_per_second counted as the destination's pixel bytes.

#include "KernelContext.h"
#include "ZPoolMemManager.h"
#include "cached/ZImageCached.h"
#include "jobs/StereoFrames.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

constexpr int kWidth = 8192;
constexpr int kHeight = 4096;

void paint(ZImageCached& picture, uint16_t seed)
{
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<uint16_t*>(picture.LockLine(y, true));
        for (int x = 0; x < kWidth * 3; ++x)
            line[x] = uint16_t(seed + x * 7 + y * 13);
        picture.UnlockLine(y);
    }
}

void BM_BlendZicLinesAnaglyph(benchmark::State& state)
{
    ZPoolMemManager::instance()->create(512, parallelThreads, 0);
    {
        ZImageCached left(kWidth, kHeight, ZImage::RGB, 16), right(kWidth, kHeight, ZImage::RGB, 16);
        paint(left, 1);
        paint(right, 2);
        for (auto _ : state)
            blendZicLinesAnaglyph<uint16_t>(left, right);
        state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 6);
    }
    ZPoolMemManager::instance()->create(64, parallelThreads, 0);
}
BENCHMARK(BM_BlendZicLinesAnaglyph)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvMixChannels(benchmark::State& state)
{
    cv::Mat left(kHeight, kWidth, CV_16UC3), right(kHeight, kWidth, CV_16UC3);
    cv::randu(left, 0, 65535);
    cv::randu(right, 0, 65535);
    const int fromTo[2] = {0, 0};
    for (auto _ : state) {
        cv::mixChannels(&left, 1, &right, 1, fromTo, 1);
        benchmark::DoNotOptimize(right.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 6);
}
BENCHMARK(BM_OpenCvMixChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

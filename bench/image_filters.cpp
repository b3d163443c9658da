// The grey plane of the feature detectors and the separable Gaussian blur of a float grey
// picture, 8000 x 4000, with the default thread counts and on one pinned core.

#include "BenchPictures.h"
#include "BenchPinning.h"
#include "FloatPlane.h"
#include "ZImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Times two whole-picture operations, toGrey into a FloatPlane and gaussianBlur with 2.0 as its
// parameter, on a noise picture built once and shared. Each has a loop function that prepares its
// input and buffers before the timed iterations, and thin wrappers that run it with or without a
// core pin.
constexpr int kWidth = 8000;
constexpr int kHeight = 4000;

const ZImage& picture()
{
    static const ZImage img = bench::noiseRgb8(kWidth, kHeight, 777);
    return img;
}

// Converted on the first call, which blurLoop makes before its timed loop, so the conversion does
// not count towards the blur.
const ZImage& greyFloat()
{
    static const ZImage img = [] {
        ZImage grey;
        picture().convertTo(grey, ZImage::Grey, 32);
        return grey;
    }();
    return img;
}

void toGreyLoop(benchmark::State& state)
{
    std::vector<float> data(std::size_t(kWidth) * kHeight);
    std::vector<float*> lines(kHeight);
    // The row pointers point into data, so data must not be resized while plane is in use; row 1
    // starts at float 8000.
    for (int y = 0; y < kHeight; ++y)
        lines[std::size_t(y)] = data.data() + std::size_t(y) * kWidth;
    FloatPlane plane{kHeight, kWidth, lines.data()};
    const ZImage& source = picture();
    for (auto _ : state) {
        source.toGrey(plane);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void blurLoop(benchmark::State& state)
{
    ZImage out;
    const ZImage& source = greyFloat();
    for (auto _ : state) {
        source.gaussianBlur(out, 2.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_ToGrey_DefaultThreads(benchmark::State& state) { toGreyLoop(state); }
void BM_ToGrey_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    toGreyLoop(state);
}
void BM_GaussianBlur_DefaultThreads(benchmark::State& state) { blurLoop(state); }
void BM_GaussianBlur_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    blurLoop(state);
}

} // namespace

// Wall time is used because CPU time by default covers the main thread and would leave out work
// done on other threads.
BENCHMARK(BM_ToGrey_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToGrey_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianBlur_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GaussianBlur_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

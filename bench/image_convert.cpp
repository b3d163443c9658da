// Conversion of an 8000 x 4000 8-bit RGB picture into float RGBA, beside OpenCV doing the
// same (scale to 0..1, then add an opaque alpha) on the same pixels.
// Each side runs with the default thread counts (_DefaultThreads) and on one pinned core with
// one thread (_OneCore).

#include "BenchPictures.h"
#include "BenchPinning.h"
#include "ZImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 8000;
constexpr int kHeight = 4000;

const ZImage& picture()
{
    static const ZImage img = bench::noiseRgb8(kWidth, kHeight, 12345);
    return img;
}

void ZImageRgb8ToRgbaFloatLoop(benchmark::State& state)
{
    const ZImage& src = picture();
    ZImage dst;
    for (auto _ : state) {
        src.convertTo(dst, ZImage::RGBA, 32);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
void BM_ZImageRgb8ToRgbaFloat_DefaultThreads(benchmark::State& state) { ZImageRgb8ToRgbaFloatLoop(state); }
BENCHMARK(BM_ZImageRgb8ToRgbaFloat_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZImageRgb8ToRgbaFloat_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    ZImageRgb8ToRgbaFloatLoop(state);
}
BENCHMARK(BM_ZImageRgb8ToRgbaFloat_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void OpenCvRgb8ToRgbaFloatLoop(benchmark::State& state)
{
    const ZImage& src = picture();
    const cv::Mat in(kHeight, kWidth, CV_8UC3, src.data(), src.bytesPerLine());
    cv::Mat scaled, out;
    for (auto _ : state) {
        in.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
        cv::cvtColor(scaled, out, cv::COLOR_RGB2RGBA);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
void BM_OpenCvRgb8ToRgbaFloat_DefaultThreads(benchmark::State& state) { OpenCvRgb8ToRgbaFloatLoop(state); }
BENCHMARK(BM_OpenCvRgb8ToRgbaFloat_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvRgb8ToRgbaFloat_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    OpenCvRgb8ToRgbaFloatLoop(state);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCvRgb8ToRgbaFloat_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

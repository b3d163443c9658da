// Reduction of an 8000 x 4000 8-bit RGB picture to 0.37 of its size (area average), beside
// OpenCV's area resize of the same pixels.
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

// Times the same reduction of one shared noise picture through ZImage and, where OpenCV is built
// in, through cv::resize. Both loops read the same pixels and report their rate in source pixels,
// so their figures compare directly.
constexpr int kWidth = 8000;
constexpr int kHeight = 4000;
// The products round to 2960 and 1480 in double, so the truncation to int loses nothing.
constexpr int kOutWidth = int(kWidth * 0.37);
constexpr int kOutHeight = int(kHeight * 0.37);

const ZImage& picture()
{
    static const ZImage img = bench::noiseRgb8(kWidth, kHeight, 54321);
    return img;
}

void ZImageResize037Loop(benchmark::State& state)
{
    const ZImage& src = picture();
    ZImage dst;
    for (auto _ : state) {
        src.resizeTo(dst, kOutWidth, kOutHeight);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts the 32,000,000 source pixels per iteration, not the output; the 64-bit cast comes
    // first because an int product would overflow from 68 iterations on.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_ZImageResize037_DefaultThreads(benchmark::State& state) { ZImageResize037Loop(state); }
BENCHMARK(BM_ZImageResize037_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZImageResize037_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    ZImageResize037Loop(state);
}
BENCHMARK(BM_ZImageResize037_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void OpenCvResizeArea037Loop(benchmark::State& state)
{
    const ZImage& src = picture();
    // Wraps the ZImage pixels without copying them, with the row stride passed on explicitly; src
    // must outlive this header, which the static picture does.
    const cv::Mat in(kHeight, kWidth, CV_8UC3, src.data(), src.bytesPerLine());
    cv::Mat out;
    for (auto _ : state) {
        // The zero scale factors make OpenCV derive them from the given output size. From the
        // second pass on, out already has that size and type and is not allocated again.
        cv::resize(in, out, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_OpenCvResizeArea037_DefaultThreads(benchmark::State& state) { OpenCvResizeArea037Loop(state); }
BENCHMARK(BM_OpenCvResizeArea037_DefaultThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvResizeArea037_OneCore(benchmark::State& state)
{
    bench::OneCore pin;
    // OpenCV's thread count is a global setting, so it is saved here and put back after the loop;
    // otherwise later benchmarks would also run on one thread.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    OpenCvResizeArea037Loop(state);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCvResizeArea037_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

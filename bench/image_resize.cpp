// Reduction of an 8000 x 4000 8-bit RGB picture to 0.37 of its size (area average), beside
// OpenCV's area resize of the same pixels.

#include "BenchPictures.h"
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
constexpr int kOutWidth = int(kWidth * 0.37);
constexpr int kOutHeight = int(kHeight * 0.37);

const ZImage& picture()
{
    static const ZImage img = bench::noiseRgb8(kWidth, kHeight, 54321);
    return img;
}

void BM_ZImageResize037(benchmark::State& state)
{
    const ZImage& src = picture();
    ZImage dst;
    for (auto _ : state) {
        src.resizeTo(dst, kOutWidth, kOutHeight);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ZImageResize037)->Unit(benchmark::kMillisecond);

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvResizeArea037(benchmark::State& state)
{
    const ZImage& src = picture();
    const cv::Mat in(kHeight, kWidth, CV_8UC3, src.data(), src.bytesPerLine());
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(in, out, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvResizeArea037)->Unit(benchmark::kMillisecond);
#endif

} // namespace

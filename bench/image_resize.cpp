// Reduction of an 8000 x 4000 8-bit RGB picture to 0.37 of its size (area average), beside
// OpenCV's area resize of the same pixels.

#include "ZImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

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
    static ZImage img = [] {
        ZImage p(kWidth, kHeight, ZImage::RGB, 8);
        std::mt19937 rng(54321);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* line = p.line(y);
            for (int i = 0; i < kWidth * 3; ++i)
                line[i] = uint8_t(rng() >> 24);
        }
        return p;
    }();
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

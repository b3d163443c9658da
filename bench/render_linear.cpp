// Linear blending of six 1024 x 1024 RGBA8 pieces with weight maps into a 4096 x 2048 output
// through cached pictures, beside OpenCV's feather blender on the same pieces held in memory
// (which derives its weights from the coverage masks itself), at the same thread count.

#include "BenchPieces.h"
#include "KernelContext.h"
#include "ZICRenderLinear.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#endif

namespace {

constexpr int kSide = 1024;

void BM_ZICRenderLinear(benchmark::State& state)
{
    parallelThreads = int(state.range(1));
    ZPoolMemManager::instance()->create(int(state.range(0)), parallelThreads, 1);
    {
        const bench::PieceSet& set = bench::pieceSet(kSide);
        bench::CachedPieces pieces(set);
        ZImageCached output(set.outputWidth, set.outputHeight, ZImage::RGBA, 8);
        for (auto _ : state) {
            ZICRenderLinear blender(&pieces.list, &output, nullptr, nullptr);
            blender.run();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * set.outputWidth * set.outputHeight);
    }
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
}
BENCHMARK(BM_ZICRenderLinear)
    ->Args({1024, 1})
    ->Args({1024, 8})
    ->Args({48, 8})
    ->ArgNames({"poolMB", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef ZEVRA_BENCH_OPENCV
void BM_OpenCvFeatherBlender(benchmark::State& state)
{
    cv::setNumThreads(int(state.range(0)));
    const bench::PieceSet& set = bench::pieceSet(kSide);
    // The feather blender does not wrap: a piece over the right edge is fed in two parts.
    struct Part
    {
        cv::Mat colour, mask;
        cv::Point corner;
    };
    std::vector<Part> parts;
    for (std::size_t k = 0; k < set.colours.size(); ++k) {
        const ZImage& c = set.colours[k];
        cv::Mat rgba(c.height(), c.width(), CV_8UC4, const_cast<uint8_t*>(c.data()), c.bytesPerLine());
        cv::Mat bgr, alpha;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        cv::extractChannel(rgba, alpha, 3);
        cv::Mat mask = alpha > 0;
        cv::Mat colour16;
        bgr.convertTo(colour16, CV_16SC3);
        const int first = std::min(c.width(), set.outputWidth - set.xs[k]);
        parts.push_back({colour16.colRange(0, first), mask.colRange(0, first), cv::Point(set.xs[k], set.ys[k])});
        if (first < c.width())
            parts.push_back({colour16.colRange(first, c.width()), mask.colRange(first, c.width()),
                             cv::Point(0, set.ys[k])});
    }
    for (auto _ : state) {
        cv::detail::FeatherBlender blender(0.02f);
        blender.prepare(cv::Rect(0, 0, set.outputWidth, set.outputHeight));
        for (const Part& p : parts)
            blender.feed(p.colour, p.mask, p.corner);
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * set.outputWidth * set.outputHeight);
}
BENCHMARK(BM_OpenCvFeatherBlender)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

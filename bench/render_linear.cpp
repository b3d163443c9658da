// Linear blending of six 1024 x 1024 RGBA8 pieces with weight maps into a 4096 x 2048 output
// through cached pictures, beside OpenCV's feather blender on the same pieces held in memory
// (which derives its weights from the coverage masks itself), at the same thread count.

#include "BenchPieces.h"
#include "KernelContext.h"
#include "blend/ZICRenderLinear.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#ifdef ZEVRA_BENCH_OPENCV
#include "BenchOpenCvPieces.h"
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
    const std::vector<bench::OpenCvPart> parts = bench::openCvParts(set, true);
    for (auto _ : state) {
        cv::detail::FeatherBlender blender(0.02f);
        const cv::Mat result = bench::blendOpenCvParts(blender, parts, set);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * set.outputWidth * set.outputHeight);
}
BENCHMARK(BM_OpenCvFeatherBlender)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

// Normalisation of the weight maps of six overlapping 1024 x 1024 pieces over a 4096 x 2048
// output, beside a plain std::transform that rescales the same bytes once (the floor of any
// pass over them).

#include "BenchPieces.h"
#include "KernelContext.h"
#include "blend/ZICWeightMaps.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kSide = 1024;

void BM_NormalizeWeights(benchmark::State& state)
{
    parallelThreads = int(state.range(0));
    ZPoolMemManager::instance()->create(512, parallelThreads, 1);
    {
        const bench::PieceSet& set = bench::pieceSet(kSide);
        bench::CachedPieces pieces(set);
        for (auto _ : state)
            NormalizeWeights(pieces.list, set.outputWidth, set.outputHeight);
        state.SetItemsProcessed(int64_t(state.iterations()) * 6 * kSide * kSide);
    }
    ZPoolMemManager::instance()->create(16, parallelThreads, 1);
}
BENCHMARK(BM_NormalizeWeights)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTransformOfTheWeights(benchmark::State& state)
{
    const bench::PieceSet& set = bench::pieceSet(kSide);
    std::vector<std::vector<uint8_t>> maps;
    for (const ZImage& w : set.weights)
        maps.emplace_back(w.data(), w.data() + std::size_t(w.bytesPerLine()) * w.height());
    for (auto _ : state) {
        for (auto& m : maps)
            std::transform(m.begin(), m.end(), m.begin(),
                           [](uint8_t v) { return uint8_t((double(v) + 1e-10) / 510.0 * 255.0 + 0.5); });
        benchmark::DoNotOptimize(maps[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6 * kSide * kSide);
}
BENCHMARK(BM_PlainTransformOfTheWeights)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

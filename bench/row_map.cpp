// The row map of a remap pass alone (ZRemaper::mapRows, one thread): the source points of a
// 2000 x 1500 destination for a 4000 x 4000 equirectangular source, in batches of 16 rows with
// the lattice row carried from batch to batch, as the pass maps them. Argument: 0 for a
// rectilinear view (yaw 30, pitch 10, fields of view 90 x 70), 1 for a rotated panorama
// (pitch 30, roll 10: poles and the wrap seam inside the picture).

#include "render/ZRemaper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr int kSourceWidth = 4000;
constexpr int kSourceHeight = 4000;
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;
constexpr int kBatchRows = 16;

void BM_RowMap(benchmark::State& state)
{
    const PlanFromEquiRemaper plan(30, 10, 90, 70);
    const EquiFromEquiRemaper rotated(30, 10);
    const ZRemaper& map = state.range(0) == 0 ? static_cast<const ZRemaper&>(plan) : rotated;
    std::vector<double> sx(std::size_t(kWidth) * kBatchRows), sy(sx.size());
    const double dxNorm = kWidth - 1, dyNorm = kHeight - 1;
    for (auto _ : state) {
        ZRemaper::RowMapCarry carry;
        for (int y0 = 0; y0 < kHeight; y0 += kBatchRows) {
            const int y1 = std::min(y0 + kBatchRows, kHeight);
            map.mapRows(y0, y1, 0, kHeight, 0, kWidth, kWidth, dxNorm, dyNorm, kSourceWidth, kSourceHeight,
                        sx.data(), sy.data(), std::size_t(kWidth), &carry);
            benchmark::DoNotOptimize(sx.data());
            benchmark::DoNotOptimize(sy.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_RowMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

// The last per-pixel passes of the final render beside memcpy of the same bytes: the seam
// weight multiply over a 20000 x 10000 grey 8-bit panorama, and an opaque-to-half-transparent
// patch pasted over a 20000 x 2500 RGBA8 band (a quarter of the panorama's rows, to keep the
// benchmark's memory at a size a shared machine can spare).

#include "KernelContext.h"
#include "render/RenderFinalZic.h"
#include "document/PanoDef.h"
#include "cached/ZImageCached.h"
#include "ZPoolMemManager.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kW = 20000;
constexpr int kH = 10000;
constexpr int kBand = 2500;

void fill(ZImageCached& image, uint8_t seed)
{
    const int bytes = image.width * image.bytesPerPixel;
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = image.LockLine(y, true);
        for (int i = 0; i < bytes; ++i)
            row[i] = uint8_t(seed + i * 7 + y);
        image.UnlockLine(y);
    }
}

void BM_WeightMultiply(benchmark::State& state)
{
    parallelThreads = int(state.range(0));
    ZPoolMemManager::instance()->create(1024, 8, 1);
    {
        ZImageCached weight(kW, kH, ZImage::Grey, 8), factor(kW, kH, ZImage::Grey, 8);
        fill(weight, 3);
        fill(factor, 200);
        for (auto _ : state)
            RenderFinalZic::multiplyWeights(&weight, &factor, QStringLiteral("RenderFinalCut"));
        state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH);
    }
    ZPoolMemManager::instance()->create(16, 8, 1);
}
BENCHMARK(BM_WeightMultiply)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Patches(benchmark::State& state)
{
    parallelThreads = int(state.range(0));
    ZPoolMemManager::instance()->create(1024, 8, 1);
    {
        PanoDef pano(0);
        RenderFinalZic render(&pano);
        RenderBuffers patch;
        patch.colourImage = new ZImageCached(kW, kBand, ZImage::RGBA, 8);
        fill(*patch.colourImage, 11);
        ZImageCached output(kW, kBand, ZImage::RGBA, 8);
        fill(output, 90);
        render.patchPieces.append(&patch);
        for (auto _ : state)
            render.RenderFinalPatches(&output);
        state.SetBytesProcessed(int64_t(state.iterations()) * kW * kBand * 4);
        render.patchPieces.clear();
        patch.release();
    }
    ZPoolMemManager::instance()->create(16, 8, 1);
}
BENCHMARK(BM_Patches)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheSameBytes(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0));
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)
    ->Arg(int64_t(kW) * kH)
    ->Arg(int64_t(kW) * kBand * 4)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// Sampling and colour of the final-render warper on an 8-bit RGB picture (a 1440 x 1440 camera
// frame) into a 3840 x 1920 8-bit piece through a cheap affine map, so that the bicubic sample,
// the colour model and levels look-ups and the write dominate: the exact look-ups of still
// pictures (tabulated 0) against the composed table of video frames (tabulated 1), with the
// model (model 1) or the levels alone (model 0). The same thread count every run (at most 8, or
// ZEVRA_BENCH_THREADS).

#include "BenchPictures.h"
#include "WarperBench.h"
#include "KernelContext.h"
#include "ZLut.h"
#include "ZPoolMemManager.h"
#include "cached/ZImageCached.h"
#include "render/WarperPipeline.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 1440;
constexpr int kW = 3840, kH = 1920;


// A gamma-like model and gently bent levels, as a colour-equalised video project has them.
class Table : public ZLut
{
public:
    Table(int n, float gamma, float scale) : ZLut(n)
    {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < n; ++i)
                table[c][i] = scale * std::pow(float(i) / float(n - 1), gamma + 0.05f * float(c));
    }
    void PrepareLut() override {}
};

// The output plane over the picture, slightly turned, a little larger than the picture.
class AffineWarper : public WarperPipeline<uint8_t, uint8_t>
{
public:
    using WarperPipeline<uint8_t, uint8_t>::WarperPipeline;
    bool mapToSource(double X, double Y, float& sx, float& sy) const override
    {
        sx = float(X * (kSide / double(kW)) * 1.02 + Y * 0.03 - 20.0);
        sy = float(Y * (kSide / double(kH)) * 1.02 - X * 0.01 + 5.0);
        return true;
    }
    void pixelGain(float* g, float, float, float) const override { g[0] = g[1] = g[2] = 1.0f; }
};

void BM_SampleAndColour8(benchmark::State& state)
{
    bench::setUpWarper();
    static const ZImage picture = bench::noiseRgb8(kSide, kSide, 3);
    static const Table model(256, 1.0f / 2.2f, 1.0f);
    static const Table levels(1024, 0.95f, 1.02f);
    WarperSettings s;
    warperInstanceScales(8, 8, s.sampleScale, s.outputMax);
    s.interpolation = 2;
    s.colourEqualisation = state.range(1) != 0;
    s.colourModel = &model;
    s.levels = &levels;
    s.tabulatedColour = state.range(0) != 0;
    s.width = kW;
    s.height = kH;
    ZImageCached colour(kW, kH, ZImage::RGBA, 8);
    AffineWarper warper(picture, s);
    if (s.tabulatedColour && warper.colourStage != &WarperPipeline<uint8_t, uint8_t>::colourTabulated) {
        state.SkipWithError("the colour table was not kept");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(warper.run({&colour, nullptr, nullptr, 0, 0}));
    state.counters["threads"] = bench::warperThreads();
    state.counters["Mpix"] = benchmark::Counter(double(kW) * kH * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SampleAndColour8)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"tabulated", "model"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

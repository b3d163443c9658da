// Sampling and colour of the final-render warper on an 8-bit RGB picture (a 1440 x 1440 camera
// frame) into a 3840 x 1920 8-bit piece through a cheap affine map, so that the bicubic sample,
// the colour model and levels look-ups and the write dominate: the exact look-ups of still
// pictures (tabulated 0) against the composed table of video frames (tabulated 1), with the
// model (model 1) or the levels alone (model 0). The same thread count every run (at most 8, or
// ZEVRA_BENCH_THREADS). The same with the positions a row at a time, the float kernel against the
// fixed-point one of video frames.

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

// The same map a row at a time (the row loop of video frames).
class AffineRowWarper : public AffineWarper
{
public:
    using AffineWarper::AffineWarper;
    bool mapRow(int y, float* sx, float* sy, std::vector<int>& runs) const override
    {
        for (int x = 0; x < kW; ++x)
            mapToSource(double(x), double(y), sx[x], sy[x]);
        runs.assign({0, kW});
        return true;
    }
};

// The bicubic sample of video frames through the row loop with the composed colour table: the
// float kernel (fixed 0) against the fixed-point one in its portable form and with SSE4.1 and
// AVX2 (variant; a variant the processor lacks runs the best it has).
void BM_SampleFixedPoint8(benchmark::State& state)
{
    bench::setUpWarper();
    static const ZImage picture = bench::noiseRgb8(kSide, kSide, 3);
    static const Table levels(1024, 0.95f, 1.02f);
    WarperSettings s;
    warperInstanceScales(8, 8, s.sampleScale, s.outputMax);
    s.interpolation = 2;
    s.levels = &levels;
    s.tabulatedColour = true;
    s.fixedPointSampling = state.range(0) != 0;
    s.fixedPointVariant = int(state.range(1));
    s.width = kW;
    s.height = kH;
    ZImageCached colour(kW, kH, ZImage::RGBA, 8);
    AffineRowWarper warper(picture, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(warper.run({&colour, nullptr, nullptr, 0, 0}));
    state.counters["threads"] = bench::warperThreads();
    state.counters["Mpix"] = benchmark::Counter(double(kW) * kH * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SampleFixedPoint8)
    ->Args({0, -1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->ArgNames({"fixed", "variant"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

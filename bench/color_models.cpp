// The colour objects of the warper's inner loop: per-pixel gain, linearisation and the level
// transform of a picture's colour model (10^7 calls per iteration), and the table rebuilds of
// the colour model and the levels histogram.

#include "colour/ColorHistogram.h"
#include "colour/ColorTrf.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int Calls = 10000000;

ColorTrf fullModel()
{
    ColorTrf t;
    t.setType(31);
    t.dT = 1.3f;
    t.oeG = 0.2f;
    t.oeR = -0.05f;
    t.oeB = 0.04f;
    t.wbR = 1.1f;
    t.wbB = 0.95f;
    t.v2 = -0.2f;
    t.v4 = 0.02f;
    t.v6 = -0.003f;
    t.gradX = 0.1f;
    t.gradY = -0.05f;
    t.redX = 0.02f;
    t.blueY = -0.01f;
    t.gain = 1.2f;
    return t;
}

void BM_PixelGain(benchmark::State& state)
{
    const ColorTrf t = fullModel();
    float out[3];
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < Calls; ++i) {
            // i walks a 1024 x 1024 grid: the low ten bits give the column, the next ten the row
            // (>> binds tighter than &), both mapped to -0.5 up to just below 0.5. For i = 1536
            // the column is 512 and x is 0, the row is 1 and y is about -0.499.
            const float x = float(i & 1023) * (1.0f / 1024) - 0.5f;
            const float y = float(i >> 10 & 1023) * (1.0f / 1024) - 0.5f;
            t.pixelGain(out, x, y, x * x + y * y);
            // Summing all three channels makes each call's result count, so the compiler cannot
            // drop the calls.
            sum += out[0] + out[1] + out[2];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(BM_PixelGain)->Unit(benchmark::kMillisecond);

// Op is a template argument, so the member to call is known at compile time in each instantiation
// and the loop need not go through a run-time pointer.
template <void (ColorTrf::*Op)(float&, float&, float&) const>
void runTransform(benchmark::State& state, int version)
{
    ColorTrf t = fullModel();
    t.version = version;
    for (auto _ : state) {
        float sum = 0.0f;
        for (int i = 0; i < Calls; ++i) {
            // The colour is set afresh for each call because Op writes its result over its
            // arguments. The ramp repeats every 4096 calls; i = 2048 gives 0.5, 0.45, 0.4.
            float r = float(i & 4095) * (1.0f / 4096);
            float g = r * 0.9f;
            float b = r * 0.8f;
            (t.*Op)(r, g, b);
            sum += r + g + b;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}

void BM_ToLinear(benchmark::State& state)
{
    runTransform<&ColorTrf::toLinear>(state, int(state.range(0)));
}
BENCHMARK(BM_ToLinear)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LevelTransform(benchmark::State& state)
{
    runTransform<&ColorTrf::levelTransform>(state, int(state.range(0)));
}
BENCHMARK(BM_LevelTransform)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ColorTrfPrepareLut(benchmark::State& state)
{
    ColorTrf t = fullModel();
    t.lutMode = 1;
    for (auto _ : state) {
        t.PrepareLut();
        // Reading one entry keeps the rebuilt table in use. The model is set up before the loop,
        // so only the rebuild is timed.
        benchmark::DoNotOptimize(t.table[0][200]);
    }
}
BENCHMARK(BM_ColorTrfPrepareLut);

void BM_ColorHistogramPrepareLut(benchmark::State& state)
{
    ColorHistogram h;
    h.setLevels(0.02f, 0.95f, 1.1f);
    h.setRedLevels(0.05f, 0.9f, 1.4f);
    h.setGreenLevels(0.0f, 1.0f, 0.8f);
    h.setBlueLevels(0.1f, 0.97f, 1.2f);
    for (auto _ : state) {
        h.PrepareLut();
        benchmark::DoNotOptimize(h.table[2][500]);
    }
}
BENCHMARK(BM_ColorHistogramPrepareLut);

} // namespace

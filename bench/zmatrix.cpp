// 3x3 products: ZMatrix against Eigen on the same inputs.
#include "ZMatrix.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <random>

namespace {

// Holds one pair of random 3x3 matrices in three forms: ZMatrix, fixed-size Eigen and dynamic
// Eigen. The benchmarks below share a single const instance, so their timings compare equal
// numbers and differ only in the matrix type.
struct Inputs {
    ZMatrix a, b;
    Eigen::Matrix3d ea, eb;
    Eigen::MatrixXd da, db;

    Inputs()
        : a(3, 3), b(3, 3)
    {
        // The constant seed gives the same values on every run, which keeps timings comparable
        // between runs.
        std::mt19937 generator(12345);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        for (int k = 0; k < 9; ++k) {
            a.item(k) = value(generator);
            b.item(k) = value(generator);
        }
        // Copying by row and column rather than by flat index keeps the Eigen matrices equal to a
        // and b whatever storage order item(k) follows.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) {
                ea(r, c) = a.at(r, c);
                eb(r, c) = b.at(r, c);
            }
        da = ea;
        db = eb;
    }
};

const Inputs &inputs()
{
    // Built on the first call. Each benchmark calls this before its timed loop, so construction is
    // never measured.
    static const Inputs in;
    return in;
}

void BM_ZMatrixProduct3x3(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        ZMatrix c = in.a * in.b;
        // Together with the clobber below, this makes the result count as used; otherwise the
        // compiler could drop the product.
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZMatrixProduct3x3);

void BM_ZMatrixProductChain3x3(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        // Evaluated left to right as (a * b) * a, so the intermediate product is part of the
        // measured time.
        ZMatrix c = in.a * in.b * in.a;
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZMatrixProductChain3x3);

void BM_EigenFixedProduct3x3(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        // Naming the matrix type forces evaluation here; with auto, c would be an unevaluated
        // Eigen expression.
        Eigen::Matrix3d c = in.ea * in.eb;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EigenFixedProduct3x3);

void BM_EigenFixedProductChain3x3(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        Eigen::Matrix3d c = in.ea * in.eb * in.ea;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EigenFixedProductChain3x3);

// Heap-allocated dynamic matrices, the closest Eigen counterpart of ZMatrix.
void BM_EigenDynamicProduct3x3(benchmark::State &state)
{
    const Inputs &in = inputs();
    for (auto _ : state) {
        // The result is constructed inside the loop, so its heap allocation and release are timed
        // too.
        Eigen::MatrixXd c = in.da * in.db;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EigenDynamicProduct3x3);

} // namespace

// The one-based Golub-Reinsch SVD and its ZMatrix form against Eigen's JacobiSVD and BDCSVD,
// all on the same random matrices (thin factors).

#include "ZMatrix.h"
#include "ZOneBasedArray.h"
#include "ZSvd.h"

#include <Eigen/SVD>
#include <benchmark/benchmark.h>

#include <random>

namespace {

// The seed is fixed, so each benchmark gets the same matrix for a given shape.
Eigen::MatrixXd input(int rows, int cols)
{
    std::mt19937 generator(12345u);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Eigen::MatrixXd a(rows, cols);
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            a(r, c) = uniform(generator);
    return a;
}

void shapes(benchmark::internal::Benchmark* b)
{
    // Each pair is rows, then columns, and no shape has fewer rows than columns.
    b->Args({3, 3})->Args({9, 9})->Args({100, 9})->Args({30, 30})->Args({100, 100})->Args({400, 50});
}

void OneBasedDouble(benchmark::State& state)
{
    const int m = int(state.range(0));
    const int n = int(state.range(1));
    const Eigen::MatrixXd a = input(m, n);
    // The bounds passed here are the first and last valid index, so the arrays run from 1 to m and
    // 1 to n. v is square in the number of columns, and w has one singular value per column.
    double** work = dmatrix(1, m, 1, n);
    double** v = dmatrix(1, n, 1, n);
    double* w = dvector(1, n);
    for (auto _ : state) {
        // work is filled again before every call, so each pass decomposes the same input whatever
        // the last one left there. This copy is part of the measured time.
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= n; ++j)
                work[i][j] = a(i - 1, j - 1);
        benchmark::DoNotOptimize(svdDecompose(work, m, n, w, v));
        // DoNotOptimize covers only the returned value; this makes the compiler treat the results
        // written through the pointers as used.
        benchmark::ClobberMemory();
    }
    // The release calls take the same bounds as the allocations.
    release_dvector(w, 1, n);
    release_dmatrix(v, 1, n, 1, n);
    release_dmatrix(work, 1, m, 1, n);
}
BENCHMARK(OneBasedDouble)->Apply(shapes);

void OneBasedFloat(benchmark::State& state)
{
    const int m = int(state.range(0));
    const int n = int(state.range(1));
    const Eigen::MatrixXd a = input(m, n);
    float** work = matrix(1, m, 1, n);
    float** v = matrix(1, n, 1, n);
    float* w = vector(1, n);
    for (auto _ : state) {
        // The same input is rounded to float, and the float pointers select the float form of
        // svdDecompose.
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= n; ++j)
                work[i][j] = float(a(i - 1, j - 1));
        benchmark::DoNotOptimize(svdDecompose(work, m, n, w, v));
        benchmark::ClobberMemory();
    }
    release_vector(w, 1, n);
    release_matrix(v, 1, n, 1, n);
    release_matrix(work, 1, m, 1, n);
}
BENCHMARK(OneBasedFloat)->Apply(shapes);

void ZMatrixSvd(benchmark::State& state)
{
    const int m = int(state.range(0));
    const int n = int(state.range(1));
    const Eigen::MatrixXd a = input(m, n);
    ZMatrix A(m, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r)
            A.at(r, c) = a(r, c);
    // The outputs are declared outside the loop, so later passes hand in matrices that already
    // hold a result. A is filled once and, unlike work above, is not restored between passes.
    ZMatrix U, W, V;
    for (auto _ : state) {
        A.svd(U, W, V);
        benchmark::DoNotOptimize(W.data);
    }
}
BENCHMARK(ZMatrixSvd)->Apply(shapes);

void ZMatrixSvdSorted(benchmark::State& state)
{
    const int m = int(state.range(0));
    const int n = int(state.range(1));
    const Eigen::MatrixXd a = input(m, n);
    ZMatrix A(m, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < m; ++r)
            A.at(r, c) = a(r, c);
    ZMatrix U, W, V;
    for (auto _ : state) {
        // The set-up matches ZMatrixSvd, so the two timings can be compared directly.
        A.svdSorted(U, W, V);
        benchmark::DoNotOptimize(W.data);
    }
}
BENCHMARK(ZMatrixSvdSorted)->Apply(shapes);

void EigenJacobi(benchmark::State& state)
{
    const Eigen::MatrixXd a = input(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        // The constructor does the whole decomposition, allocation included. With thin factors, a
        // 400 x 50 input gets a U of 400 x 50 instead of 400 x 400.
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
BENCHMARK(EigenJacobi)->Apply(shapes);

void EigenBdc(benchmark::State& state)
{
    const Eigen::MatrixXd a = input(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        // By default BDCSVD hands matrices with fewer than 16 columns to JacobiSVD, so the shapes
        // with 3 and 9 columns should time close to EigenJacobi.
        Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
BENCHMARK(EigenBdc)->Apply(shapes);

} // namespace

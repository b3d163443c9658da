// The direct solve of a damped bundle-adjustment normal matrix against Eigen's SimplicialLDLT
// on the same matrix. Cameras sit on a ring, each overlapping its nearest neighbours and a few
// random others; every overlap contributes point matches whose residuals touch the parameters
// of both cameras. Both solvers factorise afresh on every iteration, as each solve does.

#include "ZSparseMapMatrix.h"
#include "ZSparseMatrix.h"
#include "platform/linalg/ZLinalgSparse.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int kParametersPerCamera = 7;
constexpr int kMatchesPerOverlap = 12;
// Added to the diagonal, this keeps the matrix positive definite even where the Jacobian leaves
// some direction undetermined.
constexpr double kDamping = 1e-3;

// Upper triangle of transpose(J) J + kDamping I for `cameras` cameras.
void normalMatrix(int cameras, ZSparseMatrix &upper)
{
    // With a fixed seed, both benchmarks build the same matrix for the same number of cameras.
    std::mt19937 generator(4242u);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> anyCamera(0, cameras - 1);
    // The set stores an identical pair once and is walked in sorted order, so the rows come out in
    // a repeatable order.
    std::set<std::pair<int, int>> overlaps;
    for (int c = 0; c < cameras; ++c) {
        for (int step = 1; step <= 3; ++step)
            overlaps.insert({c, (c + step) % cameras});
        const int other = anyCamera(generator);
        // A camera paired with itself would write the same seven columns twice in a row.
        if (other != c)
            overlaps.insert({std::min(c, other), std::max(c, other)});
    }

    ZSparseMapMatrix jacobian;
    int row = 0;
    // Each match gives two rows, so an overlap adds 24. A row has 14 entries, seven in each
    // camera's block of columns; camera 3, for instance, owns columns 21 to 27.
    for (const auto &overlap : overlaps)
        for (int m = 0; m < 2 * kMatchesPerOverlap; ++m, ++row)
            for (int camera : {overlap.first, overlap.second})
                for (int p = 0; p < kParametersPerCamera; ++p)
                    jacobian(row, camera * kParametersPerCamera + p) = value(generator);
    jacobian.cols = cameras * kParametersPerCamera;

    ZSparseMatrix j, normal;
    ZSparseMatrix::fromMapMatrix(jacobian, j);
    normal.gram(j);
    normal.addDiagonal(kDamping);

    // Row starts and column numbers count from 1, while i counts from 0. If the first row keeps
    // three entries, starts begins 1, 4, and those entries sit at values[0] to values[2]; hence
    // the p - 1 when reading.
    std::vector<int> starts{1}, columns;
    std::vector<double> values;
    for (int i = 0; i < normal.rows; ++i) {
        for (int p = normal.rowStarts[i]; p < normal.rowStarts[i + 1]; ++p)
            if (normal.columns[p - 1] - 1 >= i) {
                columns.push_back(normal.columns[p - 1]);
                values.push_back(normal.values[p - 1]);
            }
        starts.push_back(int(values.size()) + 1);
    }
    upper.rows = upper.cols = normal.rows;
    upper.symmetric = 1;
    upper.rowStartCount = normal.rows + 1;
    upper.nonZeros = int(values.size());
    // The three pointers are overwritten without freeing what they held, so the caller must pass a
    // newly made matrix, as both benchmarks do.
    upper.rowStarts = zlinalg::alignedArray<int>(starts.size());
    upper.columns = zlinalg::alignedArray<int>(columns.size());
    upper.values = zlinalg::alignedArray<double>(values.size());
    std::copy(starts.begin(), starts.end(), upper.rowStarts);
    std::copy(columns.begin(), columns.end(), upper.columns);
    std::copy(values.begin(), values.end(), upper.values);
}

// The fixed seed gives both solvers the same right-hand side for the same n.
std::vector<double> rightHandSide(int n)
{
    std::mt19937 generator(99u);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double &e : b)
        e = value(generator);
    return b;
}

void cameraCounts(benchmark::internal::Benchmark *b)
{
    b->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
}

void SparseSolve(benchmark::State &state)
{
    ZSparseMatrix a;
    normalMatrix(int(state.range(0)), a);
    const std::vector<double> b = rightHandSide(a.rows);
    std::vector<double> x(b.size());
    for (auto _ : state) {
        a.solve(b.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    // Seven unknowns per camera make 700, 2100 and 4200 for the three sizes. The entries counted
    // are those of the upper triangle alone.
    state.counters["unknowns"] = a.rows;
    state.counters["entries"] = a.nonZeros;
}
BENCHMARK(SparseSolve)->Apply(cameraCounts);

void EigenSimplicialLDLT(benchmark::State &state)
{
    ZSparseMatrix a;
    normalMatrix(int(state.range(0)), a);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(std::size_t(a.nonZeros));
    for (int i = 0; i < a.rows; ++i)
        for (int p = a.rowStarts[i]; p < a.rowStarts[i + 1]; ++p)
            triplets.emplace_back(i, a.columns[p - 1] - 1, a.values[p - 1]);
    Eigen::SparseMatrix<double> upper(a.rows, a.cols);
    upper.setFromTriplets(triplets.begin(), triplets.end());
    const std::vector<double> b = rightHandSide(a.rows);
    // The map reads b in place, so b has to outlive the loop.
    const Eigen::Map<const Eigen::VectorXd> bv(b.data(), a.rows);
    Eigen::VectorXd x;
    for (auto _ : state) {
        // Building the solver inside the loop makes compute repeat the ordering and symbolic
        // analysis as well as the numeric factorisation. Eigen::Upper tells it to read only the
        // triangle that was filled.
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Upper> solver;
        solver.compute(upper);
        x = solver.solve(bv);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["unknowns"] = a.rows;
}
BENCHMARK(EigenSimplicialLDLT)->Apply(cameraCounts);

} // namespace

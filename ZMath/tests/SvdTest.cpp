/*
 * Tests the singular value decomposition through two interfaces: the four ZMatrix member forms
 * (thin or full, sorted or unsorted) and svdDecompose on one-based arrays. A test factors a small
 * matrix, then judges the result by shape, by how far the factor columns are from orthonormal, and
 * by how closely U * W * V-transposed reproduces the input. The helpers reduce each of these to
 * one worst-case number, which is compared with exactly 0 where the result must be exact and with
 * a tolerance elsewhere. Later tests add fixed-seed random shapes, NaN input and zeros inside the
 * bidiagonal form.
 */
#include "ZMatrix.h"
#include "ZOneBasedArray.h"
#include "ZSvd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The values are read row by row, so in a 3 x 2 matrix values[3] lands at row 1, column 1. The
// list must hold at least rows * cols numbers, because the index is not checked.
ZMatrix fromRows(int rows, int cols, const std::vector<double>& values)
{
    ZMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at(r, c) = values[std::size_t(r * cols + c)];
    return m;
}

// Walks the elements by linear index, so the storage order does not matter. A matrix without
// elements gives 0.
double maxAbs(const ZMatrix& m)
{
    double best = 0.0;
    for (int k = 0; k < m.rows * m.cols; ++k)
        best = std::max(best, std::fabs(m.item(k)));
    return best;
}

// A result of exactly 0.0 means that all elements compare equal, with -0.0 counting as 0.0. The
// shape checks record a failure but do not stop the function, and the loop takes its length from
// the first matrix.
double maxAbsDifference(const ZMatrix& a, const ZMatrix& b)
{
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    double best = 0.0;
    for (int k = 0; k < a.rows * a.cols; ++k)
        best = std::max(best, std::fabs(a.item(k) - b.item(k)));
    return best;
}

// The name goes into the failure text, since the U, W and V checks of one call would otherwise
// look alike.
void expectShape(const ZMatrix& m, int rows, int cols, const char* name)
{
    EXPECT_EQ(m.rows, rows) << name;
    EXPECT_EQ(m.cols, cols) << name;
}

// Largest deviation of the Gram matrix of the first `columns` columns from the identity.
double orthogonalityError(const ZMatrix& q, int columns)
{
    double worst = 0.0;
    // The pairs with i == j test for unit length and the others for right angles. Passing fewer
    // columns than the matrix has restricts the check to the leading ones.
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < columns; ++j) {
            double dot = 0.0;
            for (int r = 0; r < q.rows; ++r)
                dot += q.at(r, i) * q.at(r, j);
            worst = std::max(worst, std::fabs(dot - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

// Takes V itself and transposes it here. The column count of W must match that of V, and the
// column count of U the rows of W, so zero rows added by a full form have to be cut off with
// copyBlock first.
ZMatrix product(const ZMatrix& U, const ZMatrix& W, const ZMatrix& V)
{
    return U * W * ZMatrix::transposed(V);
}

// Off-diagonal entries must be exact zeros that were written as such, not small remainders of the
// iteration.
void expectDiagonalOnly(const ZMatrix& W)
{
    for (int r = 0; r < W.rows; ++r) {
        for (int c = 0; c < W.cols; ++c) {
            if (r != c) {
                EXPECT_EQ(W.at(r, c), 0.0) << r << "," << c;
            }
        }
    }
}

} // namespace

TEST(SvdEdgeCases, OneByOneSigns)
{
    // W may not be negative, so the sign of the input has to sit in U or V. For -4 the product is
    // -1 * 4 * 1, for 2.5 it is -1 * 2.5 * -1, and zero gets positive unit factors.
    struct Case { double a, u, w, v; };
    const Case cases[] = {{2.5, -1.0, 2.5, -1.0}, {-4.0, -1.0, 4.0, 1.0}, {0.0, 1.0, 0.0, 1.0}};
    for (const Case& c : cases) {
        ZMatrix U, W, V;
        fromRows(1, 1, {c.a}).svd(U, W, V);
        EXPECT_EQ(U.at(0, 0), c.u) << c.a;
        EXPECT_EQ(W.at(0, 0), c.w) << c.a;
        EXPECT_EQ(V.at(0, 0), c.v) << c.a;
    }
}

TEST(SvdEdgeCases, DiagonalKeepsItsOrderUnsortedAndPermutesColumnsSorted)
{
    const ZMatrix A = fromRows(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
    ZMatrix U, W, V;
    A.svd(U, W, V);
    // Both factors come out as minus the identity. The two signs cancel in the product, so W
    // equals A with its diagonal still in the order 1, 3, 2.
    const ZMatrix minusI = fromRows(3, 3, {-1, 0, 0, 0, -1, 0, 0, 0, -1});
    EXPECT_EQ(maxAbsDifference(W, A), 0.0);
    EXPECT_EQ(maxAbsDifference(U, minusI), 0.0);
    EXPECT_EQ(maxAbsDifference(V, minusI), 0.0);

    // Sorting turns the diagonal 1, 3, 2 into 3, 2, 1 by taking old columns 1, 2, 0. U and V must
    // take the same permutation, or the singular values would pair with the wrong vectors.
    A.svdSorted(U, W, V);
    // Columns -e2, -e3, -e1.
    const ZMatrix permuted = fromRows(3, 3, {0, 0, -1, -1, 0, 0, 0, -1, 0});
    EXPECT_EQ(maxAbsDifference(W, fromRows(3, 3, {3, 0, 0, 0, 2, 0, 0, 0, 1})), 0.0);
    EXPECT_EQ(maxAbsDifference(U, permuted), 0.0);
    EXPECT_EQ(maxAbsDifference(V, permuted), 0.0);
}

TEST(SvdEdgeCases, ZeroTallMatrixGivesIdentityFactors)
{
    ZMatrix U, W, V;
    // With all singular values zero the product says nothing about U and V, so the factors are
    // pinned down directly: U is the first two columns of the identity and stays orthonormal.
    ZMatrix(3, 2).svd(U, W, V);
    EXPECT_EQ(maxAbsDifference(W, ZMatrix(2, 2)), 0.0);
    EXPECT_EQ(maxAbsDifference(V, fromRows(2, 2, {1, 0, 0, 1})), 0.0);
    EXPECT_EQ(maxAbsDifference(U, fromRows(3, 2, {1, 0, 0, 1, 0, 0})), 0.0);
}

TEST(SvdEdgeCases, TallThreeByTwoThinAndFull)
{
    const ZMatrix A = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    ZMatrix U, W, V;
    A.svd(U, W, V);
    expectShape(U, 3, 2, "U");
    expectShape(W, 2, 2, "W");
    expectShape(V, 2, 2, "V");
    // The smaller value comes first, which shows that this form does not sort. As a cross-check,
    // the squares of 0.5143 and 9.5255 add up to about 91, the sum of the squared entries 1 to 6.
    EXPECT_NEAR(W.at(0, 0), 0.5143, 1e-4);
    EXPECT_NEAR(W.at(1, 1), 9.5255, 1e-4);
    EXPECT_LT(maxAbsDifference(product(U, W, V), A), 1e-13);

    // The full form completes U to a square 3 x 3 matrix and gives W the shape of A. V gains a
    // third row of zeros, which the product below leaves out; copyBlock bounds are inclusive, so
    // 0, 1, 0, 1 is the 2 x 2 block.
    A.svdFull(U, W, V);
    expectShape(U, 3, 3, "U");
    expectShape(W, 3, 2, "W");
    expectShape(V, 3, 2, "V");
    EXPECT_NEAR(W.at(0, 0), 0.5143, 1e-4);
    EXPECT_NEAR(W.at(1, 1), 9.5255, 1e-4);
    expectDiagonalOnly(W);
    EXPECT_EQ(V.at(2, 0), 0.0);
    EXPECT_EQ(V.at(2, 1), 0.0);
    EXPECT_LT(orthogonalityError(U, 3), 1e-14);
    EXPECT_LT(maxAbsDifference(product(U, W, V.copyBlock(0, 1, 0, 1)), A), 1e-13);
}

TEST(SvdEdgeCases, WideTwoByThreeSortedShapes)
{
    const ZMatrix A = fromRows(2, 3, {1, -2, 0.5, 3, 4, -1});
    ZMatrix U, W, V;
    A.svdSorted(U, W, V);
    expectShape(U, 2, 2, "U");
    expectShape(W, 2, 2, "W");
    expectShape(V, 3, 2, "V");
    EXPECT_GT(W.at(0, 0), W.at(1, 1));
    EXPECT_LT(maxAbsDifference(product(U, W, V), A), 1e-13);

    // For a wide matrix the padding changes sides: V is now the completed square factor and U
    // carries the extra zero row, so U is the one trimmed before multiplying.
    A.svdFullSorted(U, W, V);
    expectShape(U, 3, 2, "U");
    expectShape(W, 2, 3, "W");
    expectShape(V, 3, 3, "V");
    EXPECT_GT(W.at(0, 0), W.at(1, 1));
    EXPECT_EQ(U.at(2, 0), 0.0);
    EXPECT_EQ(U.at(2, 1), 0.0);
    expectDiagonalOnly(W);
    EXPECT_LT(orthogonalityError(V, 3), 1e-14);
    EXPECT_LT(maxAbsDifference(product(U.copyBlock(0, 1, 0, 1), W, V), A), 1e-13);
}

TEST(SvdEdgeCases, SortTouchesOnlyTheSquarePartOfW)
{
    ZMatrix U = fromRows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The diagonal is 1, 5 and the 7 lies below the square part. Sorting swaps 1 and 5 but must
    // leave the 7 in column 1; swapping whole columns of W would carry it to column 0.
    ZMatrix W = fromRows(3, 2, {1, 0, 0, 5, 0, 7});
    ZMatrix V = fromRows(2, 2, {1, 2, 3, 4});
    sortSingularValues(U, W, V);
    EXPECT_EQ(maxAbsDifference(W, fromRows(3, 2, {5, 0, 0, 1, 0, 7})), 0.0);
    // Columns 0 and 1 trade places while the third, which has no singular value of its own, stays
    // where it was.
    EXPECT_EQ(maxAbsDifference(U, fromRows(3, 3, {2, 1, 3, 5, 4, 6, 8, 7, 9})), 0.0);
    EXPECT_EQ(maxAbsDifference(V, fromRows(2, 2, {2, 1, 4, 3})), 0.0);
}

TEST(SvdEdgeCases, SortPutsNaNLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ZMatrix U(2, 3), V(3, 3);
    // Comparisons with NaN are false, so a plain descending comparison gives it no defined place.
    // The expected order 2, 1, NaN keeps the usable values in front.
    ZMatrix W = fromRows(3, 3, {nan, 0, 0, 0, 1, 0, 0, 0, 2});
    sortSingularValues(U, W, V);
    EXPECT_EQ(W.at(0, 0), 2.0);
    EXPECT_EQ(W.at(1, 1), 1.0);
    EXPECT_TRUE(std::isnan(W.at(2, 2)));
}

// Random matrices of every small shape, some of them rank deficient (a product through a
// narrower inner dimension) and some scaled far from 1, through all four forms.
TEST(SvdProperty, FactorsReproduceTheMatrixAndAreOrthogonal)
{
    // The fixed seed makes runs repeatable, so a failing shape and variant can be reproduced.
    std::mt19937 generator(20240517u);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const auto randomMatrix = [&](int rows, int cols) {
        ZMatrix m(rows, cols);
        for (int k = 0; k < rows * cols; ++k)
            m.item(k) = uniform(generator);
        return m;
    };

    std::vector<std::pair<int, int>> shapes;
    for (int m = 1; m <= 7; ++m)
        for (int n = 1; n <= 7; ++n)
            shapes.push_back({m, n});
    for (const auto& s : {std::pair<int, int>{20, 9}, {9, 20}, {30, 30}, {40, 3}, {16, 16}})
        shapes.push_back(s);

    // Squares of entries at these scales reach about 1e-300 and 1e300, close to the ends of the
    // double range, so a decomposition that summed plain squares carelessly would underflow or
    // overflow.
    const double scales[] = {1.0, 1e-150, 1e150};
    int checked = 0;
    for (const auto& shape : shapes) {
        const int m = shape.first;
        const int n = shape.second;
        // Six variants are two kinds of matrix times three scales: variant % 3 picks the scale,
        // and variants 3 to 5 ask for reduced rank.
        for (int variant = 0; variant < 6; ++variant) {
            ZMatrix A;
            // For a 7 x 5 matrix, variants 3, 4 and 5 give inner dimensions 4, 3 and 2. When the
            // smaller side is 1 the rank cannot drop below it, so the plain random matrix is used
            // instead.
            const int rank = std::max(1, std::min(m, n) - 1 - variant % 3);
            if (variant >= 3 && rank < std::min(m, n))
                A = randomMatrix(m, rank) * randomMatrix(rank, n);
            else
                A = randomMatrix(m, n);
            A = A * scales[variant % 3];
            const double size = maxAbs(A);
            // The tolerance follows the largest entry. A fixed 1e-12 would accept anything at
            // scale 1e-150 and reject everything at 1e150.
            const double tolerance = 1e-12 * size;
            const int k = std::min(m, n);
            SCOPED_TRACE(testing::Message() << m << "x" << n << " variant " << variant);

            ZMatrix U, W, V;
            // The unsorted forms are run only for matrices at least as tall as wide; the sorted
            // ones below take every shape.
            if (m >= n) {
                A.svd(U, W, V);
                expectShape(U, m, n, "U");
                expectShape(W, n, n, "W");
                expectShape(V, n, n, "V");
                EXPECT_LE(maxAbsDifference(product(U, W, V), A), tolerance);
                EXPECT_LT(orthogonalityError(U, n), 1e-12);
                EXPECT_LT(orthogonalityError(V, n), 1e-12);
                for (int i = 0; i < n; ++i)
                    EXPECT_GE(W.at(i, i), 0.0);

                A.svdFull(U, W, V);
                expectShape(U, m, m, "U");
                expectShape(W, m, n, "W");
                expectShape(V, m, n, "V");
                EXPECT_LE(maxAbsDifference(product(U, W, V.copyBlock(0, n - 1, 0, n - 1)), A), tolerance);
                EXPECT_LT(orthogonalityError(U, m), 1e-12);
                // Rows n to m - 1 of V are padding and must be exactly zero. For a square matrix
                // this range is empty.
                EXPECT_EQ(maxAbs(V.copyBlock(n, m - 1, 0, n - 1)), 0.0);
            }

            // The sorted thin form keeps k = min(m, n) columns in both factors, so the same checks
            // fit tall and wide input without trimming.
            A.svdSorted(U, W, V);
            expectShape(U, m, k, "U");
            expectShape(W, k, k, "W");
            expectShape(V, n, k, "V");
            EXPECT_LE(maxAbsDifference(product(U, W, V), A), tolerance);
            EXPECT_LT(orthogonalityError(U, k), 1e-12);
            EXPECT_LT(orthogonalityError(V, k), 1e-12);
            for (int i = 1; i < k; ++i)
                EXPECT_GE(W.at(i - 1, i - 1), W.at(i, i));

            A.svdFullSorted(U, W, V);
            expectShape(W, m, n, "W");
            expectDiagonalOnly(W);
            for (int i = 1; i < k; ++i)
                EXPECT_GE(W.at(i - 1, i - 1), W.at(i, i));
            // Whichever factor belongs to the longer side is completed to a square matrix and must
            // be orthogonal throughout. The other is padded with zero rows, which are cut off
            // before the product is formed.
            if (m >= n) {
                expectShape(U, m, m, "U");
                expectShape(V, m, n, "V");
                EXPECT_LE(maxAbsDifference(product(U, W, V.copyBlock(0, n - 1, 0, n - 1)), A), tolerance);
                EXPECT_LT(orthogonalityError(U, m), 1e-12);
            } else {
                expectShape(U, n, m, "U");
                expectShape(V, n, n, "V");
                EXPECT_LE(maxAbsDifference(product(U.copyBlock(0, m - 1, 0, m - 1), W, V), A), tolerance);
                EXPECT_LT(orthogonalityError(V, n), 1e-12);
                EXPECT_EQ(maxAbs(U.copyBlock(m, n - 1, 0, m - 1)), 0.0);
            }
            ++checked;
        }
    }
    // There are 49 small shapes plus 5 larger ones, times 6 variants, which makes 324. The bound
    // catches a loop that has silently stopped running.
    EXPECT_GT(checked, 300);
}

namespace {

// A one-based m x n matrix of T filled from row-major values, with its singular values and
// right factor, run through svdDecompose.
template <typename T>
struct OneBasedSvd
{
    // svdDecompose works in place: after the constructor, a no longer holds the input but the left
    // factor. The object owns all three arrays and has to stay where it is, since a copy would
    // release them a second time.
    int m, n;
    T** a;
    T* w;
    T** v;
    bool converged;

    OneBasedSvd(int rows, int cols, const std::vector<double>& values)
        : m(rows), n(cols), a(alloc(rows, cols)), w(allocVector(cols)), v(alloc(cols, cols))
    {
        // Shifts one-based subscripts to the zero-based list: with 3 columns, a[2][1] takes
        // values[3].
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= n; ++j)
                a[i][j] = T(values[std::size_t((i - 1) * n + (j - 1))]);
        converged = svdDecompose(a, m, n, w, v);
    }
    ~OneBasedSvd()
    {
        release(a, m);
        release(v, n);
        releaseVector(w, n);
    }

    // The element type selects the allocator family, float using vector and matrix, double using
    // dvector and dmatrix. There is no general definition, so another T needs its own four
    // specialisations, declared before their first use.
    static T** alloc(int rows, int cols);
    static void release(T** p, int rows);
    static T* allocVector(int n);
    static void releaseVector(T* p, int n);
};

template <>
double** OneBasedSvd<double>::alloc(int rows, int cols) { return dmatrix(1, rows, 1, cols); }
template <>
void OneBasedSvd<double>::release(double** p, int rows) { release_dmatrix(p, 1, rows, 1, 0); }
template <>
double* OneBasedSvd<double>::allocVector(int n) { return dvector(1, n); }
template <>
void OneBasedSvd<double>::releaseVector(double* p, int n) { release_dvector(p, 1, n); }
template <>
float* OneBasedSvd<float>::allocVector(int n) { return vector(1, n); }
template <>
void OneBasedSvd<float>::releaseVector(float* p, int n) { release_vector(p, 1, n); }
template <>
float** OneBasedSvd<float>::alloc(int rows, int cols) { return matrix(1, rows, 1, cols); }
template <>
void OneBasedSvd<float>::release(float** p, int rows) { release_matrix(p, 1, rows, 1, 0); }

// The sum is formed in double for both element types, so the float result shows the error of the
// decomposition rather than that of this check. v is indexed [j][k] because it holds V, not its
// transpose.
template <typename T>
double reconstructionError(const OneBasedSvd<T>& svd, const std::vector<double>& values)
{
    double worst = 0.0;
    for (int i = 1; i <= svd.m; ++i)
        for (int j = 1; j <= svd.n; ++j) {
            double sum = 0.0;
            for (int k = 1; k <= svd.n; ++k)
                sum += double(svd.a[i][k]) * double(svd.w[k]) * double(svd.v[j][k]);
            worst = std::max(worst, std::fabs(sum - values[std::size_t((i - 1) * svd.n + (j - 1))]));
        }
    return worst;
}

} // namespace

TEST(SvdOneBased, SingleAndDoublePrecisionAgree)
{
    std::mt19937 generator(7u);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        // m runs from 2 to 7, and n = 1 + trial % m never exceeds m. Trial 9, for example, gives m
        // = 5 and n = 5.
        const int m = 2 + trial % 6;
        const int n = 1 + trial % m;
        std::vector<double> values(std::size_t(m * n));
        // Rounding to float first gives both precisions exactly the same input; otherwise the
        // float run would start from a slightly different matrix.
        for (double& x : values)
            x = float(uniform(generator));
        const OneBasedSvd<double> d(m, n, values);
        const OneBasedSvd<float> f(m, n, values);
        EXPECT_TRUE(d.converged);
        EXPECT_TRUE(f.converged);
        EXPECT_LT(reconstructionError(d, values), 1e-14);
        EXPECT_LT(reconstructionError(f, values), 1e-5);
        // The unsorted order may differ between the precisions; the values may not.
        std::vector<double> wd(d.w + 1, d.w + 1 + n);
        std::vector<double> wf(f.w + 1, f.w + 1 + n);
        std::sort(wd.begin(), wd.end());
        std::sort(wf.begin(), wf.end());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(wf[std::size_t(i)], wd[std::size_t(i)], 1e-5) << trial;
    }
}

TEST(SvdOneBased, TrailingZeroColumnsGiveExactZerosAndIdentityRows)
{
    // The third column is zero throughout, so its singular value and the matching row and column
    // of V must be exact, not merely close.
    const OneBasedSvd<double> svd(4, 3, {1, 2, 0, -3, 1, 0, 2, 2, 0, 0.5, -1, 0});
    EXPECT_TRUE(svd.converged);
    EXPECT_EQ(svd.w[3], 0.0);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(svd.v[3][j], j == 3 ? 1.0 : 0.0);
        EXPECT_EQ(svd.v[j][3], j == 3 ? 1.0 : 0.0);
    }
}

// A NaN never satisfies a convergence test, so the call has to give up and return false. One case
// is square with the NaN in the centre, the other tall with it at the start of row 2.
TEST(SvdOneBased, NaNInputReportsNonConvergenceWithoutLeavingTheArrays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const OneBasedSvd<double> d(3, 3, {1, 2, 3, 4, nan, 6, 7, 8, 10});
    EXPECT_FALSE(d.converged);
    const OneBasedSvd<float> f(3, 2, {1, 2, nan, 4, 5, 6});
    EXPECT_FALSE(f.converged);
}

// A zero in the middle of the bidiagonal form sends the diagonalisation through the
// cancellation of the superdiagonal over more than one entry.
TEST(SvdOneBased, ZeroInsideTheBidiagonalForm)
{
    // All three matrices are already upper bidiagonal. Their diagonals are 2, 0, 3, 4, then 1, 0,
    // 7, 1, 6, and finally 3, 0, 0, 1 with two zeros in a row.
    const std::vector<std::vector<double>> fixtures = {
        {2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1, 0, 0, 0, 4},
        {1, 5, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 6},
        {3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 1},
    };
    for (const std::vector<double>& values : fixtures) {
        // The fixtures are square, so the side is the root of the element count: 16 gives 4 and 25
        // gives 5. Rounding avoids losing one if the root falls just short.
        const int n = int(std::lround(std::sqrt(double(values.size()))));
        const OneBasedSvd<double> d(n, n, values);
        EXPECT_TRUE(d.converged);
        EXPECT_LT(reconstructionError(d, values), 1e-14) << n;
        ZMatrix U, W, V;
        fromRows(n, n, values).svd(U, W, V);
        EXPECT_LT(orthogonalityError(U, n), 1e-14);
        EXPECT_LT(orthogonalityError(V, n), 1e-14);
    }
}

TEST(SvdMatrixForms, ReportConvergence)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ZMatrix good(3, 2), bad(3, 2);
    const double values[] = {1, 2, 3, 4, 5, 6};
    // The two matrices differ in a single element. Only the return values are checked, so the
    // storage order of data does not matter here.
    for (int i = 0; i < 6; ++i) {
        good.data[i] = values[i];
        bad.data[i] = i == 2 ? nan : values[i];
    }
    // The same three outputs serve all eight calls although the forms need different shapes, so
    // each call must set the sizes itself.
    ZMatrix U, W, V;
    EXPECT_TRUE(good.svd(U, W, V));
    EXPECT_TRUE(good.svdFull(U, W, V));
    EXPECT_TRUE(good.svdSorted(U, W, V));
    EXPECT_TRUE(good.svdFullSorted(U, W, V));
    EXPECT_FALSE(bad.svd(U, W, V));
    EXPECT_FALSE(bad.svdFull(U, W, V));
    EXPECT_FALSE(bad.svdSorted(U, W, V));
    EXPECT_FALSE(bad.svdFullSorted(U, W, V));
}

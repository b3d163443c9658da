/*
 * Exercises ZSparseMatrix, whose rows are stored as compressed arrays with one-based row starts
 * and columns. Helpers write those arrays directly from a dense matrix or a grid stencil, the
 * tests run products, diagonal shifts and solves on them, and the results are checked against
 * plain dense arithmetic or by the residual. Arrays must come from the zlinalg allocator, and the
 * counts and the symmetric flag have to be set along with them. A symmetric matrix stores only its
 * upper triangle, which each helper that reads or builds one has to respect. Failing solves are
 * checked by the text of the ZException they raise.
 */
#include "ZDenseMatrix.h"
#include "ZException.h"
#include "ZSparseMatrix.h"
#include "platform/linalg/ZLinalgSparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Dense = std::vector<double>;   // row-major

// Fills m with the non-zero elements of a row-major dense matrix; with upperOnly only those
// on or above the diagonal.
void setFromDense(ZSparseMatrix &m, int rows, int cols, const Dense &d, bool upperOnly = false)
{
    // starts opens with 1 and gains one value per row, so an empty row repeats the previous value
    // and the last is the entry count plus 1. The 2 x 3 matrix {1, 0, 2, 0, 3, 0} gives starts 1,
    // 3, 4 and columns 1, 3, 2.
    std::vector<int> starts{1}, columns;
    std::vector<double> values;
    for (int i = 0; i < rows; ++i) {
        for (int j = upperOnly ? i : 0; j < cols; ++j) {
            const double v = d[std::size_t(i * cols + j)];
            if (v != 0.0) {
                values.push_back(v);
                columns.push_back(j + 1);
            }
        }
        starts.push_back(int(values.size()) + 1);
    }
    // The old arrays are released first, so the helper can also refill a matrix that already holds
    // data.
    zlinalg::alignedFree(m.values);
    zlinalg::alignedFree(m.columns);
    zlinalg::alignedFree(m.rowStarts);
    m.values = zlinalg::alignedArray<double>(values.size());
    m.columns = zlinalg::alignedArray<int>(columns.size());
    m.rowStarts = zlinalg::alignedArray<int>(starts.size());
    std::copy(values.begin(), values.end(), m.values);
    std::copy(columns.begin(), columns.end(), m.columns);
    std::copy(starts.begin(), starts.end(), m.rowStarts);
    m.rows = rows;
    m.cols = cols;
    // Nothing derives these fields from the arrays, so they must be kept in step by hand; toDense
    // checks the two counts.
    m.rowStartCount = rows + 1;
    m.nonZeros = int(values.size());
    m.symmetric = upperOnly ? 1 : 0;
}

// The stored matrix as row-major dense; also checks the layout invariants.
Dense toDense(const ZSparseMatrix &m)
{
    // Only stored entries are copied. For symmetric storage the part below the diagonal therefore
    // stays zero in the result rather than being mirrored.
    Dense d(std::size_t(m.rows * m.cols), 0.0);
    EXPECT_EQ(m.rowStarts[0], 1);
    EXPECT_EQ(m.nonZeros, m.rowStarts[m.rows] - 1);
    EXPECT_EQ(m.rowStartCount, m.rows + 1);
    for (int i = 0; i < m.rows; ++i)
        for (int p = m.rowStarts[i]; p < m.rowStarts[i + 1]; ++p) {
            // p is one-based, so p - 2 and p - 1 index the previous and the current entry. Columns
            // must rise strictly, which rules out duplicates as well as disorder.
            if (p > m.rowStarts[i]) {
                EXPECT_LT(m.columns[p - 2], m.columns[p - 1]) << "row " << i;
            }
            d[std::size_t(i * m.cols + m.columns[p - 1] - 1)] = m.values[p - 1];
        }
    return d;
}

// Reference product of an m x n and an n x k matrix. The small whole numbers used in these tests
// make its sums exact, so callers can compare with EXPECT_EQ.
Dense denseProduct(int m, int n, int k, const Dense &a, const Dense &b)
{
    Dense c(std::size_t(m * k), 0.0);
    for (int i = 0; i < m; ++i)
        for (int l = 0; l < n; ++l)
            for (int j = 0; j < k; ++j)
                c[std::size_t(i * k + j)] += a[std::size_t(i * n + l)] * b[std::size_t(l * k + j)];
    return c;
}

// The result has cols rows of length rows, so element (i, j) moves to index j * rows + i.
Dense transposeDense(int rows, int cols, const Dense &a)
{
    Dense t(a.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            t[std::size_t(j * rows + i)] = a[std::size_t(i * cols + j)];
    return t;
}

// Whole numbers from -9 to 9 keep products and sums exact in double. A picked element can still
// draw 0, so the real density lies slightly below the requested one on average.
Dense randomSparseDense(int rows, int cols, double density, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> value(-9, 9);
    Dense d(std::size_t(rows * cols), 0.0);
    for (double &v : d)
        if (unit(rng) < density)
            v = value(rng);
    return d;
}

// The size check returns from this helper on a mismatch, before expected could be indexed past its
// end.
void expectNear(const Dense &actual, const Dense &expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << "element " << k;
}

// The 5-point Laplacian of a g x g grid plus lambda on the diagonal, with a convection term
// c on the horizontal neighbours (c = 0 keeps it symmetric). Only the upper triangle is
// stored when `upperOnly`.
void gridMatrix(ZSparseMatrix &m, int g, double lambda, double c, bool upperOnly)
{
    const int n = g * g;
    std::vector<int> starts{1}, columns;
    std::vector<double> values;
    for (int r = 0; r < g; ++r)
        for (int q = 0; q < g; ++q) {
            // Grid point (r, q) becomes unknown r * g + q, so vertical neighbours are g apart and
            // horizontal ones 1 apart.
            const int i = r * g + q;
            auto add = [&](int j, double v) {
                if (!upperOnly || j >= i) {
                    columns.push_back(j + 1);
                    values.push_back(v);
                }
            };
            // The neighbours are added in rising column order, i - g, i - 1, i, i + 1, i + g.
            // Reordering these lines would break the sorted rows that the solver requires.
            if (r > 0) add(i - g, -1.0);
            if (q > 0) add(i - 1, -1.0 - c);
            add(i, 4.0 + lambda);
            if (q + 1 < g) add(i + 1, -1.0 + c);
            if (r + 1 < g) add(i + g, -1.0);
            starts.push_back(int(values.size()) + 1);
        }
    // Unlike setFromDense, this releases nothing, so m has to be a fresh matrix.
    m.values = zlinalg::alignedArray<double>(values.size());
    m.columns = zlinalg::alignedArray<int>(columns.size());
    m.rowStarts = zlinalg::alignedArray<int>(starts.size());
    std::copy(values.begin(), values.end(), m.values);
    std::copy(columns.begin(), columns.end(), m.columns);
    std::copy(starts.begin(), starts.end(), m.rowStarts);
    m.rows = m.cols = n;
    m.rowStartCount = n + 1;
    m.nonZeros = int(values.size());
    m.symmetric = upperOnly ? 1 : 0;
}

// max |A x - b| for a matrix that stores its upper triangle when `symmetric`.
double maxResidual(const ZSparseMatrix &m, const std::vector<double> &x,
                   const std::vector<double> &b)
{
    std::vector<double> ax(std::size_t(m.rows), 0.0);
    for (int i = 0; i < m.rows; ++i)
        for (int p = m.rowStarts[i]; p < m.rowStarts[i + 1]; ++p) {
            const int j = m.columns[p - 1] - 1;
            const double v = m.values[p - 1];
            ax[std::size_t(i)] += v * x[std::size_t(j)];
            // A stored off-diagonal entry stands for two elements and also contributes to row j.
            // The diagonal must be left out here, or it would count twice.
            if (m.symmetric && j != i)
                ax[std::size_t(j)] += v * x[std::size_t(i)];
        }
    double worst = 0.0;
    for (int i = 0; i < m.rows; ++i)
        worst = std::max(worst, std::fabs(ax[std::size_t(i)] - b[std::size_t(i)]));
    return worst;
}

// Whether the direct solver had to factorise the symmetric matrix with pivoting.
bool usedPivotingFallback(const ZSparseMatrix &m)
{
    // ZSparseMatrix::solve gives back only the solution, so the analysis and factorisation are
    // repeated on a separate solver that can be asked. The analysis has to come first, and 0 means
    // success in both steps.
    zlinalg::SparseDirectSolver solver(zlinalg::SparseMatrixKind::SymmetricUpper);
    EXPECT_EQ(solver.analyse(m.rows, m.values, m.rowStarts, m.columns), 0);
    EXPECT_EQ(solver.factorise(), 0);
    return solver.usedPivotingFallback();
}

// A fixed formula instead of random numbers, so each run solves the same system. It starts with
// 0.5 and then about 0.86.
std::vector<double> rightHandSide(int n)
{
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        b[std::size_t(i)] = std::sin(0.37 * i) + 0.5;
    return b;
}

} // namespace

TEST(SparseMatrix, MultiplyFollowsTheTransposedFlagOfTheLeftOperand)
{
    // A = [[1, 0, 2], [0, 3, 0]], B (3 x 2) = [[0, 1], [4, 0], [5, 6]].
    const Dense a{1, 0, 2, 0, 3, 0};
    const Dense b{0, 1, 4, 0, 5, 6};
    ZSparseMatrix A, B, C;
    setFromDense(A, 2, 3, a);
    setFromDense(B, 3, 2, b);
    // Both flags are set wrongly on purpose: multiply has to reset them, or the result would be
    // read as transposed or as half of a symmetric matrix.
    C.symmetric = 1;
    C.transposed = true;
    C.multiply(A, B);
    EXPECT_EQ(C.rows, 2);
    EXPECT_EQ(C.cols, 2);
    EXPECT_FALSE(C.transposed);
    EXPECT_EQ(C.symmetric, 0);
    // Row 0 is 1 * 0 + 2 * 5 = 10 and 1 * 1 + 2 * 6 = 13; row 1 is 3 * 4 = 12 and an element to
    // which no stored pair contributes, which is why only three columns are listed below.
    EXPECT_EQ(toDense(C), (Dense{10, 13, 12, 0}));
    EXPECT_EQ(std::vector<int>(C.rowStarts, C.rowStarts + 3), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(std::vector<int>(C.columns, C.columns + 3), (std::vector<int>{1, 2, 1}));

    // op(A) = transpose(A) (3 x 2) times a 2 x 2 matrix.
    ZSparseMatrix D;
    setFromDense(D, 2, 2, {1, 2, 0, 1});
    A.transposed = true;
    // C still holds the 2 x 2 product, so this also checks that a used target takes on a new
    // shape.
    C.multiply(A, D);
    EXPECT_EQ(C.rows, 3);
    EXPECT_EQ(C.cols, 2);
    EXPECT_EQ(toDense(C), denseProduct(3, 2, 2, transposeDense(2, 3, a), {1, 2, 0, 1}));
}

TEST(SparseMatrix, TransposedSelfProductIsTheGramMatrix)
{
    std::mt19937 rng(20240611);
    const int rows = 40, cols = 15;
    const Dense a = randomSparseDense(rows, cols, 0.2, rng);
    ZSparseMatrix A, viaMultiply, viaGram;
    setFromDense(A, rows, cols, a);
    // With the flag set, op(A) is 15 x 40, and multiplying it by the unflagged reading of A as
    // right operand gives the 15 x 15 product transpose(A) * A.
    A.transposed = true;
    viaMultiply.multiply(A, A);
    A.transposed = false;   // gram ignores the flag; set it the other way to show that
    viaGram.gram(A);
    ASSERT_EQ(viaGram.rows, cols);
    ASSERT_EQ(viaGram.cols, cols);
    // std::equal reads as many elements from the second range as the first one has, so the sizes
    // and counts must be known to match before the arrays are compared.
    ASSERT_EQ(viaGram.nonZeros, viaMultiply.nonZeros);
    EXPECT_TRUE(std::equal(viaGram.rowStarts, viaGram.rowStarts + cols + 1, viaMultiply.rowStarts));
    EXPECT_TRUE(std::equal(viaGram.columns, viaGram.columns + viaGram.nonZeros, viaMultiply.columns));
    EXPECT_TRUE(std::equal(viaGram.values, viaGram.values + viaGram.nonZeros, viaMultiply.values));
    EXPECT_EQ(toDense(viaGram), denseProduct(cols, rows, cols, transposeDense(rows, cols, a), a));
}

TEST(SparseMatrix, MultiplyIntoAnOperand)
{
    std::mt19937 rng(7);
    const Dense a = randomSparseDense(20, 20, 0.15, rng);
    ZSparseMatrix A;
    setFromDense(A, 20, 20, a);
    // A is left operand, right operand and target at once, so its arrays may be replaced only
    // after the whole product has been formed.
    A.multiply(A, A);
    EXPECT_EQ(toDense(A), denseProduct(20, 20, 20, a, a));
}

TEST(SparseMatrix, MultiplyVector)
{
    const Dense a{1, 0, 2, 0, 3, 0};   // 2 x 3
    ZSparseMatrix A;
    setFromDense(A, 2, 3, a);
    // Each case expects y = alpha * op(A) * x + beta * y0; an empty y0 leaves y without a size. In
    // the second case A x is (7, 6), so y is 2 * 7 + 1 = 15 and 2 * 6 + 1 = 13. In the last,
    // transpose(A) x is (1, 6, 2), and negating it and adding half of y0 gives (0, -5, -1).
    struct Case { bool transposed; double alpha, beta; std::vector<double> x, y0, expected; };
    const Case cases[] = {
        {false, 1.0, 0.0, {1, 1, 1}, {}, {3, 3}},                 // empty y is sized first
        {false, 2.0, 1.0, {1, 2, 3}, {1, 1}, {15, 13}},
        {false, 1.0, 0.0, {1, 1, 1}, {9, 9, 9}, {3, 3}},          // wrong size: resized
        {true, 1.0, 0.0, {1, 2}, {}, {1, 6, 2}},
        {true, -1.0, 0.5, {1, 2}, {2, 2, 2}, {0, -5, -1}},
    };
    for (const Case &c : cases) {
        A.transposed = c.transposed;
        ZDenseMatrix x(int(c.x.size()), 1), y;
        std::copy(c.x.begin(), c.x.end(), x.data);
        if (!c.y0.empty()) {
            y.resize(int(c.y0.size()), 1);
            std::copy(c.y0.begin(), c.y0.end(), y.data);
        }
        A.multiplyVector(x, y, c.alpha, c.beta);
        ASSERT_EQ(y.rows, int(c.expected.size()));
        ASSERT_EQ(y.cols, 1);
        EXPECT_EQ(std::vector<double>(y.data, y.data + y.rows), c.expected)
            << "transposed " << c.transposed << " alpha " << c.alpha << " beta " << c.beta;
    }
}

TEST(SparseMatrix, AddDiagonalStoresEveryDiagonalPositionAndCanBeUndone)
{
    // (1, 1) and (2, 2) are missing; (0, 0) is present.
    const Dense a{4, 1, 0, 1, 0, 2, 0, 2, 0};
    ZSparseMatrix A;
    setFromDense(A, 3, 3, a, false);
    A.addDiagonal(0.0);
    // The five non-zero elements gain two stored zeros, at (1, 1) and (2, 2), and the matrix keeps
    // its numerical value.
    EXPECT_EQ(A.nonZeros, 7);
    EXPECT_EQ(toDense(A), a);

    const double lambda = 0.1;
    A.addDiagonal(lambda);
    // The positions exist by now, so a second shift changes values only and the count stays at 7.
    EXPECT_EQ(A.nonZeros, 7);
    EXPECT_EQ(toDense(A), (Dense{4.1, 1, 0, 1, 0.1, 2, 0, 2, 0.1}));
    A.addDiagonal(-lambda);
    // A tolerance is needed because adding 0.1 to 4 and subtracting it again need not round back
    // to exactly 4.
    expectNear(toDense(A), a, 1e-15);
    for (int i = 0; i < 3; ++i) {
        // Turns the one-based range of row i into pointers. The search shows that undoing the
        // shift leaves the diagonal positions stored, even where their value is zero again.
        const int *begin = A.columns + A.rowStarts[i] - 1;
        const int *end = A.columns + A.rowStarts[i + 1] - 1;
        EXPECT_NE(std::find(begin, end, i + 1), end) << "diagonal " << i;
    }

    // Symmetric upper storage keeps its flag and dimensions.
    ZSparseMatrix S;
    setFromDense(S, 3, 3, {0, 1, 0, 1, 0, 2, 0, 2, 5}, true);
    S.addDiagonal(2.0);
    EXPECT_EQ(S.symmetric, 1);
    // The zeros below the diagonal come from the upper storage, not from lost entries. The missing
    // (0, 0) and (1, 1) become 2, and the stored 5 becomes 7.
    EXPECT_EQ(toDense(S), (Dense{2, 1, 0, 0, 2, 2, 0, 0, 7}));
}

TEST(SparseMatrix, SolvesLargeSymmetricPositiveDefiniteSystem)
{
    ZSparseMatrix A;
    // A 100 x 100 grid gives 10000 unknowns. With c = 0 the matrix is symmetric, and the positive
    // shift on the diagonal keeps it positive definite, so no pivoting should be needed.
    gridMatrix(A, 100, 1e-3, 0.0, true);
    ASSERT_EQ(A.rows, 10000);
    const std::vector<double> b = rightHandSide(A.rows);
    std::vector<double> x(b.size(), 0.0);
    A.solve(b.data(), x.data());
    EXPECT_LT(maxResidual(A, x, b), 1e-10);
    EXPECT_FALSE(usedPivotingFallback(A));
}

TEST(SparseMatrix, SolvesLargeNonsymmetricSystem)
{
    ZSparseMatrix A;
    // With c = 0.3 the left neighbour is -1.3 and the right one -0.7. The matrix is no longer
    // symmetric, so both triangles have to be stored.
    gridMatrix(A, 100, 0.5, 0.3, false);
    const std::vector<double> b = rightHandSide(A.rows);
    std::vector<double> x(b.size(), 0.0);
    A.solve(b.data(), x.data());
    EXPECT_LT(maxResidual(A, x, b), 1e-10);
}

TEST(SparseMatrix, SolvesSymmetricIndefiniteSystems)
{
    // Factorised without pivoting where that is safe, else with pivoting.
    struct Case { const char *name; int n; Dense a; bool pivoting; };
    // The first matrix has mixed signs but usable pivots in order: 1, then 1 - 4 = -3, then -4 + 9
    // / 3 = -1. The second starts with a zero pivot. In the third, dividing by 1e-20 gives 1 -
    // 1e20, where the 1 is lost to rounding.
    const Case cases[] = {
        {"indefinite", 3, {1, 2, 0, 2, 1, 3, 0, 3, -4}, false},
        {"zero diagonal", 2, {0, 1, 1, 0}, true},
        {"tiny leading pivot", 2, {1e-20, 1, 1, 1}, true},
    };
    for (const Case &c : cases) {
        ZSparseMatrix A;
        setFromDense(A, c.n, c.n, c.a, true);
        // setFromDense skips zeros, so the second case would otherwise have no diagonal positions
        // at all; this stores them with value 0.
        A.addDiagonal(0.0);   // as the optimiser's damping leaves it
        const std::vector<double> b = rightHandSide(c.n);
        std::vector<double> x(b.size(), 0.0);
        A.solve(b.data(), x.data());
        EXPECT_LT(maxResidual(A, x, b), 1e-12) << c.name;
        EXPECT_EQ(usedPivotingFallback(A), c.pivoting) << c.name;
    }
}

TEST(SparseMatrix, NumericallySingularSystemsFailTheNumericalFactorisation)
{
    // Singular to working precision without an exact zero pivot: a Laplacian with free
    // boundaries (its rows sum to zero), and a row repeated up to one rounding unit.
    struct Case { const char *name; bool symmetric; };
    const Case cases[] = {{"free-boundary Laplacian, symmetric", true},
                          {"free-boundary Laplacian, general", false},
                          {"repeated row, general", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZSparseMatrix A;
        // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
        const bool repeated = std::string(c.name).rfind("repeated", 0) == 0;
        const int g = 30;
        if (!repeated) {
            gridMatrix(A, g, 0.0, 0.0, c.symmetric);
            // Diagonal = number of neighbours.
            for (int i = 0; i < A.rows; ++i) {
                const int r = i / g, q = i % g;
                // Each comparison adds 0 or 1: a corner has 2 neighbours, an edge point 3 and an
                // inner point 4. With -1 for each neighbour, each row of the full matrix sums to
                // zero, so a constant vector is mapped to zero.
                const int degree = (r > 0) + (r + 1 < g) + (q > 0) + (q + 1 < g);
                for (int p = A.rowStarts[i]; p < A.rowStarts[i + 1]; ++p)
                    if (A.columns[p - 1] == i + 1)
                        A.values[p - 1] = degree;
            }
        } else {
            // Row 1 becomes (0.1 + 0.2) / 0.3 times row 0 in its pattern: rows 0 and 1 of the
            // grid share columns 1 and 2 only, so both rows are cut down to those two.
            gridMatrix(A, g, 1.0, 0.2, false);
            const double factor = (0.1 + 0.2) / 0.3;
            // The case depends on rounding: the quotient must come out just above 1 in double.
            // With exactly 1 the rows would be equal and elimination would hit an exact zero pivot
            // instead of a tiny one.
            ASSERT_NE(factor, 1.0);
            double row0[2] = {0, 0};
            // Row 0 keeps 4 + 1 = 5 in column 1 and -1 + 0.2 = -0.8 in column 2. Its entry for the
            // neighbour in the next grid row is set to zero but stays stored, so the pattern and
            // the row starts remain valid.
            for (int p = A.rowStarts[0]; p < A.rowStarts[1]; ++p) {
                if (A.columns[p - 1] <= 2)
                    row0[A.columns[p - 1] - 1] = A.values[p - 1];
                else
                    A.values[p - 1] = 0.0;
            }
            // Row 1 gets the two kept values times the factor, and zeros in its other positions.
            // The two rows then differ only by that factor, up to rounding.
            for (int p = A.rowStarts[1]; p < A.rowStarts[2]; ++p)
                A.values[p - 1] = A.columns[p - 1] <= 2 ? row0[A.columns[p - 1] - 1] * factor : 0.0;
        }
        const std::vector<double> b = rightHandSide(A.rows);
        std::vector<double> x(b.size(), 0.0);
        try {
            A.solve(b.data(), x.data());
            // Reached only when solve returns without an exception; the residual then shows how
            // far off the accepted solution is.
            ADD_FAILURE() << "no exception; residual " << maxResidual(A, x, b);
        } catch (const ZException &e) {
            EXPECT_EQ(e.message().toStdString(), "PARDISO error during numerical factorization: -4");
        }
    }
}

TEST(SparseMatrix, SolverFailuresRaiseThePhaseMessage)
{
    // The arrays are given literally, because setFromDense cannot produce an out-of-range column
    // or an unsorted row.
    struct Case {
        const char *name; bool symmetric; int n; std::vector<int> starts, columns;
        std::vector<double> values; QString message; QString location;
    };
    const QString numeric = QStringLiteral("PARDISO error during numerical factorization: -4");
    const QString numericAt = QStringLiteral("File: \"ZSparse_Core\" Line: 370");
    const QString symbolic = QStringLiteral("PARDISO error during symbolic factorization: -1");
    const QString symbolicAt = QStringLiteral("File: \"ZSparse_Core\" Line: 360");
    // The first four patterns are well formed and must pass the analysis, failing only once the
    // values are factorised, even where a row or the whole matrix has no entries. The last two
    // break the layout, with column 3 in a 2 x 2 matrix and column 2 listed before column 1, so
    // the analysis itself must reject them with -1.
    const Case cases[] = {
        // [[1, 2], [2, 4]]
        {"singular general", false, 2, {1, 3, 5}, {1, 2, 1, 2}, {1, 2, 2, 4}, numeric, numericAt},
        {"singular symmetric", true, 2, {1, 3, 4}, {1, 2, 2}, {1, 2, 4}, numeric, numericAt},
        {"zero row", false, 2, {1, 2, 2}, {1}, {3}, numeric, numericAt},
        {"empty symmetric", true, 2, {1, 1, 1}, {}, {}, numeric, numericAt},
        {"column out of range", false, 2, {1, 2, 3}, {1, 3}, {1, 1}, symbolic, symbolicAt},
        {"unsorted row", true, 2, {1, 3, 4}, {2, 1, 2}, {1, 1, 1}, symbolic, symbolicAt},
    };
    for (const Case &c : cases) {
        ZSparseMatrix A;
        A.rows = A.cols = c.n;
        A.symmetric = c.symmetric;
        A.rowStartCount = c.n + 1;
        A.nonZeros = int(c.values.size());
        A.rowStarts = zlinalg::alignedArray<int>(c.starts.size());
        // For the case without entries the requested size is 0, and the copies below then move
        // nothing.
        A.columns = zlinalg::alignedArray<int>(c.columns.size());
        A.values = zlinalg::alignedArray<double>(c.values.size());
        std::copy(c.starts.begin(), c.starts.end(), A.rowStarts);
        std::copy(c.columns.begin(), c.columns.end(), A.columns);
        std::copy(c.values.begin(), c.values.end(), A.values);
        const std::vector<double> b(std::size_t(c.n), 1.0);
        std::vector<double> x(std::size_t(c.n), 0.0);
        try {
            A.solve(b.data(), x.data());
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ZException &e) {
            // Message and location are both compared, since the location differs between the two
            // phases as well.
            EXPECT_EQ(e.message().toStdString(), c.message.toStdString()) << c.name;
            EXPECT_EQ(e.location().toStdString(), c.location.toStdString()) << c.name;
        }
    }
}

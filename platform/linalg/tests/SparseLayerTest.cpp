/*
 * Checks the sparse kernels by going through dense matrices: Csr turns a readable row-major array
 * into one-based CSR input, and toDense expands a kernel's output again for comparison. The
 * expansion also checks the column order, so a kernel that gets the values right but leaves a row
 * unsorted still fails. The direct solver is not exercised here.
 */
#include "ZLinalgSparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Dense = std::vector<double>;   // row-major

// One-based CSR arrays of the non-zero elements of a row-major dense matrix.
struct Csr
{
    int rows = 0, cols = 0;
    std::vector<double> values;
    std::vector<int> columns;
    // Starts with the 1 that opens the first row; each row then appends the start of the next,
    // giving rows + 1 entries.
    std::vector<int> rowStarts{1};

    Csr(int r, int c, const Dense &d) : rows(r), cols(c)
    {
        for (int i = 0; i < r; ++i) {
            for (int j = 0; j < c; ++j)
                if (d[std::size_t(i * c + j)] != 0.0) {
                    values.push_back(d[std::size_t(i * c + j)]);
                    columns.push_back(j + 1);
                }
            // An empty row adds no values, so it repeats the previous start.
            rowStarts.push_back(int(values.size()) + 1);
        }
    }
    // The view borrows the vectors' storage, so the Csr object must outlive it and stay unchanged
    // while it is used.
    zlinalg::CsrView view() const
    {
        zlinalg::CsrView v;
        v.rows = rows;
        v.cols = cols;
        v.values = values.data();
        v.columns = columns.data();
        v.rowStarts = rowStarts.data();
        return v;
    }
};

// Expands one-based CSR arrays to row-major form, with absent entries as 0. It reports a column
// that does not exceed its predecessor in the same row, which also catches duplicates.
Dense toDense(int rows, int cols, const double *values, const int *columns, const int *rowStarts)
{
    Dense d(std::size_t(rows * cols), 0.0);
    for (int i = 0; i < rows; ++i)
        for (int p = rowStarts[i]; p < rowStarts[i + 1]; ++p) {
            if (p > rowStarts[i]) {
                EXPECT_LT(columns[p - 2], columns[p - 1]) << "row " << i;
            }
            // Position and column are both one-based, hence the two separate subtractions of 1.
            d[std::size_t(i * cols + columns[p - 1] - 1)] = values[p - 1];
        }
    return d;
}

} // namespace

TEST(SparseLayer, TransposeKeepsEmptyRowsAndColumns)
{
    // 3 x 4 with an empty row 1 and an empty column 2.
    const Dense a{1, 2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 4};
    const Csr m(3, 4, a);
    std::vector<double> values(m.values.size());
    std::vector<int> columns(m.values.size()), rowStarts(5);
    zlinalg::csrTranspose(m.view(), values.data(), columns.data(), rowStarts.data());
    // Columns of the input hold 2, 1, 0 and 1 entries, so the starts run 1, 3, 4, 4, 5; the
    // repeated 4 is the empty column.
    EXPECT_EQ(rowStarts, (std::vector<int>{1, 3, 4, 4, 5}));
    EXPECT_EQ(toDense(4, 3, values.data(), columns.data(), rowStarts.data()),
              (Dense{1, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 4}));
}

TEST(SparseLayer, SumWithScaledSecondOperand)
{
    const Csr a(2, 3, {1, 0, 2, 0, 0, 3});
    const Csr b(2, 3, {4, 5, 0, 0, 0, -1});
    std::vector<int> rowStarts(3);
    const int count = zlinalg::csrAddPattern(a.view(), b.view(), rowStarts.data());
    // The pattern is the union of both operands: columns 0, 1 and 2 in the first row and the
    // shared column 2 in the second, 3 + 1 = 4. This count sizes the arrays for the second pass.
    ASSERT_EQ(count, 4);
    std::vector<double> values(static_cast<std::size_t>(count));
    std::vector<int> columns(static_cast<std::size_t>(count));
    zlinalg::csrAddValues(a.view(), -2.0, b.view(), rowStarts.data(), values.data(),
                          columns.data());
    EXPECT_EQ(toDense(2, 3, values.data(), columns.data(), rowStarts.data()),
              (Dense{-7, -10, 2, 0, 0, 5}));
}

TEST(SparseLayer, MultiplyVectorWithZeroBetaIgnoresOldContents)
{
    const Csr a(2, 3, {1, 0, 2, 0, 3, 0});
    const double x[3] = {1, 2, 3};
    const double xt[2] = {1, -1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN times 0 is still NaN, so a kernel that scaled the old contents instead of ignoring them
    // would fail the comparisons below.
    double y[2] = {nan, nan};
    zlinalg::csrMultiplyVector(false, a.view(), 2.0, x, 0.0, y);
    EXPECT_EQ(y[0], 14);
    EXPECT_EQ(y[1], 12);
    double yt[3] = {nan, nan, nan};
    zlinalg::csrMultiplyVector(true, a.view(), 1.0, xt, 0.0, yt);
    EXPECT_EQ(yt[0], 1);
    EXPECT_EQ(yt[1], -3);
    EXPECT_EQ(yt[2], 2);
}

TEST(SparseLayer, TriangularSolveOfEveryKind)
{
    // Entries outside the chosen triangle must be ignored, so the matrix holds both.
    const Dense a{2, 1, -1, 4, 5, 3, -2, 6, 8};
    const Csr m(3, 3, a);
    const double x[3] = {1, -2, 3};
    struct Case { bool upper, transpose, unit; };
    const Case cases[] = {
        {true, false, false}, {true, true, false}, {false, false, false}, {false, true, false},
        {true, false, true}, {true, true, true}, {false, false, true}, {false, true, true},
    };
    // Multiplying back checks the solution without needing expected values for each of the eight
    // cases.
    for (const Case &c : cases) {
        // The triangle T as a dense matrix, then op(T) y must give x back.
        Dense t(9, 0.0);
        // In the unit cases the stored diagonal 2, 5, 8 is replaced by 1 here, so a solver that
        // read it would give a wrong product.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i == j)
                    t[std::size_t(3 * i + j)] = c.unit ? 1.0 : a[std::size_t(3 * i + j)];
                else if (c.upper ? j > i : j < i)
                    t[std::size_t(3 * i + j)] = a[std::size_t(3 * i + j)];
        double y[3];
        zlinalg::csrSolveTriangular(c.upper, c.transpose, c.unit, m.view(), x, y);
        for (int i = 0; i < 3; ++i) {
            double r = 0;
            // Swapping the indices applies the transpose without building a second matrix.
            for (int j = 0; j < 3; ++j)
                r += (c.transpose ? t[std::size_t(3 * j + i)] : t[std::size_t(3 * i + j)]) * y[j];
            EXPECT_NEAR(r, x[i], 1e-14)
                << "upper " << c.upper << " transpose " << c.transpose << " unit " << c.unit
                << " row " << i;
        }
    }
}

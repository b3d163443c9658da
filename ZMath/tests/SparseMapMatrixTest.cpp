/*
 * Exercises ZSparseMapMatrix, which holds its entries twice: in one map per row, where element
 * writes land, and in a compressed mirror of one-based row starts, columns and values. buildCsr
 * derives the mirror from the maps, so a test that writes elements calls it before reading the
 * arrays or running a product on them. Results are compared as exact arrays where the pattern
 * matters, and through dense matrices where only the numbers do. The tests also pin down what the
 * transposed and upperOnly flags change, since both alter how stored entries are read without
 * moving them.
 */
#include "ZDenseMatrix.h"
#include "ZException.h"
#include "ZSparseMapMatrix.h"
#include "ZSparseMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

std::vector<int> ints(const int *p, int n) { return std::vector<int>(p, p + n); }
std::vector<double> doubles(const double *p, int n) { return std::vector<double>(p, p + n); }

// Reads v row by row, so v must hold at least rows * cols numbers; element (i, j) comes from v[i *
// cols + j].
ZDenseMatrix denseFromRows(int rows, int cols, const std::vector<double> &v)
{
    ZDenseMatrix d(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            d.at(i, j) = v[std::size_t(i * cols + j)];
    return d;
}

// With a single column the elements lie one after another in d.data whatever the storage order, so
// a plain copy fills it.
ZDenseMatrix column(const std::vector<double> &v)
{
    ZDenseMatrix d(int(v.size()), 1);
    std::copy(v.begin(), v.end(), d.data);
    return d;
}

// The 4 x 3 example: (0,0)=2, (0,2)=3, (1,1)=1, (3,0)=1; row 2 is empty.
void fillExample(ZSparseMapMatrix &m)
{
    // The writes come out of row and column order on purpose: the mirror has to be sorted by row
    // and then by column all the same.
    m(0, 2) = 3;
    m(3, 0) = 1;
    m(0, 0) = 2;
    m(1, 1) = 1;
}

// The ASSERT lines return from this helper when the shapes differ, which keeps the loops from
// indexing outside expected. The default tolerance of 0 demands equal values.
void expectDenseEq(const ZDenseMatrix &actual, const ZDenseMatrix &expected, double tol = 0.0)
{
    ASSERT_EQ(actual.rows, expected.rows);
    ASSERT_EQ(actual.cols, expected.cols);
    for (int i = 0; i < actual.rows; ++i)
        for (int j = 0; j < actual.cols; ++j)
            EXPECT_NEAR(actual.at(i, j), expected.at(i, j), tol) << "(" << i << ", " << j << ")";
}

} // namespace

TEST(SparseMapMatrix, CompressedMirrorOfTheRowMaps)
{
    ZSparseMapMatrix m(4, 3);
    // A matrix built with dimensions uses the fixed-size accessor; the default constructor picks
    // the growing one, as the next test shows.
    EXPECT_EQ(m.accessor, &ZSparseMapMatrix::coeffRef);
    fillExample(m);
    m.buildCsr();
    EXPECT_EQ(m.rowStartCount, 5);
    EXPECT_EQ(m.nonZeros, 4);
    // Row r occupies the one-based positions rowStarts[r] to rowStarts[r + 1] - 1. Row 0 has 1 to
    // 2, the empty row 2 repeats the 4, and the last value is nonZeros + 1 = 5.
    EXPECT_EQ(ints(m.rowStarts, 5), (std::vector<int>{1, 3, 4, 4, 5}));
    EXPECT_EQ(ints(m.columns, 4), (std::vector<int>{1, 3, 2, 1}));
    EXPECT_EQ(doubles(m.values, 4), (std::vector<double>{2, 3, 1, 1}));

    // Same pattern, new values: the arrays are kept.
    const double *values = m.values;
    const int *columns = m.columns;
    const int *rowStarts = m.rowStarts;
    m(0, 2) = 5;
    m.buildCsr();
    // Comparing the pointers, not just the contents, shows that buildCsr refilled the arrays in
    // place when no entry was added.
    EXPECT_EQ(m.values, values);
    EXPECT_EQ(m.columns, columns);
    EXPECT_EQ(m.rowStarts, rowStarts);
    EXPECT_EQ(doubles(m.values, 4), (std::vector<double>{2, 5, 1, 1}));

    // A stored 0.0 is an entry like any other.
    m(2, 1) = 0.0;
    m.buildCsr();
    EXPECT_EQ(m.nonZeros, 5);
    // The new entry in row 2 shifts only the starts after that row: 4 becomes 5 and 5 becomes 6.
    EXPECT_EQ(ints(m.rowStarts, 5), (std::vector<int>{1, 3, 4, 5, 6}));
    EXPECT_EQ(ints(m.columns, 5), (std::vector<int>{1, 3, 2, 2, 1}));
}

TEST(SparseMapMatrix, GrowableMatrixDoublesItsRowCapacity)
{
    ZSparseMapMatrix m;
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.rowCapacity, 8);
    EXPECT_EQ(m.accessor, &ZSparseMapMatrix::coeffRefGrowing);
    // Writing to row 3 raises the row count to 4, which still fits the initial capacity of 8.
    m(3, 1) = 7;
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.rowCapacity, 8);
    // Row 20 needs 21 rows, so the capacity doubles from 8 through 16 to 32, and the existing row
    // maps must survive the move.
    m(20, 2) = 1;
    EXPECT_EQ(m.rows, 21);
    EXPECT_EQ(m.rowCapacity, 32);
    // Growing writes track rows only; the column count stays 0 even after a write to column 2.
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.rowMaps[3].value(1), 7.0);   // carried over
    m.buildCsr();
    EXPECT_EQ(m.rowStartCount, 22);
    EXPECT_EQ(m.nonZeros, 2);

    ZSparseMapMatrix fresh;
    fresh(20, 0) = 1;
    EXPECT_EQ(fresh.rows, 21);
    EXPECT_EQ(fresh.rowCapacity, 32);

    // A cleared matrix is empty and takes writes as a growable one.
    m.clear();
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.rowCapacity, 0);
    EXPECT_EQ(m.rowMaps, nullptr);
    EXPECT_EQ(m.values, nullptr);
    // Doubling a capacity of 0 would stay at 0, so growth after clear has to start again from 8.
    m(2, 0) = 1;
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.rowCapacity, 8);
}

TEST(SparseMapMatrix, CopiesShareRowsUntilWritten)
{
    ZSparseMapMatrix a(2, 2);
    a(0, 0) = 1;
    a(1, 1) = 2;
    a.buildCsr();
    // The copy is taken after buildCsr, so maps and arrays both exist in it. Writing to b and
    // rebuilding must then detach both, or a's map or a's values[0] would turn into 9.
    ZSparseMapMatrix b(a);
    b(0, 0) = 9;
    b.buildCsr();
    EXPECT_EQ(a.rowMaps[0].value(0), 1.0);
    EXPECT_EQ(a.values[0], 1.0);
    EXPECT_EQ(b.values[0], 9.0);
    a = b;
    EXPECT_EQ(a.rowMaps[0].value(0), 9.0);
}

TEST(SparseMapMatrix, FromDenseAndToDense)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ZDenseMatrix dense = denseFromRows(2, 3, {0.0, -0.0, 4, nan, 0, -1});
    ZSparseMapMatrix m(5, 5);
    m(4, 4) = 1;
    // The old 5 x 5 shape and its entry at (4, 4) must vanish. Both zeros are dropped, as -0.0
    // equals 0.0, while NaN is kept because it differs from zero; that leaves 4, NaN and -1.
    m.fromDense(dense);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(m.nonZeros, 3);
    EXPECT_EQ(ints(m.rowStarts, 3), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(ints(m.columns, 3), (std::vector<int>{3, 1, 3}));
    EXPECT_TRUE(std::isnan(m.values[1]));

    ZSparseMapMatrix e(4, 3);
    fillExample(e);
    ZDenseMatrix out;
    e.toDense(out);
    expectDenseEq(out, denseFromRows(4, 3, {2, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
    // Setting the flag moves no entry; toDense swaps the indices while reading and gives out the
    // new 3 x 4 shape.
    e.transposed = true;
    e.toDense(out);
    expectDenseEq(out, denseFromRows(3, 4, {2, 0, 0, 1, 0, 1, 0, 0, 3, 0, 0, 0}));

    ZSparseMapMatrix empty;
    empty.fromDense(ZDenseMatrix());
    EXPECT_EQ(empty.rowCapacity, 8);
    EXPECT_EQ(empty.nonZeros, 0);
}

TEST(SparseMapMatrix, KeepUpperTriangleAndTheRedirect)
{
    ZSparseMapMatrix m(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = 10 * i + j + 1;
    const ZSparseMapMatrix before(m);
    m.keepUpperTriangle();
    EXPECT_EQ(m.upperOnly, 1);
    // A full 3 x 3 matrix keeps 3 + 2 + 1 = 6 entries on and above the diagonal.
    EXPECT_EQ(m.nonZeros, 6);
    EXPECT_EQ(ints(m.rowStarts, 4), (std::vector<int>{1, 4, 6, 7}));
    EXPECT_EQ(ints(m.columns, 6), (std::vector<int>{1, 2, 3, 2, 3, 3}));
    EXPECT_EQ(before.rowMaps[2].size(), 3);   // the copy kept its shared rows whole

    // Once upperOnly is set, a write below the diagonal goes to its mirrored position, here
    // replacing the 3 stored at (0, 2).
    m(2, 0) = -5;   // lands at (0, 2)
    EXPECT_FALSE(m.rowMaps[2].contains(0));
    EXPECT_EQ(m.rowMaps[0].value(2), -5.0);

    // The entry count of a large sparse matrix, not room for a full triangle.
    ZSparseMapMatrix big(10000, 10000);
    for (int i = 0; i < 10000; ++i) {
        big(i, i) = 2;
        if (i > 0)
            big(i, i - 1) = -1;
    }
    // Of 19999 entries only the 10000 on the diagonal remain, whereas a full triangle would need
    // 50005000.
    big.keepUpperTriangle();
    EXPECT_EQ(big.nonZeros, 10000);
}

TEST(SparseMapMatrix, MultiplyFillsMapsAndMirror)
{
    // A (3 x 2) stored transposed-flagged: op(A) is 2 x 3. B is 3 x 2.
    ZSparseMapMatrix A(3, 2), B(3, 2), C;
    A(0, 0) = 1; A(1, 1) = 2; A(2, 0) = 3;
    B(0, 1) = 4; B(1, 0) = 5; B(2, 0) = 6; B(2, 1) = 1;
    A.buildCsr();
    B.buildCsr();
    A.transposed = true;
    C.multiply(A, B);
    EXPECT_EQ(C.rows, 2);
    EXPECT_EQ(C.cols, 2);
    EXPECT_FALSE(C.transposed);
    // multiply fills the arrays but leaves rowStartCount at 0; the later buildCsr sets it to 3.
    // Until then the length of rowStarts has to be taken from rows + 1.
    EXPECT_EQ(C.rowStartCount, 0);
    EXPECT_EQ(C.nonZeros, 3);
    ZDenseMatrix dense;
    C.toDense(dense);
    // op(A) is [[1, 0, 3], [0, 2, 0]], so the first row is 3 * 6 = 18 and 1 * 4 + 3 * 1 = 7, and
    // the second starts with 2 * 5 = 10. No terms meet at (1, 1), so nothing is stored there.
    expectDenseEq(dense, denseFromRows(2, 2, {18, 7, 10, 0}));
    EXPECT_EQ(ints(C.rowStarts, 3), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(doubles(C.values, 3), (std::vector<double>{18, 7, 10}));
    C.buildCsr();
    EXPECT_EQ(C.rowStartCount, 3);

    // Exact entry count for a large sparse product, and a product into an operand.
    ZSparseMapMatrix D(10000, 10000);
    for (int i = 0; i < 10000; ++i)
        D(i, i) = 2;
    D.buildCsr();
    // D is both operands and the target, so its old entries must stay readable until the product
    // is complete.
    D.multiply(D, D);
    EXPECT_EQ(D.nonZeros, 10000);
    EXPECT_EQ(D.rowMaps[9999].value(9999), 4.0);

    // Zero rows with columns: an empty growable result.
    ZSparseMapMatrix E, F(3, 2);
    E.buildCsr();
    F.buildCsr();
    E.multiply(E, F);
    EXPECT_EQ(E.rows, 0);
    EXPECT_EQ(E.rowCapacity, 8);
}

TEST(SparseMapMatrix, MultiplyVectorOnTheMirror)
{
    ZSparseMapMatrix m(4, 3);
    fillExample(m);
    m.buildCsr();
    ZDenseMatrix y;
    m.multiplyVector(column({1, 2, 3}), y, 1.0, 0.0);
    // Row 0 gives 2 * 1 + 3 * 3 = 11, and the empty row 2 gives 0. y had no size before the call.
    EXPECT_EQ(doubles(y.data, y.rows), (std::vector<double>{11, 2, 0, 1}));
    m.transposed = true;
    ZDenseMatrix z = column({1, 1, 1});
    m.multiplyVector(column({1, 0, 0, 2}), z, 2.0, -1.0);
    // transpose(m) times x is (4, 0, 3); doubled and with the old ones subtracted this is (7, -1,
    // 5).
    EXPECT_EQ(doubles(z.data, z.rows), (std::vector<double>{7, -1, 5}));
}

TEST(SparseMapMatrix, SolveUpperTriangular)
{
    // U = [[2, 1, 0], [0, 4, -1], [0, 0, 5]]; the lower entry is dropped on the way.
    ZSparseMapMatrix m(3, 3);
    m(0, 0) = 2; m(0, 1) = 1; m(1, 1) = 4; m(1, 2) = -1; m(2, 2) = 5; m(2, 0) = 100;
    ZDenseMatrix y;
    // The result is the first argument. Back substitution runs from the last row: 10 / 5 = 2, (7 +
    // 2) / 4 = 2.25, (4 - 2.25) / 2 = 0.875. The call also changes m itself, leaving it
    // upper-only.
    m.solveUpperTriangular(y, column({4, 7, 10}));
    EXPECT_EQ(m.upperOnly, 1);
    expectDenseEq(y, column({0.875, 2.25, 2.0}), 1e-15);

    m.transposed = true;
    // The transposed system is lower triangular and runs forward: 2 / 2 = 1, (5 - 1) / 4 = 1, (9 +
    // 1) / 5 = 2.
    m.solveUpperTriangular(y, column({2, 5, 9}));   // transpose(U) y = x
    expectDenseEq(y, column({1.0, 1.0, 2.0}), 1e-15);
}

TEST(SparseMapMatrix, SolveSymmetricAndGeneral)
{
    // The damped normal matrix of a small chain, solved as the optimiser does.
    const int n = 50;
    ZSparseMapMatrix full(n, n);
    for (int i = 0; i < n; ++i) {
        full(i, i) = 3.0;
        if (i + 1 < n) {
            full(i, i + 1) = -1.0;
            full(i + 1, i) = -1.0;
        }
    }
    full.buildCsr();
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        b[std::size_t(i)] = std::cos(0.3 * i);
    ZDenseMatrix bColumn = column(b);

    std::vector<double> xGeneral(b.size(), 0.0);
    full.solve(b.data(), xGeneral.data(), false, false);
    // Starting from b with alpha 1 and beta -1, the product leaves A x - b here, and its absolute
    // sum measures the error.
    ZDenseMatrix residual = bColumn;
    full.multiplyVector(column(xGeneral), residual, 1.0, -1.0);
    EXPECT_LT(residual.absSum(), 1e-12);

    // The symmetric solve expects only the upper triangle, so the lower half is removed from a
    // copy and full stays usable for the general solve.
    ZSparseMapMatrix upper(full);
    upper.keepUpperTriangle();
    std::vector<double> xSymmetric(b.size(), 0.0);
    upper.solve(b.data(), xSymmetric.data(), true, false);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(xSymmetric[std::size_t(i)], xGeneral[std::size_t(i)], 1e-12);

    // With the solution written into b, both solver kinds read b whole before overwriting it
    // and leave x alone.
    for (const ZSparseMapMatrix *m : {&full, &upper}) {
        const bool symmetric = m == &upper;
        // The -7 is a marker: any write to x in this mode would replace it.
        std::vector<double> inB = b, x(b.size(), -7.0);
        m->solve(inB.data(), x.data(), symmetric, true);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(inB[std::size_t(i)], xGeneral[std::size_t(i)], 1e-12)
                << "symmetric " << symmetric << " row " << i;
            EXPECT_EQ(x[std::size_t(i)], -7.0);
        }
    }
}

TEST(SparseMapMatrix, SolveReportsFactorisationFailures)
{
    ZSparseMapMatrix m(2, 2);
    // The second row is twice the first, so elimination leaves 4 - 2 * 2 = 0 as the last pivot.
    m(0, 0) = 1; m(0, 1) = 2; m(1, 0) = 2; m(1, 1) = 4;
    m.buildCsr();
    std::vector<double> b{1, 1}, x{0, 0};
    try {
        m.solve(b.data(), x.data(), false, false);
        ADD_FAILURE() << "no exception";
    } catch (const ZException &e) {
        EXPECT_EQ(e.message().toStdString(), "PARDISO error during numerical factorization: -4");
        EXPECT_EQ(e.location().toStdString(), "File: \"ZSparse_Core\" Line: 370");
    }
}

TEST(SparseMapMatrix, CountDifferences)
{
    ZSparseMapMatrix a(4, 3);
    fillExample(a);
    EXPECT_EQ(a.countDifferences(a), 0.0);

    ZSparseMapMatrix other(4, 3);
    fillExample(other);
    other(0, 0) += 0.001;    // not counted
    other(1, 1) += 0.0011;   // counted
    other(2, 2) = -0.5;      // counted against a missing entry
    other(2, 1) = 0.0;       // stored zero equals a missing one
    // Only (1, 1) and (2, 2) count. The comparison must give the same number from either side,
    // though the entry at (2, 2) is stored in just one of the matrices.
    EXPECT_EQ(a.countDifferences(other), 2.0);
    EXPECT_EQ(other.countDifferences(a), 2.0);
    EXPECT_EQ(a.rowMaps[2].size(), 0);   // reading inserted nothing

    ZSparseMapMatrix t(3, 4);
    t(0, 0) = 2; t(2, 0) = 3; t(1, 1) = 1; t(0, 3) = 1;
    // A result of -1 means that the shapes, taken with the transposed flags, do not match: 4 x 3
    // against 3 x 4.
    EXPECT_EQ(a.countDifferences(t), -1.0);
    t.transposed = true;
    EXPECT_EQ(a.countDifferences(t), 0.0);

    // An upper-only matrix reads as the full symmetric one.
    ZSparseMapMatrix sym(3, 3), upper(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            sym(i, j) = upper(i, j) = i + j + 1;
    // i + j + 1 is symmetric, so dropping the lower half loses no information and the comparison
    // can recover it from above the diagonal.
    upper.keepUpperTriangle();
    EXPECT_EQ(sym.countDifferences(upper), 0.0);
}

TEST(SparseMapMatrix, ConversionToCompressedRowMatrix)
{
    ZSparseMapMatrix m(4, 3);
    fillExample(m);
    ZSparseMatrix s;
    // Set beforehand to show that the conversion resets a flag left over in the target.
    s.transposed = true;
    ZSparseMatrix::fromMapMatrix(m, s);
    EXPECT_EQ(s.rows, 4);
    EXPECT_EQ(s.cols, 3);
    EXPECT_FALSE(s.transposed);
    EXPECT_EQ(s.symmetric, 0);
    EXPECT_EQ(s.rowStartCount, 5);
    EXPECT_EQ(s.nonZeros, 4);
    EXPECT_EQ(ints(s.rowStarts, 5), (std::vector<int>{1, 3, 4, 4, 5}));
    EXPECT_EQ(ints(s.columns, 4), (std::vector<int>{1, 3, 2, 1}));
    EXPECT_EQ(doubles(s.values, 4), (std::vector<double>{2, 3, 1, 1}));
    // buildCsr was never called on m, so the conversion must have read the row maps.
    EXPECT_EQ(m.rowStarts, nullptr);   // the source is not changed

    ZSparseMapMatrix u(2, 2);
    u(0, 0) = 1; u(1, 0) = 2; u(1, 1) = 3;
    u.keepUpperTriangle();
    // s still holds the 4 x 3 result, so this also covers refilling a used target. The upper-only
    // flag of the source becomes symmetric = 1.
    ZSparseMatrix::fromMapMatrix(u, s);
    EXPECT_EQ(s.symmetric, 1);
    EXPECT_EQ(s.nonZeros, 2);
}

TEST(SparseMapMatrix, TextHasOneLinePerRow)
{
    ZSparseMapMatrix m(2, 2);
    m(0, 0) = 1.5;
    m(1, 1) = -20;
    // Each number is right-aligned to ten characters and followed by a space, also at the end of a
    // line; missing entries print as zero.
    EXPECT_EQ(m.toText().toStdString(), "  1.50e+00   0.00e+00 \n  0.00e+00  -2.00e+01 \n");
}

TEST(SparseMapMatrix, RowCountAndEmptyRowStarts)
{
    ZSparseMapMatrix m(3, 5);
    // rowCount follows the transposed flag, whereas the rows field keeps the stored dimension.
    EXPECT_EQ(m.rowCount(), 3);
    m.transposed = true;
    EXPECT_EQ(m.rowCount(), 5);

    // Maps that hold nothing convert to row starts of ones (one-based, no entries).
    ZSparseMapMatrix empty(4, 4);
    empty.buildCsr();
    ASSERT_NE(empty.rowStarts, nullptr);
    // The loop includes index 4 because four rows need five starts.
    for (int r = 0; r <= 4; ++r)
        EXPECT_EQ(empty.rowStarts[r], 1) << r;
    EXPECT_EQ(empty.nonZeros, 0);
}

TEST(SparseMapMatrix, ScaleRowMultipliesOnlyThatRowsStoredValues)
{
    ZSparseMapMatrix m(3, 4);
    m.coeffRef(0, 1) = 2.0;
    m.coeffRef(1, 0) = 3.0;
    m.coeffRef(1, 3) = -1.5;
    m.coeffRef(2, 2) = 5.0;
    m.scaleRow(1, 0.5);
    m.scaleRow(7, 10.0);  // outside: nothing
    m.scaleRow(-1, 10.0);
    m.buildCsr();
    EXPECT_EQ(m.nonZeros, 4);
    // coeffRef hands out a writable reference, so it is used here only on positions already
    // stored; the entry count was checked first.
    EXPECT_EQ(m.coeffRef(0, 1), 2.0);
    EXPECT_EQ(m.coeffRef(1, 0), 1.5);
    EXPECT_EQ(m.coeffRef(1, 3), -0.75);
    EXPECT_EQ(m.coeffRef(2, 2), 5.0);
    EXPECT_EQ(m.rowMaps[1].size(), 2); // no entry added
}

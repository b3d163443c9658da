/*
 * Checks ZDenseMatrix from storage and reshaping through arithmetic and products to the singular
 * value decomposition and text output. Storage is column by column, while fromRows takes its
 * values row by row, so expected matrices read as written on paper. expectEqual compares shape
 * first and then elements, exactly unless a tolerance is given; many inputs are chosen so that
 * their results are exact in binary.
 */
#include "ZDenseMatrix.h"

#include "ZMatrix3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The list must hold at least rows * cols values; its length is not checked.
ZDenseMatrix fromRows(int rows, int cols, const std::vector<double> &values)
{
    ZDenseMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at(r, c) = values[r * cols + c];
    return m;
}

void expectEqual(const ZDenseMatrix &a, const ZDenseMatrix &b, double tolerance = 0.0)
{
    // A shape mismatch leaves this helper before any element is read out of range, but the calling
    // test carries on.
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.cols, b.cols);
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c)
            EXPECT_NEAR(a.at(r, c), b.at(r, c), tolerance) << "(" << r << "," << c << ")";
}

} // namespace

TEST(DenseMatrix, ConstructionAssignmentAndStorage)
{
    ZDenseMatrix empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.rows, 0);

    ZDenseMatrix m(2, 3);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(m.data[k], 0.0);
    m.at(1, 2) = 7.0;
    // Element (r, c) lies at r + c * rows, here 1 + 2 * 2 = 5.
    EXPECT_EQ(m.data[1 + 2 * 2], 7.0);

    ZDenseMatrix copy(m);
    copy.at(0, 0) = 1.0;
    EXPECT_EQ(m.at(0, 0), 0.0);
    EXPECT_EQ(copy.at(1, 2), 7.0);

    // Self-assignment must not release the storage before reading from it.
    copy = copy;
    EXPECT_EQ(copy.at(1, 2), 7.0);
    EXPECT_EQ(copy.rows, 2);

    // An empty or zero-sized source leaves the target 0 x 0 with no storage.
    const ZDenseMatrix zeroRows(0, 4);
    for (const ZDenseMatrix *source : std::vector<const ZDenseMatrix *>{&empty, &zeroRows}) {
        // The target starts out filled, so the assignment has to drop existing storage. The 0 x 4
        // source also shows that the column count is not carried over.
        ZDenseMatrix target(m);
        target = *source;
        EXPECT_EQ(target.rows, 0);
        EXPECT_EQ(target.cols, 0);
        EXPECT_EQ(target.data, nullptr);
    }

    const ZMatrix3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const ZDenseMatrix d(m3);
    ASSERT_EQ(d.rows, 3);
    ASSERT_EQ(d.cols, 3);
    // The nine values fill ZMatrix3 column by column too, so 2 sits below 1 and 4 to its right.
    EXPECT_EQ(d.at(1, 0), 2);
    EXPECT_EQ(d.at(0, 1), 4);
    ZMatrix3 back;
    back = d;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(back.m[k], m3.m[k]);

    m.resize(3, 1);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.at(2, 0), 0.0);
}

TEST(DenseMatrix, IdentityReshapeRandomAndFiniteness)
{
    ZDenseMatrix m(2, 3);
    // A leftover value at (1, 2) shows that setIdentity clears everything off the diagonal, also
    // in a matrix that is not square.
    m.data[5] = 4;
    m.setIdentity();
    expectEqual(m, fromRows(2, 3, {1, 0, 0, 0, 1, 0}));

    m.reshapeToColumn();
    EXPECT_EQ(m.rows, 6);
    EXPECT_EQ(m.cols, 1);
    // Reshaping keeps the storage order 1, 0, 0, 1, 0, 0 and only reinterprets it; with three rows
    // the second column starts at element 3.
    m.reshape(3, 2);
    EXPECT_EQ(m.at(0, 0), 1);
    EXPECT_EQ(m.at(0, 1), 1); // element 3 of the storage

    std::mt19937 g1(5), g2(5);
    ZDenseMatrix r(4, 5), s(4, 5);
    r.fillRandom(g1);
    s.fillRandom(g2);
    expectEqual(r, s);
    bool varied = false;
    for (int k = 0; k < 20; ++k) {
        EXPECT_GE(r.data[k], -9);
        EXPECT_LE(r.data[k], 9);
        EXPECT_EQ(r.data[k], std::floor(r.data[k]));
        varied = varied || r.data[k] != r.data[0];
    }
    EXPECT_TRUE(varied);
    // Row by row: the first draw lands at (0, 0), the second at (0, 1).
    std::mt19937 g3(5);
    // The shift leaves 31 bits, so the int is not negative and the remainder is 0 to 18, giving -9
    // to 9. Changing how fillRandom draws would break this exact match.
    const double first = static_cast<int>(g3() >> 1) % 19 - 9;
    const double second = static_cast<int>(g3() >> 1) % 19 - 9;
    EXPECT_EQ(r.at(0, 0), first);
    EXPECT_EQ(r.at(0, 1), second);

    EXPECT_TRUE(r.isFinite());
    r.at(3, 4) = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(r.isFinite());
    r.at(3, 4) = std::nan("");
    EXPECT_FALSE(r.isFinite());
}

TEST(DenseMatrix, ElementWiseAndScaling)
{
    const ZDenseMatrix a = fromRows(2, 2, {1, 2, 3, 4});
    const ZDenseMatrix b = fromRows(2, 2, {5, -1, 0.5, 2});
    expectEqual(a + b, fromRows(2, 2, {6, 1, 3.5, 6}));
    expectEqual(a - b, fromRows(2, 2, {-4, 3, 2.5, 2}));
    expectEqual(ZDenseMatrix::cwiseProduct(a, b), fromRows(2, 2, {5, -2, 1.5, 8}));
    expectEqual(a * 2.0, fromRows(2, 2, {2, 4, 6, 8}));
    expectEqual(a / 4.0, fromRows(2, 2, {0.25, 0.5, 0.75, 1}));
    expectEqual(-a, fromRows(2, 2, {-1, -2, -3, -4}));
    ZDenseMatrix c(a);
    c *= 3.0;
    c /= 2.0;
    expectEqual(c, fromRows(2, 2, {1.5, 3, 4.5, 6}));
    // c is 1.5 * a by now, so adding -1.5 * a leaves exact zeros.
    c.axpy(a, -1.5);
    expectEqual(c, ZDenseMatrix(2, 2));

    EXPECT_EQ(a.dot(b), 5 - 2 + 1.5 + 8);
    EXPECT_EQ((-a).absSum(), 10);
    EXPECT_EQ((a - b).sum(), -4 + 3 + 2.5 + 2);
    // Column sums collapse the rows into a 1 x 2 row (1 + 3, 2 + 4); row sums give a 2 x 1 column.
    expectEqual(ZDenseMatrix::columnSums(a), fromRows(1, 2, {4, 6}));
    expectEqual(ZDenseMatrix::rowSums(a), fromRows(2, 1, {3, 7}));
}

TEST(DenseMatrix, ProductsGemmAndGemv)
{
    const ZDenseMatrix a = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const ZDenseMatrix b = fromRows(3, 2, {7, 8, 9, 10, 11, 12});
    expectEqual(a * b, fromRows(2, 2, {58, 64, 139, 154}));

    ZDenseMatrix c = fromRows(2, 2, {1, 1, 1, 1});
    // The third argument scales the product and the fourth the old content: 2 * 58 - 1 = 115 at
    // (0, 0).
    c.gemm(a, b, 2.0, -1.0);
    expectEqual(c, fromRows(2, 2, {115, 127, 277, 307}));

    const ZDenseMatrix x = fromRows(3, 1, {1, 0, -1});
    ZDenseMatrix y;
    // y starts empty and takes its size from the product. The first entry is 1 - 3 = -2; the next
    // call adds the same product to it, giving -4.
    y.gemv(a, x, 1.0, 0.0);
    expectEqual(y, fromRows(2, 1, {-2, -2}));
    y.gemv(a, x, 1.0, 1.0);
    expectEqual(y, fromRows(2, 1, {-4, -4}));
    // A wrong row count is replaced by a zero-filled column first.
    ZDenseMatrix z = fromRows(3, 1, {9, 9, 9});
    z.gemv(a, x, 1.0, 1.0);
    expectEqual(z, fromRows(2, 1, {-2, -2}));
}

TEST(DenseMatrix, TransposesCopiesAndHomogeneous)
{
    const ZDenseMatrix a = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const ZDenseMatrix t = fromRows(3, 2, {1, 4, 2, 5, 3, 6});
    expectEqual(ZDenseMatrix::transposed(a), t);
    ZDenseMatrix b(a);
    b.transposeInPlace();
    expectEqual(b, t);
    expectEqual(ZDenseMatrix::copyRow(a, 1), fromRows(1, 3, {4, 5, 6}));
    expectEqual(ZDenseMatrix::copyColumn(a, 2), fromRows(2, 1, {3, 6}));

    expectEqual(ZDenseMatrix::fromHomogeneous(fromRows(3, 1, {4, 6, 2})), fromRows(2, 1, {2, 3}));
    expectEqual(ZDenseMatrix::toHomogeneous(fromRows(2, 1, {2, 3})), fromRows(3, 1, {2, 3, 1}));
    // Each column is a line divided by the length of its first two entries: (3, 4, 10) by 5 and
    // (1, 0, -2) by 1. Both roots are exact in single precision, so no tolerance is needed.
    expectEqual(ZDenseMatrix::normalizeLines(fromRows(3, 2, {3, 1, 4, 0, 10, -2})),
                fromRows(3, 2, {0.6, 1, 0.8, 0, 2, -2}));
    // The root is rounded to single precision before dividing.
    const ZDenseMatrix line = ZDenseMatrix::normalizeLines(fromRows(3, 1, {1, 1, 0}));
    // Exact equality is intended: the single-precision root of 2 differs from the double one by
    // about 2e-8, so dividing by the unrounded root would fail.
    EXPECT_EQ(line.at(0, 0), 1.0 / static_cast<double>(static_cast<float>(std::sqrt(2.0))));
}

TEST(DenseMatrix, SvdShapesOrderAndReconstruction)
{
    // One wide, one tall and one square input; the last has its diagonal out of order, so the
    // sorting has work to do.
    const std::vector<ZDenseMatrix> inputs = {
        fromRows(2, 3, {3, 1, -2, 0.5, 4, 1}),
        fromRows(4, 2, {1, 2, 3, 4, 5, 6, 7, 9}),
        fromRows(3, 3, {2, 0, 0, 0, 5, 0, 0, 0, 1}),
    };
    for (const ZDenseMatrix &a : inputs) {
        ZDenseMatrix U, S, VT;
        a.svd(U, S, VT);
        EXPECT_EQ(U.rows, a.rows);
        // U and VT are full square matrices and S has the shape of the input, so U * S * VT
        // multiplies without trimming.
        EXPECT_EQ(U.cols, a.rows);
        EXPECT_EQ(S.rows, a.rows);
        EXPECT_EQ(S.cols, a.cols);
        EXPECT_EQ(VT.rows, a.cols);
        EXPECT_EQ(VT.cols, a.cols);
        const int k = std::min(a.rows, a.cols);
        for (int i = 1; i < k; ++i)
            EXPECT_GE(S.at(i - 1, i - 1), S.at(i, i));
        for (int r = 0; r < S.rows; ++r)
            for (int c = 0; c < S.cols; ++c) {
                if (r != c) {
                    EXPECT_EQ(S.at(r, c), 0.0);
                }
            }
        // Singular vectors are fixed only up to sign, so the product is compared instead of the
        // single factors.
        expectEqual(U * S * VT, a, 1e-12);
        // VT times its transpose must be the identity, meaning its rows are orthonormal.
        expectEqual(VT * ZDenseMatrix::transposed(VT), [&] {
            ZDenseMatrix I(a.cols, a.cols);
            I.setIdentity();
            return I;
        }(), 1e-12);
    }
    // diag(2, 5, 1): 5 first, 1 last, the last row of VT is the third axis.
    ZDenseMatrix U, S, VT;
    inputs[2].svd(U, S, VT);
    EXPECT_DOUBLE_EQ(S.at(0, 0), 5);
    EXPECT_DOUBLE_EQ(S.at(2, 2), 1);
    EXPECT_DOUBLE_EQ(std::fabs(VT.at(2, 2)), 1);
}

TEST(DenseMatrix, CountDifferences)
{
    const ZDenseMatrix a = fromRows(2, 2, {1, 2, 3, 4});
    ZDenseMatrix b(a);
    EXPECT_EQ(a.countDifferences(b), 0.0);
    b.at(0, 0) += 0.001;
    b.at(0, 1) -= 0.001;
    // A change of 0.001 in either direction is not counted, while 0.0011 below is, so the
    // threshold lies between them. The result is the number of differing elements, not their size.
    EXPECT_EQ(a.countDifferences(b), 0.0);
    b.at(1, 0) += 0.0011;
    b.at(1, 1) -= 5;
    EXPECT_EQ(a.countDifferences(b), 2.0);
    // A 4 x 1 matrix has as many elements as a 2 x 2 one but still gives -1: the shape has to
    // match, not just the count.
    EXPECT_EQ(a.countDifferences(ZDenseMatrix(4, 1)), -1.0);
    EXPECT_EQ(a.countDifferences(ZDenseMatrix(2, 3)), -1.0);
}

TEST(DenseMatrix, ToText)
{
    const ZDenseMatrix a = fromRows(2, 2, {1, -250, 0.0312, 0});
    // Rows are printed in reading order despite the column storage. Each number is right-aligned
    // in ten characters with two decimals and followed by a space, also at the end of a line.
    EXPECT_EQ(a.toText().toStdString(), "  1.00e+00  -2.50e+02 \n  3.12e-02   0.00e+00 \n");
}

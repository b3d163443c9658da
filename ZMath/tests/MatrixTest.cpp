#include "ZMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <type_traits>
#include <vector>

namespace {

// Builds a matrix from values given row by row.
ZMatrix fromRows(int rows, int cols, std::vector<double> values)
{
    ZMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at(r, c) = values[r * cols + c];
    return m;
}

// Exact comparison that treats NaN as equal to NaN and tells -0.0 from 0.0.
::testing::AssertionResult sameMatrix(const ZMatrix &actual, const ZMatrix &expected)
{
    if (actual.rows != expected.rows || actual.cols != expected.cols)
        return ::testing::AssertionFailure() << "shape " << actual.rows << "x" << actual.cols
                                             << ", expected " << expected.rows << "x" << expected.cols;
    for (int k = 0; k < actual.rows * actual.cols; ++k) {
        const double a = actual.item(k), e = expected.item(k);
        const bool same = (std::isnan(a) && std::isnan(e))
                          || (a == e && std::signbit(a) == std::signbit(e));
        if (!same)
            return ::testing::AssertionFailure() << "item " << k << " is " << a << ", expected " << e;
    }
    return ::testing::AssertionSuccess();
}

const double inf = std::numeric_limits<double>::infinity();
const double qnan = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(MatrixTest, EmptyMatricesAndValueSemantics)
{
    const ZMatrix empty;
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.cols, 0);
    EXPECT_EQ(empty.data, nullptr);

    const ZMatrix wide(0, 5);
    EXPECT_EQ(wide.rows, 0);
    EXPECT_EQ(wide.cols, 5);

    const ZMatrix copy(wide);
    EXPECT_EQ(copy.rows, 0);
    EXPECT_EQ(copy.cols, 0);
    EXPECT_EQ(copy.data, nullptr);

    ZMatrix target = fromRows(2, 2, {1, 2, 3, 4});
    target = wide;
    EXPECT_EQ(target.rows, 0);
    EXPECT_EQ(target.cols, 0);
    EXPECT_EQ(target.data, nullptr);

    // A moved-from zero-column matrix obeys the same rule as a copy.
    ZMatrix tall(4, 0);
    ZMatrix moved(std::move(tall));
    EXPECT_EQ(moved.rows, 0);
    EXPECT_EQ(moved.cols, 0);

    // Copies own their elements.
    ZMatrix a = fromRows(1, 2, {1, 2});
    ZMatrix b(a);
    ZMatrix c;
    c = a;
    a.at(0, 0) = 9;
    EXPECT_EQ(b.at(0, 0), 1);
    EXPECT_EQ(c.at(0, 0), 1);
    EXPECT_EQ(c.rows, 1);
    EXPECT_EQ(c.cols, 2);

    static_assert(std::is_void<decltype(c = a)>::value, "assignments do not chain");
}

TEST(MatrixTest, ResizeAndClearDiscardContent)
{
    ZMatrix m = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    m.resize(2, 3);
    EXPECT_TRUE(sameMatrix(m, ZMatrix(2, 3)));
    m.resize(0, 5);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 5);
    m.clear();
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.data, nullptr);
}

TEST(MatrixTest, StorageIsColumnMajor)
{
    const ZMatrix m = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const std::vector<double> items = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(m.item(k), items[k]) << k;
}

TEST(MatrixTest, MatrixResults)
{
    const ZMatrix m33 = fromRows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const ZMatrix m32 = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        const char *name;
        std::function<ZMatrix()> actual;
        ZMatrix expected;
    };
    const std::vector<Case> cases = {
        {"identity of 2x3", [] { ZMatrix m = fromRows(2, 3, {5, 5, 5, 5, 5, 5}); m.setIdentity(); return m; },
         fromRows(2, 3, {1, 0, 0, 0, 1, 0})},
        {"block bounds inclusive", [&] { return m33.copyBlock(1, 2, 0, 0); }, fromRows(2, 1, {4, 7})},
        {"inner block", [&] { return m33.copyBlock(0, 1, 1, 2); }, fromRows(2, 2, {2, 3, 5, 6})},
        {"column of 3x2", [&] { return m32.copyColumn(1); }, fromRows(3, 1, {2, 4, 6})},
        {"row of 3x2", [&] { return m32.copyRow(2); }, fromRows(1, 2, {5, 6})},
        {"paste at offset", [] { ZMatrix m(3, 3); m.pasteBlock(fromRows(1, 2, {7, 8}), 2, 1); return m; },
         fromRows(3, 3, {0, 0, 0, 0, 0, 0, 0, 7, 8})},
        {"tiled", [] { return fromRows(1, 2, {1, 2}).tiled(2, 2); },
         fromRows(2, 4, {1, 2, 1, 2, 1, 2, 1, 2})},
        {"reshape stacks columns", [&] { ZMatrix m(m32); m.reshapeToColumn(); return m; },
         fromRows(6, 1, {1, 3, 5, 2, 4, 6})},
        {"sum", [&] { return m32 + m32; }, fromRows(3, 2, {2, 4, 6, 8, 10, 12})},
        {"difference", [&] { return m32 - m32 * 2.0; }, fromRows(3, 2, {-1, -2, -3, -4, -5, -6})},
        {"negation", [] { return -fromRows(1, 2, {1, 0}); }, fromRows(1, 2, {-1, -0.0})},
        {"product", [&] { return m33 * m32; }, fromRows(3, 2, {22, 28, 49, 64, 76, 100})},
        {"division by zero", [] { return fromRows(1, 3, {1, -1, 0}) / 0.0; }, fromRows(1, 3, {inf, -inf, qnan})},
        {"transposed", [&] { return ZMatrix::transposed(m32); }, fromRows(2, 3, {1, 3, 5, 2, 4, 6})},
        {"greater mask", [] { return ZMatrix::greaterMask(fromRows(1, 4, {1, 2, 3, qnan}), 2); },
         fromRows(1, 4, {0, 0, 1, 0})},
        {"less mask", [] { return ZMatrix::lessMask(fromRows(1, 4, {1, 2, 3, qnan}), 2); },
         fromRows(1, 4, {1, 0, 0, 0})},
        {"cwise product", [&] { return ZMatrix::cwiseProduct(m32, m32); }, fromRows(3, 2, {1, 4, 9, 16, 25, 36})},
        {"cwise quotient", [] { return ZMatrix::cwiseQuotient(fromRows(1, 2, {1, 6}), fromRows(1, 2, {4, 3})); },
         fromRows(1, 2, {0.25, 2})},
        {"cwise pow", [] { return ZMatrix::cwisePow(fromRows(1, 2, {4, 9}), 0.5); }, fromRows(1, 2, {2, 3})},
        {"cwise abs keeps -0 and NaN", [] { return ZMatrix::cwiseAbs(fromRows(1, 4, {-2, 3, -0.0, qnan})); },
         fromRows(1, 4, {2, 3, -0.0, qnan})},
        {"column sums", [&] { return ZMatrix::columnSums(m32); }, fromRows(1, 2, {9, 12})},
        {"row sums", [&] { return ZMatrix::rowSums(m32); }, fromRows(3, 1, {3, 7, 11})},
        {"cross of row and column", [] { return ZMatrix::cross(fromRows(1, 3, {1, 0, 0}), fromRows(3, 1, {0, 1, 0})); },
         fromRows(3, 1, {0, 0, 1})},
        {"cross", [] { return ZMatrix::cross(fromRows(3, 1, {1, 2, 3}), fromRows(3, 1, {4, 5, 6})); },
         fromRows(3, 1, {-3, 6, -3})},
        {"normalized", [] { return ZMatrix::normalized(fromRows(2, 1, {3, 4})); }, fromRows(2, 1, {0.6, 0.8})},
        {"to homogeneous", [&] { return ZMatrix::toHomogeneous(fromRows(2, 2, {1, 2, 3, 4})); },
         fromRows(3, 2, {1, 2, 3, 4, 1, 1})},
        {"from homogeneous", [] { return ZMatrix::fromHomogeneous(fromRows(3, 1, {2, 4, 2})); }, fromRows(2, 1, {1, 2})},
        {"normalize homogeneous", [] { return ZMatrix::normalizeHomogeneous(fromRows(3, 1, {2, 4, 2})); },
         fromRows(3, 1, {1, 2, 1})},
        {"normalize homogeneous at infinity", [] { return ZMatrix::normalizeHomogeneous(fromRows(2, 1, {2, 0})); },
         fromRows(2, 1, {inf, 1})},
        {"normalize lines",
         [] { return ZMatrix::normalizeLines(fromRows(4, 3, {0, 3, qnan, 0, 4, 0, 5, 10, 1, 7, 7, 7})); },
         fromRows(4, 3, {0, 0.6, qnan, 0, 0.8, qnan, 0, 2, qnan, 0, 0, 0})},
        {"gram", [&] { return ZMatrix::gram(m32); }, fromRows(2, 2, {35, 44, 44, 56})},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(sameMatrix(c.actual(), c.expected)) << c.name;
}

TEST(MatrixTest, ScalarResults)
{
    struct Case {
        const char *name;
        double actual;
        double expected;
    };
    const ZMatrix column = fromRows(3, 1, {3, 4, 12});
    const ZMatrix row = fromRows(1, 3, {3, 4, 12});
    const std::vector<Case> cases = {
        {"norm of column", ZMatrix::norm(column), 13},
        {"norm of row reads the first column only", ZMatrix::norm(row), 3},
        {"norm of 3x2 reads the first column only", ZMatrix::norm(fromRows(3, 2, {3, 1, 4, 1, 12, 1})), 13},
        {"sum", ZMatrix::sum(fromRows(2, 2, {1, 2, 3, 4})), 10},
        {"dot", ZMatrix::dot(column, column), 169},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    EXPECT_TRUE(ZMatrix().isFinite());
    EXPECT_TRUE(ZMatrix(0, 5).isFinite());
    EXPECT_TRUE(column.isFinite());
    EXPECT_FALSE(fromRows(1, 3, {1, inf, 2}).isFinite());
    EXPECT_FALSE(fromRows(1, 2, {qnan, 2}).isFinite());
}

TEST(MatrixTest, FillRandomIsReproducibleAndBounded)
{
    std::mt19937 g1(42), g2(42);
    ZMatrix a(4, 5), b(4, 5);
    a.fillRandom(10, g1);
    b.fillRandom(10, g2);
    EXPECT_TRUE(sameMatrix(a, b));
    bool varies = false;
    for (int k = 0; k < 20; ++k) {
        EXPECT_GE(a.item(k), 0);
        EXPECT_LT(a.item(k), 10);
        EXPECT_EQ(a.item(k), std::floor(a.item(k)));
        varies = varies || a.item(k) != a.item(0);
    }
    EXPECT_TRUE(varies);
}

TEST(MatrixTest, StreamFormat)
{
    struct Case {
        const char *name;
        ZMatrix m;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"identity", fromRows(2, 2, {1, 0, 0, 1}), "1 0 \n0 1 \n"},
        {"row", fromRows(1, 3, {1, 2.5, -3}), "1 2.5 -3 \n"},
        {"column", fromRows(3, 1, {1, 2, 3}), "1 \n2 \n3 \n"},
        {"empty", ZMatrix(), ""},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        out << c.m;
        EXPECT_EQ(out.str(), c.text) << c.name;
    }

    // Input is read in row order into the existing shape.
    std::istringstream in("1 2 3\n4 5 6 7");
    ZMatrix m(2, 3);
    in >> m;
    EXPECT_TRUE(sameMatrix(m, fromRows(2, 3, {1, 2, 3, 4, 5, 6})));
    int rest = 0;
    in >> rest;
    EXPECT_EQ(rest, 7);
}

// Small matrices keep their elements inside the object, larger ones on the heap: copies and
// moves across that boundary must carry the values and leave independent matrices.
TEST(MatrixTest, InlineAndHeapStorageBehaveAlike)
{
    for (int n : {1, 9, 16, 17, 30}) {
        ZMatrix a(n, 1);
        for (int k = 0; k < n; ++k)
            a.item(k) = k + 0.5;
        ZMatrix copy(a);
        ZMatrix moved(std::move(copy));
        EXPECT_EQ(copy.data, nullptr) << n;
        EXPECT_EQ(copy.rows, 0) << n;
        ZMatrix assigned(4, 4);
        assigned = moved;
        ZMatrix moveAssigned(5, 5);
        moveAssigned = std::move(moved);
        for (const ZMatrix *m : {&assigned, &moveAssigned}) {
            ASSERT_EQ(m->rows, n);
            ASSERT_EQ(m->cols, 1);
            EXPECT_NE(m->data, a.data);
            EXPECT_TRUE(sameMatrix(*m, a)) << n;
        }
        // Writes to one never show in another.
        moveAssigned.item(0) = -7.0;
        EXPECT_EQ(assigned.item(0), 0.5);
        EXPECT_EQ(a.item(0), 0.5);
        // A matrix moved into itself through a reference stays as it was.
        ZMatrix &self = moveAssigned;
        moveAssigned = std::move(self);
        EXPECT_EQ(moveAssigned.item(0), -7.0);
        // Resizing starts from zeros whatever the storage held.
        moveAssigned.resize(n, 1);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(moveAssigned.item(k), 0.0);
    }
}

// The unrolled products of the common small shapes give the bits of the general loop (sums
// from 0.0 upward over k), including the sign of a zero.
TEST(MatrixTest, SmallProductsMatchTheGeneralSum)
{
    struct Shape {
        int r, k, c;
    };
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (const Shape &s : {Shape{3, 3, 3}, Shape{3, 3, 1}, Shape{4, 4, 4}, Shape{4, 4, 1}, Shape{2, 2, 2},
                           Shape{2, 2, 1}, Shape{3, 4, 1}, Shape{3, 4, 4}, Shape{2, 3, 5}, Shape{5, 2, 3}}) {
        for (bool signedZeros : {false, true}) {
            ZMatrix a(s.r, s.k), b(s.k, s.c);
            for (int i = 0; i < s.r * s.k; ++i)
                a.item(i) = value(generator);
            for (int i = 0; i < s.k * s.c; ++i)
                b.item(i) = value(generator);
            if (signedZeros) {
                // Only zero products, the first of them -0, reach column 0: the general sum
                // gives +0 there.
                for (int i = 0; i < s.r; ++i)
                    a.at(i, 0) = -0.0;
                for (int k = 0; k < s.k; ++k)
                    b.at(k, 0) = k == 0 ? 1.0 : 0.0;
            }
            ZMatrix expected(s.r, s.c);
            for (int j = 0; j < s.c; ++j)
                for (int i = 0; i < s.r; ++i) {
                    double sum = 0.0;
                    for (int k = 0; k < s.k; ++k)
                        sum += a.at(i, k) * b.at(k, j);
                    expected.at(i, j) = sum;
                }
            const ZMatrix product = a * b;
            EXPECT_TRUE(sameMatrix(product, expected)) << s.r << "x" << s.k << " * " << s.k << "x" << s.c;
            if (signedZeros) {
                EXPECT_EQ(product.at(0, 0), 0.0);
                EXPECT_FALSE(std::signbit(product.at(0, 0))) << s.r << "x" << s.k << " * " << s.k << "x" << s.c;
            }
        }
    }
}

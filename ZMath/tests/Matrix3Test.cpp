#include "ZMatrix3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

ZMatrix3 fromRows(const std::vector<double> &v)
{
    ZMatrix3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = v[3 * r + c];
    return m;
}

void expectNear(const ZMatrix3 &a, const ZMatrix3 &b, double tolerance)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.at(r, c), b.at(r, c), tolerance) << "(" << r << "," << c << ")";
}

} // namespace

TEST(Matrix3, ConstructionAndLayout)
{
    const ZMatrix3 zero;
    for (double v : zero.m)
        EXPECT_EQ(v, 0.0);
    const ZMatrix3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.at(0, 0), 1);
    EXPECT_EQ(m.at(2, 0), 3);
    EXPECT_EQ(m.at(0, 2), 7);
    expectNear(ZMatrix3::identity(), fromRows({1, 0, 0, 0, 1, 0, 0, 0, 1}), 0.0);
    expectNear(ZMatrix3::transposed(m), ZMatrix3(1, 4, 7, 2, 5, 8, 3, 6, 9), 0.0);
}

TEST(Matrix3, Arithmetic)
{
    const ZMatrix3 a = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 10});
    const ZMatrix3 b = fromRows({-1, 0, 2, 3, 1, 0, 0, 4, 1});
    expectNear(a + b, fromRows({0, 2, 5, 7, 6, 6, 7, 12, 11}), 0.0);
    expectNear(a - b, fromRows({2, 2, 1, 1, 4, 6, 7, 4, 9}), 0.0);
    // Textbook product of the row-listed matrices.
    expectNear(a * b, fromRows({5, 14, 5, 11, 29, 14, 17, 48, 24}), 0.0);

    const ZMatrix3 rz90 = fromRows({0, -1, 0, 1, 0, 0, 0, 0, 1});
    expectNear(rz90 * rz90, fromRows({-1, 0, 0, 0, -1, 0, 0, 0, 1}), 0.0);
}

TEST(Matrix3, Inverse)
{
    expectNear(ZMatrix3::inverse(ZMatrix3::identity()), ZMatrix3::identity(), 0.0);

    const ZMatrix3 a = fromRows({2, -1, 0, 1, 3, 1, 0.5, 0, 4});
    expectNear(a * ZMatrix3::inverse(a), ZMatrix3::identity(), 1e-15);
    expectNear(ZMatrix3::inverse(a) * a, ZMatrix3::identity(), 1e-15);

    // Singular inputs give the zero matrix.
    const std::vector<ZMatrix3> singular = {
        ZMatrix3(),
        fromRows({1, 2, 3, 1, 2, 3, 4, 5, 6}),
        fromRows({0.1, 0.7, 0.3, 4, 5, 6, 0.1, 0.7, 0.3}),
        fromRows({1, 2, 3, 4, 5, 6, 0, 0, 0}),
    };
    for (const ZMatrix3 &s : singular)
        expectNear(ZMatrix3::inverse(s), ZMatrix3(), 0.0);

    // Tiny but regular: still inverted.
    const ZMatrix3 tiny = fromRows({1e-100, 0, 0, 0, 1e-100, 0, 0, 0, 1e-100});
    EXPECT_DOUBLE_EQ(ZMatrix3::inverse(tiny).at(1, 1), 1e100);
}

TEST(Matrix3, SymmetricEigen)
{
    const std::vector<ZMatrix3> inputs = {
        fromRows({4, 1, -2, 1, 3, 0.5, -2, 0.5, 1}),
        fromRows({2, 0, 0, 0, 7, 0, 0, 0, -3}),
        fromRows({1, 1, 1, 1, 1, 1, 1, 1, 1}),
        fromRows({5, 0, 0, 0, 5, 0, 0, 0, 5}),
    };
    for (const ZMatrix3 &a : inputs) {
        ZMatrix3 V, VT;
        ZMatrix3 D = fromRows({0, 11, 12, 13, 0, 14, 15, 16, 0});
        ZMatrix3::symmetricEigen(a, V, D, VT);
        EXPECT_GE(D.at(0, 0), D.at(1, 1));
        EXPECT_GE(D.at(1, 1), D.at(2, 2));
        // Off-diagonal values of D are left as they were.
        EXPECT_EQ(D.at(0, 1), 11);
        EXPECT_EQ(D.at(2, 1), 16);
        expectNear(VT, ZMatrix3::transposed(V), 0.0);
        expectNear(V * VT, ZMatrix3::identity(), 1e-14);
        ZMatrix3 diagonal;
        for (int i = 0; i < 3; ++i)
            diagonal.at(i, i) = D.at(i, i);
        expectNear(V * diagonal * VT, a, 1e-13);
    }
    ZMatrix3 V, D, VT;
    ZMatrix3::symmetricEigen(inputs[1], V, D, VT);
    EXPECT_EQ(D.at(0, 0), 7);
    EXPECT_EQ(D.at(1, 1), 2);
    EXPECT_EQ(D.at(2, 2), -3);
    ZMatrix3::symmetricEigen(inputs[2], V, D, VT);
    EXPECT_NEAR(D.at(0, 0), 3, 1e-14);
    EXPECT_NEAR(D.at(1, 1), 0, 1e-14);
    EXPECT_NEAR(D.at(2, 2), 0, 1e-14);
}

TEST(Matrix3, ToText)
{
    const ZMatrix3 m = fromRows({1, 0, 0, 0, -2.5, 0, 0, 0, 1e10});
    EXPECT_EQ(m.toText().toStdString(), std::string("  1.00e+00   0.00e+00   0.00e+00 \n"
                                         "  0.00e+00  -2.50e+00   0.00e+00 \n"
                                         "  0.00e+00   0.00e+00   1.00e+10 \n"));
}

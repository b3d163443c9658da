#include "ZPolynomialRoots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Roots, SinglePrecisionConstants)
{
    EXPECT_EQ(kRootBracketStep, double(0.1f));
    EXPECT_EQ(kRootBisectionTolerance, double(1e-7f));
}

TEST(Roots, CardanoRootsComeInAFixedOrder)
{
    struct Case
    {
        double a0, a1, a2;
        int count;
        double re[3], im[3];
    };
    const Case cases[] = {
        // (t - 1)(t - 2)(t - 3): three real roots, largest first.
        {-6, 11, -6, 3, {3, 1, 2}, {0, 0, 0}},
        // t^3 - t: a0 = 0 puts the root 0 first.
        {0, -1, 0, 3, {0, 1, -1}, {0, 0, 0}},
        // t (t^2 + 2t + 5): roots 0 and -1 +- 2i.
        {0, 5, 2, 1, {0, -1, -1}, {0, 2, -2}},
        // (t - 1)(t^2 + 1): the real root first, then the conjugate pair.
        {-1, 1, -1, 1, {1, 0, 0}, {0, 1, -1}},
        // (t - 1)^3 and (t + 2)^3: a triple root comes back three times.
        {-1, 3, -3, 3, {1, 1, 1}, {0, 0, 0}},
        {8, 12, 6, 3, {-2, -2, -2}, {0, 0, 0}},
        // t^3: the triple root 0 through the a0 = 0 branch.
        {0, 0, 0, 3, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        double re[3], im[3];
        EXPECT_EQ(cardanoRoots(c.a0, c.a1, c.a2, re, im), c.count) << c.a0 << " " << c.a1 << " " << c.a2;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(re[i], c.re[i], 1e-12) << "root " << i << " of " << c.a0 << " " << c.a1 << " " << c.a2;
            EXPECT_NEAR(im[i], c.im[i], 1e-12) << "root " << i << " of " << c.a0 << " " << c.a1 << " " << c.a2;
            // Real roots carry an imaginary part of exactly zero.
            if (c.im[i] == 0.0) {
                EXPECT_EQ(im[i], 0.0);
            }
        }
    }
}

TEST(Roots, NearestCubicRoot)
{
    struct Case { double p, q, expected, tolerance; };
    const Case cases[] = {
        {-1, 0, 1, 1e-15},    // roots 0, 1, -1 at distances 1, 0, 2 from -1/p = 1
        {10, -11, 1, 1e-14},  // the only real root of t^3 + 10t - 11
        {1e-7, -1, 0, 0},     // its real root lies about 1e7 from -1/p: none qualifies
        {1, 0, 0, 0},         // t (t^2 + 1): the only real root is 0 itself
    };
    for (const Case& c : cases)
        EXPECT_NEAR(nearestCubicRoot(c.p, c.q), c.expected, c.tolerance) << c.p << " " << c.q;
}

TEST(Roots, BracketingSolversReachTheRootNearTheStart)
{
    EXPECT_EQ(solveRadialOdd(0.5, 0, 0), 0.5);
    EXPECT_NEAR(solveRadialOdd(1.11, 0.1, 0.01), 1.0, 1e-7);
    EXPECT_EQ(solveRadialOdd(1.1, 0.1, 0), nearestCubicRoot(10, -11));
    EXPECT_NEAR(solveRadialOdd(1.1, 0.1, 0), 1.0, 1e-14);

    const double linear = solveRadialPolynomial(0.3, 0, 0, 0);
    EXPECT_NEAR(linear, 0.3, 1e-7);
    EXPECT_NE(linear, 0.3); // a bisection midpoint, not the start

    // r + 0.2 r^3 - 0.05 r^5 + 0.01 r^7 at r = 0.8.
    const double r = 0.8;
    const double value = r + 0.2 * std::pow(r, 3) - 0.05 * std::pow(r, 5) + 0.01 * std::pow(r, 7);
    EXPECT_NEAR(solveRadialPolynomial(value, 0.2, -0.05, 0.01), r, 1e-7);

    // (x - 1.5)(x^2 + 1), started at 1.
    EXPECT_NEAR(cubicRootNear(1.0, -1.5, 1.0, -1.5), 1.5, 1e-7);
    // Negative start: (x + 2)(x - 1)(x - 3) from -2.3 finds -2, not a root on the other side.
    EXPECT_NEAR(cubicRootNear(-2.3, -2.0, -5.0, 6.0), -2.0, 1e-7);
}

TEST(Roots, BracketingSolversAlwaysEnd)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A zero or NaN start comes straight back.
    EXPECT_EQ(solveRadialPolynomial(0.0, 0.1, 0.2, 0.3), 0.0);
    EXPECT_EQ(solveRadialOdd(0.0, 0.1, 0.2), 0.0);
    EXPECT_EQ(cubicRootNear(0.0, 1.0, 2.0, 3.0), 0.0);
    EXPECT_TRUE(std::isnan(solveRadialPolynomial(nan, 0.1, 0, 0)));
    EXPECT_TRUE(std::isnan(cubicRootNear(nan, 1.0, 2.0, 3.0)));
    // Too large for the absolute tolerance: the bisection ends once the midpoint hits an end.
    EXPECT_NEAR(solveRadialPolynomial(1e12, 0, 0, 0), 1e12, 1e-3);
    // A NaN coefficient never gives a sign change.
    EXPECT_TRUE(std::isnan(solveRadialPolynomial(0.5, nan, 0, 0)));
    EXPECT_TRUE(std::isnan(solveRadialOdd(0.5, 0.1, nan)));
}

TEST(Roots, PolynomialRootInUnitRange)
{
    EXPECT_NEAR(polynomialRootInUnitRange(-0.5, 1, 0, 0, 0), 0.5, 1e-5);
    EXPECT_EQ(polynomialRootInUnitRange(1, 1, 0, 0, 0), -1.0);
    // The lens model's form a r^4 + b r^3 + c r^2 + (1 - a - b - c) r = 0.6.
    const double a = 0.05, b = -0.1, c = 0.2;
    const double x = polynomialRootInUnitRange(-0.6, 1 - a - b - c, c, b, a);
    EXPECT_NEAR(a * x * x * x * x + b * x * x * x + c * x * x + (1 - a - b - c) * x, 0.6, 1e-5);
}

TEST(Roots, Quadratics)
{
    EXPECT_EQ(quadraticRoot(-3, 2), 2.0);
    EXPECT_EQ(quadraticRoot(0, 1), 0.0);
    EXPECT_EQ(quadraticRoot(2, 1), -1.0);
    EXPECT_EQ(quadraticRootNearest(1.2, -3, 2), 1.0);
    EXPECT_EQ(quadraticRootNearest(1.8, -3, 2), 2.0);
    EXPECT_EQ(quadraticRootNearest(1.5, -3, 2), 1.0); // a tie gives the smaller root
    EXPECT_EQ(quadraticRootNearest(5, 0, 1), 0.0);
}

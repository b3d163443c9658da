/*
 * Checks conversions between 3x3 rotation matrices and quaternions, the angles read from them,
 * averaging, sign alignment and a few small matrix helpers. Quaternions have the scalar part
 * first, and since q and -q describe the same rotation, several expected values pin down which
 * sign comes out. Fixed tables cover known values; the last test chains the conversions over
 * random rotations and compares angles with a separate trace formula.
 */
#include "ZQuaternion.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

ZMatrix fromRows(std::vector<double> values)
{
    ZMatrix m(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at(r, c) = values[r * 3 + c];
    return m;
}

ZMatrix identity()
{
    ZMatrix I(3, 3);
    I.setIdentity();
    return I;
}

// The axis may have any non-zero length, because scaling it to a unit vector leaves angle alone to
// set the turn. A zero axis would give 0 / 0, which is NaN.
ZMatrix aboutAxis(double x, double y, double z, double angle)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    return rotationFromRotationVector(x / n * angle, y / n * angle, z / n * angle);
}

::testing::AssertionResult near(const ZMatrix &actual, const ZMatrix &expected, double tolerance)
{
    // The comparison is negated so that a NaN difference, for which <= is false, counts as a
    // failure. A tolerance of 0 asks for equal values, though 0.0 and -0.0 still match.
    for (int k = 0; k < 9; ++k)
        if (!(std::fabs(actual.item(k) - expected.item(k)) <= tolerance))
            return ::testing::AssertionFailure() << "item " << k << " is " << actual.item(k)
                                                 << ", expected " << expected.item(k) << "\n" << actual;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult near(const ZQuaternion &actual, const ZQuaternion &expected, double tolerance)
{
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(actual[k] - expected[k]) <= tolerance))
            return ::testing::AssertionFailure() << "component " << k << " is " << actual[k]
                                                 << ", expected " << expected[k];
    return ::testing::AssertionSuccess();
}

// Geodesic angle between two rotations, in [0, pi].
double geodesic(const ZMatrix &A, const ZMatrix &B)
{
    // The relative rotation D has trace 1 + 2 cos(angle): a half turn has trace -1, giving c = -1
    // and pi. Rounding can push c just past 1 or -1, where acos returns NaN, hence the clamp.
    const ZMatrix D = ZMatrix::transposed(A) * B;
    const double c = (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2;
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

const double pi = M_PI;
const double degree = pi / 180;

} // namespace

TEST(QuaternionTest, ConversionsBothWays)
{
    struct Case {
        const char *name;
        ZMatrix R;
        ZQuaternion q;
    };
    const double c85 = std::cos(85 * degree), s85 = std::sin(85 * degree);
    // For -170 degrees the half angle gives (c85, -s85, 0, 0); the expected value is its negative,
    // with w below zero and x positive. near compares signs, so this row fixes which of the two
    // the conversion returns.
    const std::vector<Case> cases = {
        {"identity", identity(), ZQuaternion(1, 0, 0, 0)},
        {"half turn about x", fromRows({1, 0, 0, 0, -1, 0, 0, 0, -1}), ZQuaternion(0, 1, 0, 0)},
        {"half turn about y", fromRows({-1, 0, 0, 0, 1, 0, 0, 0, -1}), ZQuaternion(0, 0, 1, 0)},
        {"half turn about z", fromRows({-1, 0, 0, 0, -1, 0, 0, 0, 1}), ZQuaternion(0, 0, 0, 1)},
        {"170 degrees about x", aboutAxis(1, 0, 0, 170 * degree), ZQuaternion(c85, s85, 0, 0)},
        {"-170 degrees about x", aboutAxis(1, 0, 0, -170 * degree), ZQuaternion(-c85, s85, 0, 0)},
        {"quarter turn about z", aboutAxis(0, 0, 1, pi / 2), ZQuaternion(std::sqrt(0.5), 0, 0, std::sqrt(0.5))},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(near(quaternionFromRotation(c.R), c.q, 1e-12)) << c.name;
        EXPECT_TRUE(near(rotationFromQuaternion(c.q), c.R, 1e-12)) << c.name;
    }

    // The quaternion is normalised before it becomes a matrix; zero gives the identity.
    EXPECT_TRUE(near(rotationFromQuaternion(ZQuaternion(2, 0, 0, 0)), identity(), 0));
    EXPECT_TRUE(near(rotationFromQuaternion(ZQuaternion(0, 0, 0, 0)), identity(), 0));
    EXPECT_TRUE(near(rotationFromQuaternion(ZQuaternion(0, 0, 0, 3)), fromRows({-1, 0, 0, 0, -1, 0, 0, 0, 1}), 0));

    // Non-finite input must not bring the process down.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    quaternionFromRotation(fromRows({nan, 0, 0, 0, 1, 0, 0, 0, 1}));
    rotationFromQuaternion(ZQuaternion(nan, 0, 0, 0));
}

TEST(QuaternionTest, Angles)
{
    struct Case {
        const char *name;
        double actual;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ZQuaternion q(2, 1, 0, 3);
    // The angle is twice the arc cosine of w and can exceed pi: -170 degrees has w = cos(95
    // degrees) and reads as 190. A zero vector part gives 0 even for w = -1, where the formula
    // alone would say 2 pi.
    const std::vector<Case> cases = {
        {"identity", quaternionAngle(ZQuaternion(1, 0, 0, 0)), 0},
        {"pure vector", quaternionAngle(ZQuaternion(0, 1, 0, 0)), pi},
        {"negated identity", quaternionAngle(ZQuaternion(-1, 0, 0, 0)), 0},
        {"NaN vector part", quaternionAngle(ZQuaternion(1, nan, 0, 0)), 0},
        {"w past -1 is clamped", quaternionAngle(ZQuaternion(-1.5, 1, 0, 0)), 2 * pi},
        {"-170 degrees reads as 190", rotationAngleViaQuaternion(aboutAxis(1, 0, 0, -170 * degree)), 190 * degree},
        {"170 degrees", rotationAngleViaQuaternion(aboutAxis(1, 0, 0, 170 * degree)), 170 * degree},
        {"between q and q", quaternionAngleBetween(q, q), 0},
        {"between zero and q", quaternionAngleBetween(ZQuaternion(0, 0, 0, 0), q), 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(c.actual, c.expected, 1e-12) << c.name;

    for (double t : {0.01, 0.5, 1.0, 2.0, 3.0, pi}) {
        EXPECT_NEAR(quaternionAngleBetween(ZQuaternion(1, 0, 0, 0), ZQuaternion(std::cos(t / 2), std::sin(t / 2), 0, 0)),
                    t, 1e-12)
                << t;
    }
}

TEST(QuaternionTest, AverageAndAlignment)
{
    const ZMatrix R = aboutAxis(1, 2, 3, 0.7);
    EXPECT_TRUE(near(averageRotation({R}), R, 1e-12));
    EXPECT_TRUE(near(averageRotation({}), identity(), 0));
    EXPECT_TRUE(near(averageRotation({aboutAxis(0, 1, 1, 1.2), aboutAxis(0, 1, 1, -1.2)}), identity(), 1e-12));
    // Beyond a quarter turn each way the nearer midpoint of the two is the half turn.
    EXPECT_TRUE(near(averageRotation({aboutAxis(0, 1, 1, 1.9), aboutAxis(0, 1, 1, -1.9)}), aboutAxis(0, 1, 1, pi),
                     1e-12));

    // Two turns of 170 degrees whose quaternions come out in opposite hemispheres: the
    // average is still the rotation halfway between them.
    const ZMatrix A = aboutAxis(1, 0, 0, 170 * degree);
    const ZMatrix B = aboutAxis(-0.3, 0.95, 0, 170 * degree);
    const ZQuaternion qa = quaternionFromRotation(A), qb = quaternionFromRotation(B);
    // Guards the setup: the dot product is about -0.29, so adding qa and qb without regard to sign
    // would miss the midpoint. With a positive product the checks below would not cover that case.
    ASSERT_LT(qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3], 0);
    const ZMatrix mean = averageRotation({A, B});
    // A and B are about 146 degrees apart; being 73 from both places the mean in the middle of the
    // shorter arc.
    EXPECT_NEAR(geodesic(mean, A), geodesic(A, B) / 2, 1e-9);
    EXPECT_NEAR(geodesic(mean, B), geodesic(A, B) / 2, 1e-9);

    struct Case {
        const char *name;
        ZQuaternion q, reference, expected;
    };
    // The sign of the dot product with the reference decides: -0.5 negates q, 0.5 keeps it, and 0
    // keeps it too. Negation is exact, hence the zero tolerance.
    const std::vector<Case> cases = {
        {"opposite", ZQuaternion(0.5, 0.5, 0.5, 0.5), ZQuaternion(-1, 0, 0, 0), ZQuaternion(-0.5, -0.5, -0.5, -0.5)},
        {"same side", ZQuaternion(0.5, 0.5, 0.5, 0.5), ZQuaternion(0, 0, 0, 1), ZQuaternion(0.5, 0.5, 0.5, 0.5)},
        {"orthogonal keeps q", ZQuaternion(0, 1, 0, 0), ZQuaternion(1, 0, 0, 0), ZQuaternion(0, 1, 0, 0)},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(near(alignQuaternion(c.q, c.reference), c.expected, 0)) << c.name;
}

TEST(QuaternionTest, AxisScaleAndArrayHelpers)
{
    // A float argument selects the float overloads of cos and sin, and the zero tolerances below
    // require the rotation functions to match those values. The nearest float to pi / 2 lies
    // slightly above it, so c is about -4.4e-8, not 0.
    const float quarter = static_cast<float>(pi / 2);
    const double c = std::cos(quarter), s = std::sin(quarter);
    EXPECT_TRUE(near(rotationX(quarter), fromRows({1, 0, 0, 0, c, -s, 0, s, c}), 0));
    EXPECT_TRUE(near(rotationY(quarter), fromRows({c, 0, s, 0, 1, 0, -s, 0, c}), 0));
    EXPECT_TRUE(near(rotationZ(quarter), fromRows({c, -s, 0, s, c, 0, 0, 0, 1}), 0));
    ZMatrix x(3, 1);
    // Only the first item is set, so the expected y relies on a new matrix starting out as zeros.
    x.item(0) = 1;
    const ZMatrix y = rotationZ(quarter) * x;
    EXPECT_NEAR(y.item(0), 0, 1e-7);
    EXPECT_EQ(y.item(1), 1);
    EXPECT_TRUE(near(rotationY(0.3f), aboutAxis(0, 1, 0, 0.3), 1e-7));

    EXPECT_TRUE(near(scaleMatrix(2.5), fromRows({2.5, 0, 0, 0, 2.5, 0, 0, 0, 1}), 0));

    const ZMatrix m = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::array<double, 9> values = arrayFromMatrix3(m);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(values[k], k + 1);
    EXPECT_TRUE(near(matrixFromArray3(values), m, 0));
}

TEST(QuaternionTest, RoundTripsAtRandom)
{
    std::mt19937 generator(777);
    std::normal_distribution<double> gaussian;
    std::uniform_real_distribution<double> angle(-pi, pi);
    // Normal components point the axis in a uniformly random direction. The four arguments are
    // evaluated in an unspecified order, so compilers may draw different rotations from the same
    // seed.
    auto randomRotation = [&] {
        return aboutAxis(gaussian(generator), gaussian(generator), gaussian(generator), angle(generator));
    };
    for (int n = 0; n < 500; ++n) {
        const ZMatrix A = randomRotation(), B = randomRotation();
        const ZQuaternion qa = quaternionFromRotation(A), qb = quaternionFromRotation(B);
        ASSERT_NEAR(qa[0] * qa[0] + qa[1] * qa[1] + qa[2] * qa[2] + qa[3] * qa[3], 1, 1e-14);
        ASSERT_TRUE(near(rotationFromQuaternion(qa), A, 1e-12));
        // The sign of a quaternion is free, so the angles may read t or 2 pi - t.
        const double via = rotationAngleViaQuaternion(A), direct = rotationAngle(A);
        ASSERT_NEAR(via, direct, 1e-9);
        const double between = quaternionAngleBetween(qa, qb);
        // Folding brings a reading such as 190 degrees down to 170, which geodesic, limited to [0,
        // pi], can match.
        ASSERT_NEAR(std::fmin(between, 2 * pi - between), geodesic(A, B), 1e-7);
        const ZQuaternion aligned = alignQuaternion(qb, qa);
        ASSERT_TRUE(near(rotationFromQuaternion(aligned), B, 1e-12));
        // After alignment the dot product of the two is not negative, so twice its arc cosine
        // cannot exceed pi apart from rounding.
        ASSERT_LE(quaternionAngleBetween(qa, aligned), pi + 1e-12);
    }
}

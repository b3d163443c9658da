/*
 * Checks functions that build rotation matrices from angles, rotation vectors or pairs of
 * directions, read those quantities back, invert matrices and solve linear systems. Elementary
 * rotations written out in the helpers give the angle conventions a reference of their own. Fixed
 * cases settle signs, gimbal lock, half turns and singular input. The last two tests run round
 * trips over a grid of angles and over random rotations, where the values read back must reproduce
 * the rotation or vector they came from.
 */
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

ZMatrix fromRows(int rows, int cols, std::vector<double> values)
{
    ZMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at(r, c) = values[r * cols + c];
    return m;
}

ZMatrix column(double x, double y, double z)
{
    return fromRows(3, 1, {x, y, z});
}

ZMatrix identity()
{
    ZMatrix I(3, 3);
    I.setIdentity();
    return I;
}

// Elementary rotations written out independently of the code under test.
ZMatrix Rx(double t)
{
    return fromRows(3, 3, {1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)});
}
ZMatrix Ry(double t)
{
    return fromRows(3, 3, {std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)});
}
ZMatrix Rz(double t)
{
    return fromRows(3, 3, {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1});
}

::testing::AssertionResult near(const ZMatrix &actual, const ZMatrix &expected, double tolerance = 1e-12)
{
    if (actual.rows != expected.rows || actual.cols != expected.cols)
        return ::testing::AssertionFailure() << "shape " << actual.rows << "x" << actual.cols;
    // The negated test makes a NaN difference fail, since NaN <= tolerance is false.
    for (int k = 0; k < actual.rows * actual.cols; ++k)
        if (!(std::fabs(actual.item(k) - expected.item(k)) <= tolerance))
            return ::testing::AssertionFailure() << "item " << k << " is " << actual.item(k)
                                                 << ", expected " << expected.item(k);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isRotation(const ZMatrix &R)
{
    if (!near(ZMatrix::transposed(R) * R, identity(), 1e-12))
        return ::testing::AssertionFailure() << "not orthonormal:\n" << R;
    // Orthonormal columns alone would also admit a reflection: diag(1, 1, -1) passes the first
    // check, but its first two columns cross to (0, 0, 1) while the third is (0, 0, -1).
    const ZMatrix c = ZMatrix::cross(R.copyColumn(0), R.copyColumn(1));
    if (!near(c, R.copyColumn(2), 1e-12))
        return ::testing::AssertionFailure() << "not right-handed:\n" << R;
    return ::testing::AssertionSuccess();
}

const double pi = M_PI;

} // namespace

TEST(RotationTest, MatrixResults)
{
    struct Case {
        const char *name;
        std::function<ZMatrix()> actual;
        ZMatrix expected;
    };
    // The first two rows fix the conventions. Yaw turns about x and is applied first, then pitch
    // about y and roll about z. rotationFromAngles multiplies the x, y and z turns in that order
    // and negates the middle angle, so b = -0.7 enters as Ry(0.7).
    const std::vector<Case> cases = {
        {"yaw pitch roll convention", [] { return rotationFromYawPitchRoll(0.4, -0.2, 0.9); },
         Rz(0.9) * Ry(-0.2) * Rx(0.4)},
        {"angles convention has minus on b", [] { return rotationFromAngles(0.3, -0.7, 1.1); },
         Rx(0.3) * Ry(0.7) * Rz(1.1)},
        {"skew matrix is the cross product", [] { return skewMatrix(column(1, 2, 3)) * column(4, 5, 6); },
         column(-3, 6, -3)},
        {"zero rotation vector", [] { return rotationFromRotationVector(column(0, 0, 0)); }, identity()},
        {"quarter turn about z", [] { return rotationFromRotationVector(column(0, 0, pi / 2)); },
         fromRows(3, 3, {0, -1, 0, 1, 0, 0, 0, 0, 1})},
        {"scalar Rodrigues", [] { return rotationFromRotationVector(0.3, -0.2, 0.5); },
         rotationFromRotationVector(column(0.3, -0.2, 0.5))},
        {"between z and y", [] { return rotationBetween(column(0, 0, 1), column(0, 1, 0)); }, Rx(-pi / 2)},
        {"between obtuse directions",
         [] { return rotationBetween(column(1, 0, 0), column(-0.6, 0.8, 0)) * column(1, 0, 0); },
         column(-0.6, 0.8, 0)},
        {"between parallel", [] { return rotationBetween(column(0, 1, 0), column(0, 1, 0)); }, identity()},
        {"between opposite maps a onto -a",
         [] { return rotationBetween(column(0.6, 0, 0.8), column(-0.6, 0, -0.8)) * column(0.6, 0, 0.8); },
         column(-0.6, 0, -0.8)},
        {"similarity inverse",
         [] { return similarityInverse(fromRows(3, 3, {2, 0, 4, 0, 2, 6, 0, 0, 1})); },
         fromRows(3, 3, {0.5, 0, -2, 0, 0.5, -3, 0, 0, 1})},
        {"similarity inverse with rotation",
         [] {
             const ZMatrix S = fromRows(3, 3, {1, 2, 3, -2, 1, 5, 0, 0, 1});
             return S * similarityInverse(S);
         },
         identity()},
        {"inverse3x3", [] {
             const ZMatrix A = fromRows(3, 3, {2, -1, 0.5, 1, 3, 2, -1, 0, 4});
             return A * inverse3x3(A);
         },
         identity()},
        {"Gauss with row exchange", [] {
             ZMatrix A = fromRows(2, 2, {0, 1, 1, 1});
             ZMatrix b = column(1, 2, 0).copyBlock(0, 1, 0, 0);
             return solveGauss(A, b);
         },
         fromRows(2, 1, {1, 1})},
        {"Gauss 3x3", [] {
             ZMatrix A = fromRows(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
             ZMatrix b = column(8, -11, -3);
             return solveGauss(A, b);
         },
         column(2, 3, -1)},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(near(c.actual(), c.expected)) << c.name;

    // The table only checks that a lands on -a, which the reflection -I would do as well. Opposite
    // directions leave the turning axis open, so the test asks for a proper rotation and not for a
    // particular matrix.
    EXPECT_TRUE(isRotation(rotationBetween(column(0.6, 0, 0.8), column(-0.6, 0, -0.8))));

    // The zero angles give exactly the identity.
    const ZMatrix R0 = rotationFromYawPitchRoll(0, 0, 0);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(R0.item(k), identity().item(k)) << k;

    // Elimination consumes its arguments: A becomes upper triangular, b is transformed.
    ZMatrix A = fromRows(2, 2, {0, 1, 1, 1});
    ZMatrix b = fromRows(2, 1, {1, 2});
    // Exchanging the rows gives [1 1; 0 1] and (2, 1), with nothing left to eliminate. Back
    // substitution yields (1, 1), but b keeps (2, 1): the solution is the return value, and a
    // caller who needs A or b afterwards must copy them first.
    solveGauss(A, b);
    EXPECT_TRUE(near(A, fromRows(2, 2, {1, 1, 0, 1}), 0));
    EXPECT_TRUE(near(b, fromRows(2, 1, {2, 1}), 0));

    // The second row is twice the first, so the determinant is 0; the inverse then holds
    // non-finite entries, which a caller can detect with isFinite.
    EXPECT_FALSE(inverse3x3(fromRows(3, 3, {1, 2, 3, 2, 4, 6, 0, 0, 1})).isFinite());
}

TEST(RotationTest, AnglesFromRotations)
{
    struct Case {
        const char *name;
        double yaw, pitch, roll;
        double expectedYaw, expectedPitch, expectedRoll;
    };
    // With pitch at pi / 2 the matrix depends only on roll - yaw, so yaw is set to -0.0 and roll
    // takes the rest: 0.2 - 0.5 = -0.3. At -pi / 2 it depends on roll + yaw, giving 0.7.
    const std::vector<Case> cases = {
        {"regular", 0.4, -0.2, 0.9, 0.4, -0.2, 0.9},
        {"zero", 0, 0, 0, 0, 0, 0},
        {"gimbal up", 0.5, pi / 2, 0.2, -0.0, pi / 2, -0.3},
        {"gimbal down", 0.5, -pi / 2, 0.2, -0.0, -pi / 2, 0.7},
        {"large angles", -3.0, 1.2, 3.1, -3.0, 1.2, 3.1},
    };
    for (const Case &c : cases) {
        double yaw, pitch, roll;
        yawPitchRollFromRotation(rotationFromYawPitchRoll(c.yaw, c.pitch, c.roll), yaw, pitch, roll);
        EXPECT_NEAR(yaw, c.expectedYaw, 1e-9) << c.name;
        EXPECT_NEAR(pitch, c.expectedPitch, 1e-9) << c.name;
        EXPECT_NEAR(roll, c.expectedRoll, 1e-9) << c.name;
        // EXPECT_NEAR cannot tell -0.0 from 0.0, hence the sign bit.
        if (std::fabs(std::fabs(c.pitch) - pi / 2) < 1e-12) {
            EXPECT_TRUE(yaw == 0 && std::signbit(yaw)) << c.name << ": gimbal yaw is -0.0";
        }
    }

    double a, b, c;
    // These two functions do not undo each other: the matrix is Rx(0.3) Ry(0.7) Rz(1.1) and the
    // angles are read back in that form, so the middle one returns with the opposite sign to the
    // -0.7 passed in.
    anglesFromRotation(rotationFromAngles(0.3, -0.7, 1.1), a, b, c);
    EXPECT_NEAR(a, 0.3, 1e-12);
    EXPECT_NEAR(b, 0.7, 1e-12);
    EXPECT_NEAR(c, 1.1, 1e-12);

    // Rounding that pushes the sine past 1 still gives finite angles.
    const ZMatrix overshoot = rotationFromYawPitchRoll(0.5, pi / 2, 0.2) * (1 + 1e-15);
    double yaw, pitch, roll;
    yawPitchRollFromRotation(overshoot, yaw, pitch, roll);
    EXPECT_DOUBLE_EQ(pitch, pi / 2);
    EXPECT_TRUE(std::isfinite(yaw) && std::isfinite(roll));
    anglesFromRotation(fromRows(3, 3, {0, 0, -1.0000000000000004, 0, 1, 0, 1, 0, 0}), a, b, c);
    EXPECT_DOUBLE_EQ(b, -pi / 2);
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(c));
}

TEST(RotationTest, RotationVectorsAndAngles)
{
    struct VectorCase {
        const char *name;
        ZMatrix R;
        ZMatrix expected;
    };
    const double third = 1.0 / 3;
    // At exactly pi, v and -v give the same matrix, and the exact cases settle on the positive
    // axis. At pi - 1e-8 the antisymmetric part of the matrix is only about 1e-8 in size, yet it
    // alone tells which way the turn goes.
    const std::vector<VectorCase> vectors = {
        {"quarter turn about z", Rz(pi / 2), column(0, 0, pi / 2)},
        {"identity", identity(), column(0, 0, 0)},
        {"exact half turn about x", fromRows(3, 3, {1, 0, 0, 0, -1, 0, 0, 0, -1}), column(pi, 0, 0)},
        {"exact half turn about y", fromRows(3, 3, {-1, 0, 0, 0, 1, 0, 0, 0, -1}), column(0, pi, 0)},
        {"computed half turn", rotationFromRotationVector(column(pi * third, pi * 2 * third, pi * 2 * third)),
         column(pi * third, pi * 2 * third, pi * 2 * third)},
        {"nearly a half turn", rotationFromRotationVector(column(0, 0, pi - 1e-8)), column(0, 0, pi - 1e-8)},
        // The dominant axis component is negative: the sense of the turn decides the sign.
        {"nearly a half turn the other way",
         rotationFromRotationVector(column(0.6 * (pi - 1e-8), 0, -0.8 * (pi - 1e-8))),
         column(0.6 * (pi - 1e-8), 0, -0.8 * (pi - 1e-8))},
    };
    for (const VectorCase &c : vectors) {
        const ZMatrix v = rotationVectorFromRotation(c.R);
        EXPECT_TRUE(near(v, c.expected, 1e-7)) << c.name << ": " << ZMatrix::transposed(v);
        double x = -1, y = -1, z = -1;
        rotationVectorFromRotation(c.R, x, y, z);
        EXPECT_EQ(x, v.item(0)) << c.name;
        EXPECT_EQ(y, v.item(1)) << c.name;
        EXPECT_EQ(z, v.item(2)) << c.name;
    }

    struct AngleCase {
        const char *name;
        ZMatrix R;
        double expected;
    };
    const double degree = pi / 180;
    // Rz(170 degrees) and Rz(-170 degrees) have the same trace, so the trace alone cannot produce
    // both 170 and 190; the result ranges beyond pi.
    const std::vector<AngleCase> angles = {
        {"identity", identity(), 0},
        {"one radian", Rz(1.0), 1.0},
        {"170 degrees", Rz(170 * degree), 170 * degree},
        {"-170 degrees reads as 190", Rz(-170 * degree), 190 * degree},
        {"half turn", fromRows(3, 3, {1, 0, 0, 0, -1, 0, 0, 0, -1}), pi},
    };
    for (const AngleCase &c : angles)
        EXPECT_NEAR(rotationAngle(c.R), c.expected, 1e-12) << c.name;
}

TEST(RotationTest, YawPitchRollRoundTripsOverGrid)
{
    // The grid steps stop at 8 pi / 17, about 85 degrees, so gimbal lock and its neighbourhood are
    // listed separately: both exact ends, one point 1e-9 away and one 1e-3 away.
    std::vector<double> pitches = {-pi / 2, pi / 2, -pi / 2 + 1e-9, pi / 2 - 1e-3};
    for (int i = -8; i <= 8; ++i)
        pitches.push_back(i * pi / 17);
    for (int iy = -6; iy <= 6; ++iy)
        for (double pitch : pitches)
            for (int ir = -6; ir <= 6; ++ir) {
                const double yaw = iy * pi / 6, roll = ir * pi / 6;
                const ZMatrix R = rotationFromYawPitchRoll(yaw, pitch, roll);
                ASSERT_TRUE(isRotation(R));
                double y, p, r;
                yawPitchRollFromRotation(R, y, p, r);
                ASSERT_LE(std::fabs(y), pi);
                ASSERT_LE(std::fabs(p), pi / 2);
                ASSERT_LE(std::fabs(r), pi);
                // At gimbal lock the angles are not unique, but they must rebuild the rotation.
                ASSERT_TRUE(near(rotationFromYawPitchRoll(y, p, r), R, 1e-6))
                        << yaw << " " << pitch << " " << roll << " -> " << y << " " << p << " " << r;
                // The input angles come back only where they are unique. This leaves out pitches
                // within 1e-4 of lock, and yaw or roll at pi or -pi, which are the same turn and
                // may return with the other sign.
                if (std::fabs(pitch) < pi / 2 - 1e-4 && std::fabs(yaw) < pi && std::fabs(roll) < pi) {
                    ASSERT_NEAR(y, yaw, 1e-9);
                    ASSERT_NEAR(p, pitch, 1e-9);
                    ASSERT_NEAR(r, roll, 1e-9);
                }
            }
}

TEST(RotationTest, RotationVectorRoundTripsAtRandom)
{
    std::mt19937 generator(20240611);
    std::normal_distribution<double> gaussian;
    // Angles up to pi keep the rotation vector unique: 1.5 pi about z is the same rotation as 0.5
    // pi about -z and could not round trip.
    std::uniform_real_distribution<double> angle(0.0, pi);
    for (int n = 0; n < 500; ++n) {
        ZMatrix axis = column(gaussian(generator), gaussian(generator), gaussian(generator));
        axis = ZMatrix::normalized(axis);
        const ZMatrix v = axis * angle(generator);
        const ZMatrix R = rotationFromRotationVector(v);
        ASSERT_TRUE(isRotation(R));
        ASSERT_TRUE(near(rotationVectorFromRotation(R), v, 1e-9)) << ZMatrix::transposed(v);
        // The trace method may report a large turn t as 2 pi - t.
        const double t = ZMatrix::norm(v), reported = rotationAngle(R);
        ASSERT_LT(std::fmin(std::fabs(reported - t), std::fabs(reported - (2 * pi - t))), 1e-7);
        // Below 2 pi / 3 the trace 1 + 2 cos(t) is positive, and there the angle must come back as
        // t itself; the 1e-6 keeps cases off the boundary, where rounding could decide the sign.
        if (t < 2 * pi / 3 - 1e-6) {
            ASSERT_NEAR(reported, t, 1e-7);
        }

        // rotationBetween maps a random unit direction onto another.
        const ZMatrix a = ZMatrix::normalized(column(gaussian(generator), gaussian(generator), gaussian(generator)));
        const ZMatrix b = R * a;
        // R also takes a to b but may add a spin about b, so B is checked by its effect on a and
        // not against R.
        const ZMatrix B = rotationBetween(a, b);
        ASSERT_TRUE(isRotation(B));
        ASSERT_TRUE(near(B * a, b, 1e-9));
    }
}

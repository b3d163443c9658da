#include "ZFits.h"

#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double determinant(const ZMatrix &R)
{
    return R.at(0, 0) * (R.at(1, 1) * R.at(2, 2) - R.at(1, 2) * R.at(2, 1))
         - R.at(0, 1) * (R.at(1, 0) * R.at(2, 2) - R.at(1, 2) * R.at(2, 0))
         + R.at(0, 2) * (R.at(1, 0) * R.at(2, 1) - R.at(1, 1) * R.at(2, 0));
}

void expectRotation(const ZMatrix &R, double tolerance)
{
    ASSERT_EQ(R.rows, 3);
    ASSERT_EQ(R.cols, 3);
    const ZMatrix RtR = ZMatrix::transposed(R) * R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(RtR.at(i, j), i == j ? 1.0 : 0.0, tolerance);
    EXPECT_NEAR(determinant(R), 1.0, tolerance);
}

void expectMatrixNear(const ZMatrix &A, const ZMatrix &B, double tolerance)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(A.at(i, j), B.at(i, j), tolerance) << "(" << i << "," << j << ")";
}

} // namespace

TEST(Fits, LineBranchesAndCoefficients)
{
    struct Case {
        std::vector<float> x, y;
        float a, b, c;
    };
    const std::vector<Case> cases = {
        {{0, 2, 4, 6}, {1, 2, 3, 4}, -0.5f, 1.0f, -1.0f},   // y = 0.5x + 1: y on x
        {{0, 1, 2, 3}, {1, 3, 5, 7}, 1.0f, -0.5f, 0.5f},    // y = 2x + 1: x on y
        {{3, 3, 3, 3}, {0, 1, 2, 5}, 1.0f, 0.0f, -3.0f},    // vertical x = 3
        {{0, 1, 2, 3}, {0, 1, 2, 3}, 1.0f, -1.0f, 0.0f},    // equal variances: x on y
    };
    for (const Case &c : cases) {
        const int n = static_cast<int>(c.x.size());
        float a = 9, b = 9, cc = 9;
        std::vector<float> residuals(n, -1.0f);
        const float result = fitLine(n, c.x.data(), c.y.data(), &a, &b, &cc, residuals.data());
        EXPECT_FLOAT_EQ(a, c.a);
        EXPECT_FLOAT_EQ(b, c.b);
        EXPECT_NEAR(cc, c.c, 1e-6f);
        EXPECT_NEAR(result, 0.0f, 1e-6f);
        for (float r : residuals)
            EXPECT_NEAR(r, 0.0f, 1e-6f);
    }
}

TEST(Fits, LineResidualsAndNullResidualArray)
{
    // Scattered points: the residuals must be the distances along the regressed axis.
    const float x[4] = {0, 1, 2, 3};
    const float y[4] = {1, 0, 3, 2};
    float a, b, c;
    float residuals[4];
    const float withArray = fitLine(4, x, y, &a, &b, &c, residuals);
    float a2, b2, c2;
    const float withoutArray = fitLine(4, x, y, &a2, &b2, &c2, nullptr);
    EXPECT_EQ(withArray, withoutArray);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
    EXPECT_EQ(c, c2);
    // Equal variances here (both 1.25): the x-on-y branch, slope cov/vary = 0.6.
    EXPECT_FLOAT_EQ(a, 1.0f);
    EXPECT_NEAR(b, -0.6f, 1e-6f);
    float squares = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(residuals[i], std::fabs(a * x[i] + b * y[i] + c), 1e-6f);
        squares += residuals[i] * residuals[i];
    }
    EXPECT_NEAR(withArray, std::sqrt(squares) / 4, 1e-6f);
}

TEST(Fits, SmallestSingularIndexPrefersLowerIndexOnTies)
{
    struct Case {
        float d0, d1, d2;
        int k;
    };
    const Case cases[] = {
        {1, 1, 2, 0}, {2, 1, 3, 1}, {1, 2, 3, 0}, {3, 2, 1, 2},
        {1, 2, 1, 0}, {2, 1, 1, 1}, {1, 1, 1, 0}, {5, 5, 0, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(smallestSingularIndex(c.d0, c.d1, c.d2), c.k) << c.d0 << " " << c.d1 << " " << c.d2;
}

TEST(Fits, PlaneNormalAndCentroid)
{
    // z = 5 plane, then a tilted plane through (1, 2, 3) with normal (1, 1, 1) / sqrt(3).
    const float x[5] = {0, 4, 0, 4, 2};
    const float y[5] = {0, 0, 3, 3, 1};
    const float z[5] = {5, 5, 5, 5, 5};
    float nx, ny, nz, cx, cy, cz;
    fitPlane(5, x, y, z, &nx, &ny, &nz, &cx, &cy, &cz);
    EXPECT_FLOAT_EQ(cx, 2.0f);
    EXPECT_FLOAT_EQ(cy, 1.4f);
    EXPECT_FLOAT_EQ(cz, 5.0f);
    EXPECT_NEAR(nx, 0.0f, 1e-6f);
    EXPECT_NEAR(ny, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(nz), 1.0f, 1e-6f);

    std::vector<float> tx, ty, tz;
    const float u[6] = {-2, 1, 3, 0, -1, 2};
    const float v[6] = {1, -3, 2, 2, -1, 0};
    for (int i = 0; i < 6; ++i) {
        // Offsets spanned by (1, -1, 0) and (1, 1, -2), both orthogonal to (1, 1, 1).
        tx.push_back(1 + u[i] + v[i]);
        ty.push_back(2 - u[i] + v[i]);
        tz.push_back(3 - 2 * v[i]);
    }
    fitPlane(6, tx.data(), ty.data(), tz.data(), &nx, &ny, &nz, &cx, &cy, &cz);
    const float inv = 1.0f / std::sqrt(3.0f);
    const float sign = nx < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * nx, inv, 1e-5f);
    EXPECT_NEAR(sign * ny, inv, 1e-5f);
    EXPECT_NEAR(sign * nz, inv, 1e-5f);
    const float mu = (-2 + 1 + 3 + 0 - 1 + 2) / 6.0f, mv = (1 - 3 + 2 + 2 - 1 + 0) / 6.0f;
    EXPECT_NEAR(cx, 1 + mu + mv, 1e-5f);
    EXPECT_NEAR(cy, 2 - mu + mv, 1e-5f);
    EXPECT_NEAR(cz, 3 - 2 * mv, 1e-5f);
}

TEST(Fits, PlaneThroughPointsWhoseSpreadTiesTwoSingularValues)
{
    // The in-plane spread is isotropic (two equal large singular values) and the normal is
    // the third axis; the smallest value must still win.
    const float x[4] = {1, -1, 0, 0};
    const float y[4] = {0, 0, 1, -1};
    const float z[4] = {0, 0, 0, 0};
    float nx, ny, nz, cx, cy, cz;
    fitPlane(4, x, y, z, &nx, &ny, &nz, &cx, &cy, &cz);
    EXPECT_NEAR(std::fabs(nz), 1.0f, 1e-6f);
}

TEST(Fits, RotationFromPointSetsRecoversKnownRotation)
{
    const ZMatrix R0 = rotationFromYawPitchRoll(0.3, -0.7, 1.1);
    const double ax[4] = {1, 0, 0, 0.5};
    const double ay[4] = {0, 1, 0.2, -0.4};
    const double az[4] = {0, 0.1, 1, 0.8};
    double bx[4], by[4], bz[4];
    for (int i = 0; i < 4; ++i) {
        bx[i] = R0.at(0, 0) * ax[i] + R0.at(0, 1) * ay[i] + R0.at(0, 2) * az[i];
        by[i] = R0.at(1, 0) * ax[i] + R0.at(1, 1) * ay[i] + R0.at(1, 2) * az[i];
        bz[i] = R0.at(2, 0) * ax[i] + R0.at(2, 1) * ay[i] + R0.at(2, 2) * az[i];
    }
    ZMatrix R;
    const float residual = rotationFromPointSets(4, ax, ay, az, bx, by, bz, R);
    expectMatrixNear(R, R0, 1e-12);
    EXPECT_LT(residual, 1e-12f);

    // Two non-parallel directions suffice.
    const float residual2 = rotationFromPointSets(2, ax, ay, az, bx, by, bz, R);
    expectMatrixNear(R, R0, 1e-12);
    EXPECT_LT(residual2, 1e-12f);

    // b = a gives the identity.
    rotationFromPointSets(4, ax, ay, az, ax, ay, az, R);
    ZMatrix I(3, 3);
    I.setIdentity();
    expectMatrixNear(R, I, 1e-12);
}

TEST(Fits, RotationFromPointSetsTurnsReflectionIntoRotation)
{
    // b_i are the mirror images (z -> -z) of three independent a_i: the best orthogonal fit
    // is the reflection, the result must still be a proper rotation.
    const double ax[3] = {1, 0.2, 0.1};
    const double ay[3] = {0.1, 1, -0.3};
    const double az[3] = {0.3, 0.2, 1};
    const double bz[3] = {-az[0], -az[1], -az[2]};
    ZMatrix R;
    const float residual = rotationFromPointSets(3, ax, ay, az, ax, ay, bz, R);
    expectRotation(R, 1e-12);
    EXPECT_GT(residual, 0.01f);
}

TEST(Fits, RotationFromImagePoints)
{
    const float x[4] = {-100, 120, 30, -60};
    const float y[4] = {80, 40, -90, -20};
    ZMatrix R;
    const float residual = rotationFromImagePoints(4, x, y, x, y, R, 500.0f, 500.0f);
    ZMatrix I(3, 3);
    I.setIdentity();
    expectMatrixNear(R, I, 1e-5);
    EXPECT_LT(residual, 1e-4f);

    // Points of camera 2 are the rays of camera 1 turned by a small rotation, projected back
    // at the same focal length.
    const ZMatrix R0 = rotationFromYawPitchRoll(0.05, -0.03, 0.02);
    const float f = 800.0f;
    float x2[4], y2[4];
    for (int i = 0; i < 4; ++i) {
        const double p[3] = {x[i], y[i], f};
        double q[3];
        for (int j = 0; j < 3; ++j)
            q[j] = R0.at(j, 0) * p[0] + R0.at(j, 1) * p[1] + R0.at(j, 2) * p[2];
        x2[i] = static_cast<float>(q[0] * f / q[2]);
        y2[i] = static_cast<float>(q[1] * f / q[2]);
    }
    rotationFromImagePoints(4, x, y, x2, y2, R, f, f);
    expectMatrixNear(R, R0, 1e-5);
    expectRotation(R, 1e-5);
}

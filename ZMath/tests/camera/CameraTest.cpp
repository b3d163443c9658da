/*
 * Checks the state that Camera derives from its fields: the undistortion table, the projection
 * matrix cP with its inverse, the view cone and the working scale. The tests set fields, call
 * updateGeometry, and compare the result with a formula or with a freshly built camera. They also
 * pin down what copying and assignment carry over, and that a changed coefficient leads to a new
 * table.
 */
#include "camera/Camera.h"
#include "ZPolynomialRoots.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kPi = 3.14159265358979323846;

// Compares exactly, with no tolerance. The size is checked first so that no entry outside the
// matrix is read.
bool isIdentity(const ZMatrix& m)
{
    if (m.rows != 3 || m.cols != 3)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m.at(r, c) != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

// ASSERT_EQ needs a function returning void and leaves only this helper, at the first differing
// entry; the calling test goes on.
void expectTablesEqual(const Camera& a, const Camera& b)
{
    for (int i = 0; i < Camera::kUndistortTableSize; ++i)
        ASSERT_EQ(a.table()[i], b.table()[i]) << "entry " << i;
}

Camera standardCamera(double k1 = 0, double k2 = 0, double k3 = 0)
{
    Camera c;
    c.f = 1000;
    c.cx = 500;
    c.cy = 400;
    c.radius = std::sqrt(500.0 * 500 + 400.0 * 400);
    c.k1 = k1;
    c.k2 = k2;
    c.k3 = k3;
    c.updateGeometry(0);
    return c;
}

} // namespace

TEST(Camera, DefaultsAndIdentityTable)
{
    // No updateGeometry is called, so the constructor alone must leave a usable table. Without
    // distortion, entry i is simply i / 1000.
    const Camera c;
    EXPECT_EQ(c.model, LensModel_standard);
    EXPECT_EQ(c.fisheye_radius, 1000);
    EXPECT_EQ(c.radius, 1);
    EXPECT_TRUE(c.doKX);
    EXPECT_FALSE(c.hasH);
    EXPECT_EQ(c.rollingShutterCorrectionLevel, 0);
    EXPECT_EQ(c.rollingShutterCorrectionQuaternion[0], 1.0);
    EXPECT_TRUE(isIdentity(c.rotation));
    EXPECT_TRUE(isIdentity(c.H));
    EXPECT_TRUE(isIdentity(c.cP));
    EXPECT_TRUE(isIdentity(c.cPInverse));
    for (int i = 0; i < Camera::kUndistortTableSize; ++i)
        ASSERT_EQ(c.table()[i], i / 1000.0);
    EXPECT_EQ(Camera::memoryFootprint(), 8564);
}

TEST(Camera, TableInvertsTheDistortion)
{
    // k1 alone goes through the cubic formula, the general case through the bracketing search.
    struct Case { double k1, k2, k3, tolerance; } cases[] = {
        {0.1, 0, 0, 1e-12}, {-0.2, 0, 0, 1e-12}, {0.05, -0.02, 0.01, 2e-7}};
    for (const Case& k : cases) {
        const Camera c = standardCamera(k.k1, k.k2, k.k3);
        EXPECT_EQ(c.table()[0], 0.0);
        for (int i = 1; i < Camera::kUndistortTableSize; ++i) {
            // Entry i holds the undistorted radius u whose distorted radius is i / 1000, so
            // putting u through the distortion polynomial must give i / 1000 back.
            const double u = c.table()[i];
            const double g = u * (1 + k.k1 * u * u + k.k2 * std::pow(u, 4) + k.k3 * std::pow(u, 6));
            ASSERT_NEAR(g, i / 1000.0, k.tolerance) << "k1 " << k.k1 << " entry " << i;
        }
    }
}

TEST(Camera, TableStaysMonotoneWhereTheDistortionFolds)
{
    // u - 0.6 u^3 + 0.01 u^5 peaks near 0.5: past it there is no root on the rising branch.
    const Camera c = standardCamera(-0.6, 0.01, 0);
    // The peak is at u = 0.745 with a value of 0.497, so entries past about 497 have no root to
    // find. They must still be finite and never fall.
    for (int i = 1; i < Camera::kUndistortTableSize; ++i) {
        ASSERT_TRUE(std::isfinite(c.table()[i]));
        ASSERT_GE(c.table()[i], c.table()[i - 1]) << "entry " << i;
    }
}

TEST(Camera, TableLookup)
{
    const Camera c = standardCamera(0.1);
    const double* t = c.table();
    // Past the table's unit range the lookup scales entry 1000 in proportion. Inside it,
    // neighbours are blended: 0.2503 lies 0.3 of the way from entry 250 to 251. Negative radii
    // mirror positive ones, and NaN must come back as NaN rather than serve as an index.
    EXPECT_DOUBLE_EQ(c.tableLookup(1.5), 1.5 * t[1000]);
    EXPECT_DOUBLE_EQ(c.tableLookup(1.0), t[1000]);
    EXPECT_DOUBLE_EQ(c.tableLookup(0.0005), (t[0] + t[1]) / 2);
    EXPECT_DOUBLE_EQ(c.tableLookup(0.2503), t[250] + 0.3 * (t[251] - t[250]));
    EXPECT_DOUBLE_EQ(c.tableLookup(-0.2503), -c.tableLookup(0.2503));
    EXPECT_TRUE(std::isnan(c.tableLookup(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Camera, TableFollowsEveryCoefficientChange)
{
    Camera c = standardCamera(0.1, 0.02, 0);
    // Same sum, other coefficients: the table must still be rebuilt.
    c.k1 = 0.08;
    c.k2 = 0.04;
    c.updateGeometry(0);
    expectTablesEqual(c, standardCamera(0.08, 0.04, 0));
}

TEST(Camera, AssignmentRebuildsTableAndGeometry)
{
    Camera source = standardCamera(0.05, 0.01, 0.002);
    source.rotation = rotationFromYawPitchRoll(0.3, -0.2, 0.1);
    source.offset_x = 3;
    source.workScale = 0.25f;
    source.updateGeometry(3);

    Camera target;
    // Gives the target a level of its own first, to show that assignment resets it to 0 and takes
    // over neither the target's old level 2 nor the source's 3. workScale is copied.
    target.updateGeometry(2);
    target = source;
    EXPECT_EQ(target.workLevel, 0);
    EXPECT_EQ(target.workScale, 0.25f);
    // The expected camera has no rotation or offset, so this also shows that the table depends on
    // the coefficients alone.
    expectTablesEqual(target, standardCamera(0.05, 0.01, 0.002));
    for (int k = 0; k < 9; ++k) {
        EXPECT_DOUBLE_EQ(target.cP.item(k), source.cP.item(k));
        EXPECT_DOUBLE_EQ(target.cPInverse.item(k), source.cPInverse.item(k));
    }
    EXPECT_DOUBLE_EQ(target.maxcos, source.maxcos);

    const Camera copy(source);
    EXPECT_EQ(copy.workLevel, 0);
    expectTablesEqual(copy, target);
    EXPECT_DOUBLE_EQ(copy.vz, source.vz);
}

TEST(Camera, ProjectionMatricesByModel)
{
    const ZMatrix R = rotationFromYawPitchRoll(0.4, 0.1, -0.3);
    ZMatrix H(3, 3);
    H.setIdentity();
    H.at(0, 1) = 0.05;
    H.at(1, 2) = -0.02;
    // The order matters: a ray is turned by R first, then sheared by H, then scaled by f. The
    // fisheye leaves out f, which is an angle there, and the equirectangular model ignores H even
    // with hasH set.
    struct Case { int model; bool hasH; ZMatrix expected; } cases[] = {
        {LensModel_standard, false, scaleMatrix(800) * R},
        {LensModel_standard, true, scaleMatrix(800) * H * R},
        {LensModel_fisheye, false, R},
        {LensModel_fisheye, true, H * R},
        {LensModel_equirectangular, true, R},
    };
    for (const Case& k : cases) {
        Camera c;
        c.model = k.model;
        c.f = 800;
        c.cx = 400;
        c.cy = 300;
        c.rotation = R;
        c.hasH = k.hasH;
        c.H = H;
        // Level 1 is used so that a level scale finding its way into the matrices would show up;
        // the expected products hold none.
        c.updateGeometry(1);
        EXPECT_EQ(c.workLevel, 1);
        const ZMatrix product = c.cPInverse * c.cP;
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(c.cP.item(i), k.expected.item(i), 1e-12) << "model " << k.model;
            // Items 0, 4 and 8 of the nine are the diagonal.
            EXPECT_NEAR(product.item(i), i % 4 == 0 ? 1.0 : 0.0, 1e-12) << "model " << k.model;
        }
    }
}

TEST(Camera, ViewCone)
{
    const Camera standard = standardCamera();
    // Every corner lies at the same angle from the centre of an undistorted picture.
    EXPECT_NEAR(standard.maxcos, 1000 / std::sqrt(1000.0 * 1000 + 500 * 500 + 400 * 400), 1e-15);
    EXPECT_DOUBLE_EQ(standard.vz, 1.0);

    Camera shifted = standardCamera(-0.05);
    shifted.offset_x = 80;
    shifted.updateGeometry(0);
    // The axis is the ray of the image centre, not of the optical centre.
    double d0, d1, d2;
    shifted.imageToRay(500, 400, d0, d1, d2);
    const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    EXPECT_NEAR(shifted.vy, d1 / n, 1e-15);
    // The optical centre is 80 pixels right of the image centre, so the ray through the image
    // centre points to the left.
    EXPECT_LT(shifted.vy, 0.0);
    // maxcos must be the cosine of the corner farthest from the axis, which is the smallest of the
    // four; a larger value would cut that corner off.
    double smallest = 1;
    const double corners[4][2] = {{0, 0}, {1000, 0}, {1000, 800}, {0, 800}};
    for (const auto& corner : corners) {
        shifted.imageToRay(corner[0], corner[1], d0, d1, d2);
        const double l = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        smallest = std::min(smallest, (d0 * shifted.vx + d1 * shifted.vy + d2 * shifted.vz) / l);
    }
    EXPECT_DOUBLE_EQ(shifted.maxcos, smallest);
    EXPECT_LE(shifted.maxcos, 1.0);

    Camera fisheye;
    fisheye.model = LensModel_fisheye;
    fisheye.f = kPi;
    fisheye.cx = 1000;
    fisheye.cy = 1000;
    fisheye.updateGeometry(0);
    // The half angle is pi / 2, whose cosine is 0.
    EXPECT_NEAR(fisheye.maxcos, 0.0, 1e-15);

    Camera equirect;
    equirect.model = LensModel_equirectangular;
    equirect.f = 1;
    equirect.cx = 2000;
    equirect.cy = 1000;
    equirect.updateGeometry(0);
    // Below -1, so no direction's cosine can fall short of it and the cone test lets the whole
    // sphere through. The digits are those of 1.1 stored as a float.
    EXPECT_EQ(equirect.maxcos, -1.100000023841858);
}

TEST(Camera, FullResolutionAndLevelScale)
{
    Camera c = standardCamera();
    c.updateFullResolution();
    // -1 marks that the scale comes from workScale and not from a level.
    EXPECT_EQ(c.workLevel, -1);

    const ZMatrix m = levelScaleMatrix(2);
    // One pixel of level 2 covers 4 x 4 full-size ones, and its centre is the middle of them:
    // pixel 0 maps to 1.5, halfway between 0 and 3. At level 0 the shift is (1 - 1) / 2 = 0, which
    // leaves the identity.
    const double expected[3][3] = {{4, 0, 1.5}, {0, 4, 1.5}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(m.at(r, col), expected[r][col]);
    EXPECT_TRUE(isIdentity(levelScaleMatrix(0)));
}

/*
 * Checks Camera's conversions between picture pixels, rays and longitude and latitude, against
 * closed-form values and against each other as round trips. Small builders fill in a Camera for
 * one lens model and call updateGeometry, since the mappings work from values derived from the
 * fields. Tests that go on to change lens fields call it again before mapping. Rays are ordered
 * down, right, forward, except for idealImageToRay, which has its own order. Where a direction has
 * no place in the picture, the outputs must carry a marker value instead of a position.
 */
#include "camera/Camera.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;

// The picture is 2 * cx by 2 * cy, here 1000 x 800. The radius is half its diagonal, about 640.31,
// so a corner lies at a normalised radius rn of 1. updateGeometry comes last because it works from
// the fields set above it.
Camera standardCamera()
{
    Camera c;
    c.f = 1000;
    c.cx = 500;
    c.cy = 400;
    c.radius = std::sqrt(500.0 * 500 + 400.0 * 400);
    c.updateGeometry(0);
    return c;
}

// For a fisheye, f is the full angle of view in radians and not a focal length: 3.5 is about 200
// degrees. The image circle's rim, 700 pixels from the centre, is therefore 1.75 rad off the axis.
Camera fisheyeCamera(double k1 = 0, double k2 = 0, double k3 = 0)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.f = 3.5;
    c.cx = 1000;
    c.cy = 750;
    c.fisheye_radius = 700;
    c.k1 = k1;
    c.k2 = k2;
    c.k3 = k3;
    c.updateGeometry(0);
    return c;
}

// The picture is 4000 x 2000 for 360 by 180 degrees, so a quarter turn is 1000 pixels in either
// direction.
Camera equirectCamera()
{
    Camera c;
    c.model = LensModel_equirectangular;
    c.f = 1;
    c.cx = 2000;
    c.cy = 1000;
    c.updateGeometry(0);
    return c;
}

// Divides by both lengths, so the rays need not be unit vectors but must not be zero. Rounding can
// push the cosine of two parallel rays just past 1, where acos would give NaN, hence the clamp.
double angleBetween(double a0, double a1, double a2, double b0, double b1, double b2)
{
    const double c = (a0 * b0 + a1 * b1 + a2 * b2)
                     / std::sqrt((a0 * a0 + a1 * a1 + a2 * a2) * (b0 * b0 + b1 * b1 + b2 * b2));
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

} // namespace

TEST(CameraMapping, CentreOfAStandardPicture)
{
    const Camera c = standardCamera();
    // lon and lat start at 1 so that the expected zeros can only come from the call having written
    // them.
    double x = 0, y = 0, lon = 1, lat = 1;
    c.sphereToImage(0, 0, x, y, false);
    EXPECT_DOUBLE_EQ(x, 500);
    EXPECT_DOUBLE_EQ(y, 400);
    c.imageToSphere(500, 400, lon, lat);
    EXPECT_DOUBLE_EQ(lon, 0);
    EXPECT_DOUBLE_EQ(lat, 0);

    // 200 pixels right of the centre at f = 1000 is a slope of 0.2. In the vertical case below,
    // row 100 is 300 pixels above the centre, and as rows count downwards this is a positive
    // latitude.
    c.imageToSphere(700, 400, lon, lat);
    EXPECT_NEAR(lon, std::atan(0.2), 1e-15);
    EXPECT_DOUBLE_EQ(lat, 0);
    c.imageToSphere(500, 100, lon, lat);
    EXPECT_NEAR(lat, std::atan(0.3), 1e-15);
    EXPECT_DOUBLE_EQ(lon, 0);

    c.centreDirection(false, lon, lat);
    EXPECT_DOUBLE_EQ(lon, 0);
    EXPECT_DOUBLE_EQ(lat, 0);
}

// Every pixel of a grid inside the view cone maps to the sphere and back to itself.
TEST(CameraMapping, RoundTripEveryLensModel)
{
    struct Case {
        std::string name;
        Camera camera;
    };
    std::vector<Case> cases;
    {
        Camera c = standardCamera();
        c.k1 = -0.08;
        c.k2 = 0.02;
        c.k3 = -0.004;
        c.offset_x = 12.5;
        c.offset_y = -7.25;
        c.rotation = rotationFromYawPitchRoll(0.7, -0.3, 0.2);
        c.updateGeometry(0);
        cases.push_back({"standard k1 k2 k3 offsets", c});
        // The same camera is changed further, so the rotation and offsets set above stay in force
        // for the next two cases, and k1 = 0.12 also for the one with H.
        c.k2 = c.k3 = 0;
        c.k1 = 0.12;
        c.updateGeometry(0);
        cases.push_back({"standard k1", c});
        c.hasH = true;
        // H starts as the identity, so these two entries make a slight shear with determinant
        // 1.0002, which can still be inverted for the way back.
        c.H.at(0, 1) = 0.01;
        c.H.at(1, 0) = -0.02;
        c.updateGeometry(0);
        cases.push_back({"standard with H", c});
    }
    {
        Camera c = fisheyeCamera();
        c.rotation = rotationFromYawPitchRoll(-2.0, 0.5, 0.1);
        c.offset_x = 6;
        c.offset_y = -4;
        c.updateGeometry(0);
        cases.push_back({"fisheye", c});
        c.k1 = -0.05;
        c.k2 = 0.01;
        c.updateGeometry(0);
        cases.push_back({"fisheye k1 k2", c});
        c.k3 = 0.003;
        c.updateGeometry(0);
        cases.push_back({"fisheye k1 k2 k3", c});
    }
    {
        Camera c = equirectCamera();
        c.rotation = rotationFromYawPitchRoll(0.4, 0.3, -0.2);
        c.updateGeometry(0);
        cases.push_back({"equirectangular", c});
    }

    for (const Case& k : cases) {
        const Camera& c = k.camera;
        const bool fisheye = c.model == LensModel_fisheye;
        const bool equirect = c.model == LensModel_equirectangular;
        int checked = 0;
        double worst = 0, worstX = 0, worstY = 0;
        // The steps of 13 and 17 pixels keep the run short: a 1000 x 800 picture gives 62 rows of
        // 59 points, 3658 in total before any are skipped.
        for (double y = 0.5; y < 2 * c.cy; y += 13.0) {
            for (double x = 0.5; x < 2 * c.cx; x += 17.0) {
                if (fisheye && !c.isInsideImageCircle(x, y))
                    continue;
                double lon, lat;
                c.imageToSphere(x, y, lon, lat);
                // Turns the angles into the unit vector (-sin lat, sin lon cos lat, cos lon cos
                // lat) and takes its cosine with the view axis (vx, vy, vz). The clipping call
                // below rejects directions outside the cone, so the 1e-12 margin drops points so
                // near the edge that rounding could decide them.
                const double cl = std::cos(lat);
                if (c.vx * -std::sin(lat) + c.vy * std::sin(lon) * cl + c.vz * std::cos(lon) * cl
                    < c.maxcos + 1e-12)
                    continue; // outside the view cone
                if (equirect && std::fabs(lon) > kPi - 0.01)
                    continue; // the seam is reached from both sides
                double u, v;
                c.sphereToImage(lon, lat, u, v, true);
                const double error = std::hypot(u - x, v - y);
                // Only the worst pixel is kept, so a broken lens gives one message with its
                // position instead of thousands.
                if (error > worst) {
                    worst = error;
                    worstX = x;
                    worstY = y;
                }
                ++checked;
            }
        }
        // Guards against a pass by default: if the skips above removed nearly every point, the
        // error would stay 0 and prove nothing.
        EXPECT_GT(checked, 1000) << k.name;
        EXPECT_LT(worst, 1e-6) << k.name << " at " << worstX << ", " << worstY;
    }
}

TEST(CameraMapping, StandardLensRejections)
{
    // rn is tan(angle) * f / radius, so the atan entries pick the longitude that gives a wanted
    // rn, such as 0.8. In the accepted k1 = -2 row, rn is about 0.317 and the factor about 0.8. In
    // the last row the angle of 0.8 rad exceeds the corner's 0.57 rad, while rn is about 1.61 and
    // so below 2: it is the clipping that rejects it.
    struct Case { double k1, lon, lat; bool clip; bool rejected; } cases[] = {
        {0.0, 0.2, 0.1, false, false},
        // rn = tan(1.2) * 1000 / 640 > 2: rejected even without clipping.
        {0.0, 1.2, 0.0, false, true},
        // 1 + k1 rn^2 < 0 at rn = 0.8.
        {-2.0, std::atan(0.8 * 640.3124237 / 1000), 0.0, false, true},
        {-2.0, 0.2, 0.0, false, false},
        // Barrel distortion folds back at rn = 1 / sqrt(-3 k1) = 1.29 (k1 = -0.2) while its
        // factor is still positive: beyond the fold the direction would land inside the picture
        // again, on pixels that belong to directions nearer the axis.
        {-0.2, std::atan(1.25 * 640.3124237 / 1000), 0.0, false, false},
        {-0.2, std::atan(1.35 * 640.3124237 / 1000), 0.0, false, true},
        // Outside the view cone.
        {0.0, 0.8, 0.0, true, true},
    };
    for (const Case& k : cases) {
        Camera c = standardCamera();
        c.k1 = k.k1;
        c.updateGeometry(0);
        double x = 1, y = 1;
        c.sphereToImage(k.lon, k.lat, x, y, k.clip);
        // Both coordinates must carry the marker together; a result with just one of them set
        // counts as not rejected.
        EXPECT_EQ(x == kCameraInvisible && y == kCameraInvisible, k.rejected)
            << "k1 " << k.k1 << " lon " << k.lon << " gives " << x << ", " << y;
    }
}

// A lens that folds back before the picture's corners: the view cone reaches every direction
// that maps into the picture and no direction beyond the fold gets a position.
TEST(CameraMapping, StandardLensFoldedBeforeTheCorners)
{
    for (double offset : {0.0, 40.0}) {
        Camera c = standardCamera();
        c.k1 = -0.2; // the fold at rn = 1.29 (distorted 0.861), inside the corners' rn of 1
        c.offset_x = offset;
        c.offset_y = -offset / 2;
        c.updateGeometry(0);
        int seen = 0;
        // i and j run over 0 to 200, so (i - 100) / 50 covers -2 to 2 radii in steps of 0.02.
        for (int i = 0; i <= 200; ++i)
            for (int j = 0; j <= 200; ++j) {
                // Ideal offsets from the optical centre up to twice the radius.
                const double px = (i - 100) / 50.0 * c.radius, py = (j - 100) / 50.0 * c.radius;
                const double rn = std::hypot(px, py) / c.radius;
                // The distortion is applied here by its formula, so the expected pixel does not
                // depend on the Camera code under test. At rn = 1.5 the factor is 0.55 and the
                // distorted radius 0.825, which is inside the fold's 0.861: such a point could
                // pass for a valid pixel.
                const double g = 1.0 + c.k1 * rn * rn;
                const double x = c.cx + c.offset_x + px * g, y = c.cy + c.offset_y + py * g;
                // The direction of that ideal point (no rotation), through the cone test.
                const double n = std::sqrt(px * px + py * py + c.f * c.f);
                double u, v;
                // The direction goes in as down, right, forward, hence py before px. At level 0
                // the returned position is in full-size pixels and can be compared with x and y
                // directly.
                c.directionToLevel(py / n, px / n, c.f / n, u, v);
                const bool inPicture = x >= 0 && x < 2 * c.cx && y >= 0 && y < 2 * c.cy;
                // The fold is at rn = 1.291, so points between 1.28 and 1.3 are left unchecked:
                // there, rounding and the flat slope of the distortion make the outcome too
                // sensitive.
                if (rn < 1.28 && inPicture) {
                    ++seen;
                    EXPECT_NEAR(u, x, 1e-6) << "offset " << offset << " at " << px << ", " << py;
                    EXPECT_NEAR(v, y, 1e-6);
                } else if (rn > 1.3) {
                    EXPECT_EQ(u, -1) << "offset " << offset << " at " << px << ", " << py;
                }
            }
        EXPECT_GT(seen, 1000);
    }
}

TEST(CameraMapping, FisheyeRimCentreAndAngles)
{
    // Whatever the coefficients, the rim must stay at f / 2 = 1.75 rad, so distortion may shift
    // angles only between centre and rim. The offset of 10 moves the optical centre to column
    // 1010.
    for (const auto& k : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{-0.1, 0.02, 0},
                          std::array<double, 3>{0.2, -0.05, 0.01}}) {
        Camera c = fisheyeCamera(k[0], k[1], k[2]);
        c.offset_x = 10;
        c.updateGeometry(0);
        double d0, d1, d2, theta = 0, r = 0;
        c.fisheyeImageToRay(1010 + 700, 750, d0, d1, d2, &theta, &r);
        EXPECT_NEAR(angleBetween(d0, d1, d2, 0, 0, 1), c.f / 2, 1e-9) << "k1 " << k[0];
        EXPECT_NEAR(theta, c.f / 2, 1e-9);
        EXPECT_DOUBLE_EQ(r, 700);
        // The angle to the axis has no side, so this checks that a pixel to the right gives a ray
        // to the right.
        EXPECT_GT(d1, 0);

        // At the centre the radius is 0 and there is no sideways direction to divide by. The ray
        // must be exactly the axis, hence the exact comparisons, and the way back must give
        // exactly the centre.
        c.fisheyeImageToRay(1010, 750, d0, d1, d2, &theta, &r);
        EXPECT_EQ(d0, 0);
        EXPECT_EQ(d1, 0);
        EXPECT_EQ(d2, 1);
        EXPECT_EQ(theta, 0);

        double x, y;
        c.fisheyeRayToImage(0, 0, 1, x, y);
        EXPECT_EQ(x, 1010);
        EXPECT_EQ(y, 750);
    }
    // A ray 90 degrees off the axis of a 200-degree lens lands inside the circle; past 100 degrees
    // the ray points backwards.
    Camera c = fisheyeCamera();
    double x, y;
    c.fisheyeRayToImage(0, 1, 0, x, y);
    // Without distortion the radius grows in proportion to the angle: 700 * (pi / 2) / (3.5 / 2) =
    // 628.3 pixels, so x is about 1628.3.
    EXPECT_NEAR(x, 1000 + 700 * kPi / c.f, 1e-9);
    EXPECT_NEAR(y, 750, 1e-12);
}

TEST(CameraMapping, EquirectangularSeamAndBackwardDirection)
{
    const Camera c = equirectCamera();
    double lon, lat, x, y;
    c.imageToSphere(0, 1000, lon, lat);
    EXPECT_NEAR(lon, -kPi, 1e-12);
    c.imageToSphere(2000, 1000, lon, lat);
    EXPECT_NEAR(lon, 0, 1e-15);
    EXPECT_NEAR(lat, 0, 1e-15);
    // Column 3000 is 1000 pixels right of the centre, a quarter turn. Row 500 is 500 pixels above
    // it, an eighth of a turn.
    c.imageToSphere(3000, 500, lon, lat);
    EXPECT_NEAR(lon, kPi / 2, 1e-12);
    EXPECT_NEAR(lat, kPi / 4, 1e-12);
    // Straight back lies on the seam and could be either edge. The result must be the right edge,
    // 2000 + 2000, as for a longitude of +pi.
    c.equirectRayToImage(0, 0, -1, x, y);
    EXPECT_DOUBLE_EQ(x, 4000);
    EXPECT_DOUBLE_EQ(y, 1000);
    // Straight up has no longitude; it lands on the top line.
    c.equirectRayToImage(-1, 0, 0, x, y);
    EXPECT_DOUBLE_EQ(y, 0);
    EXPECT_TRUE(std::isfinite(x));
}

TEST(CameraMapping, SphereToLevel)
{
    Camera c = standardCamera();
    double x0, y0, x, y;
    c.sphereToImage(0.1, -0.05, x0, y0, true);
    // Level 2 halves the picture twice, so the position is the full-size one divided by 4, with no
    // half-pixel shift.
    c.updateGeometry(2);
    c.sphereToLevel(0.1, -0.05, x, y);
    EXPECT_DOUBLE_EQ(x, x0 / 4);
    EXPECT_DOUBLE_EQ(y, y0 / 4);
    c.workScale = 0.5f;
    // Here the scale comes from workScale and no longer from the level: 0.5 halves the full-size
    // position.
    c.updateFullResolution();
    c.sphereToLevel(0.1, -0.05, x, y);
    EXPECT_DOUBLE_EQ(x, x0 / 2);
    EXPECT_DOUBLE_EQ(y, y0 / 2);
    // A direction behind the camera has no position, which sphereToLevel reports as -1, -1.
    c.sphereToLevel(kPi, 0, x, y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST(CameraMapping, RollingShutter)
{
    Camera plain = fisheyeCamera(-0.05, 0.01, 0);
    plain.rotation = rotationFromYawPitchRoll(0.3, 0.2, -0.1);
    plain.rollingShutterRows = 1500;
    plain.updateGeometry(0);

    // The correction level is still 0 in this copy, so the quaternion must have no effect and
    // results are compared exactly. The identity camera has the correction switched on with a
    // quaternion that turns nothing, so it may differ by rounding.
    Camera ignored = plain;
    ignored.rollingShutterCorrectionQuaternion = ZQuaternion(0.99, 0.1, 0.05, 0.0);
    Camera identity = plain;
    identity.rollingShutterCorrectionLevel = 3;

    for (double y = 100; y < 1500; y += 350) {
        for (double x = 500; x < 1600; x += 300) {
            double p0, p1, p2, d0, d1, d2;
            plain.imageToRay(x, y, p0, p1, p2);
            ignored.imageToRay(x, y, d0, d1, d2);
            EXPECT_EQ(p0, d0);
            EXPECT_EQ(p2, d2);
            identity.imageToRay(x, y, d0, d1, d2);
            EXPECT_NEAR(d0, p0, 1e-9);
            EXPECT_NEAR(d1, p1, 1e-9);
            EXPECT_NEAR(d2, p2, 1e-9);
            double u0, v0, u, v;
            plain.fisheyeRayToImage(p0, p1, p2, u0, v0);
            identity.fisheyeRayToImage(p0, p1, p2, u, v);
            EXPECT_NEAR(u, u0, 1e-7);
            EXPECT_NEAR(v, v0, 1e-7);
        }
    }

    // A turn during the read-out: rows map to different orientations, and the ray-to-image
    // iteration finds the row each ray was taken on.
    Camera moving = plain;
    moving.rollingShutterCorrectionLevel = 6;
    const double angle = 0.02;
    moving.rollingShutterCorrectionQuaternion =
        ZQuaternion(std::cos(angle / 2), 0, std::sin(angle / 2), 0);
    double top0, top1, top2, p0, p1, p2;
    // Row 0 gets no turn and row 1500, equal to rollingShutterRows, the whole of it. Column 1000
    // is the optical centre's, so its ray is at right angles to the turning axis and moves by the
    // full 0.02 rad; a ray leaning towards the axis would move less.
    moving.imageToRay(1000, 0, top0, top1, top2);
    plain.imageToRay(1000, 0, p0, p1, p2);
    EXPECT_NEAR(angleBetween(top0, top1, top2, p0, p1, p2), 0, 1e-12);
    moving.imageToRay(1000, 1500, top0, top1, top2);
    plain.imageToRay(1000, 1500, p0, p1, p2);
    EXPECT_NEAR(angleBetween(top0, top1, top2, p0, p1, p2), angle, 1e-9);
    for (double y = 200; y < 1400; y += 300) {
        double d0, d1, d2, u, v;
        moving.imageToRay(900, y, d0, d1, d2);
        moving.fisheyeRayToImage(d0, d1, d2, u, v);
        // The row has to be found by iteration, so a hundredth of a pixel is allowed here, against
        // 1e-7 for the identity correction above.
        EXPECT_NEAR(u, 900, 1e-2) << "row " << y;
        EXPECT_NEAR(v, y, 1e-2) << "row " << y;
    }
}

// For a flat lens these calls return without writing, so a caller has to set the outputs
// beforehand. The odd start values show up any write, with clipping and without.
TEST(CameraMapping, FlatCameraLeavesOutputsAlone)
{
    Camera c;
    c.model = LensModel_flat;
    c.f = 500;
    c.cx = 300;
    c.cy = 200;
    c.updateGeometry(0);
    double d0 = 7, d1 = 8, d2 = 9, x = 3, y = 4;
    c.imageToRay(10, 20, d0, d1, d2);
    EXPECT_EQ(d0, 7);
    EXPECT_EQ(d1, 8);
    EXPECT_EQ(d2, 9);
    for (bool clip : {false, true}) {
        c.sphereToImage(0.1, 0.2, x, y, clip);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, 4);
    }
}

// No updateGeometry is called, so these rays must follow from the plain fields alone. They are
// ordered right, down, forward, unlike the rays of imageToRay.
TEST(CameraMapping, IdealRays)
{
    double rx, ry, rz;
    Camera standard;
    standard.f = kPi / 2; // read as the horizontal field of view here
    standard.cx = 500;
    standard.cy = 400;
    // The right edge is half of the 90 degree view away from the axis, so the ray has equal parts
    // right and forward.
    standard.idealImageToRay(1000, 400, rx, ry, rz);
    EXPECT_NEAR(rx, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(ry, 0, 1e-15);
    EXPECT_NEAR(rz, std::sqrt(0.5), 1e-15);

    Camera fisheye;
    fisheye.model = LensModel_fisheye;
    fisheye.f = kPi;
    fisheye.cx = 1000;
    fisheye.cy = 1000;
    fisheye.fisheye_radius = 800;
    // 800 pixels below the centre is on the rim, at f / 2 = 90 degrees, so the ray points straight
    // down the picture.
    fisheye.idealImageToRay(1000, 1800, rx, ry, rz);
    EXPECT_NEAR(rx, 0, 1e-15);
    EXPECT_NEAR(ry, 1, 1e-15);
    EXPECT_NEAR(rz, 0, 1e-15);
    fisheye.idealImageToRay(1000, 1000, rx, ry, rz);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(ry, 0);
    EXPECT_EQ(rz, 1);

    Camera equirect;
    equirect.model = LensModel_equirectangular;
    equirect.cx = 2000;
    equirect.cy = 1000;
    // For this lens the third component runs from pole to pole: the top row gives -1 and the
    // middle row 0.
    equirect.idealImageToRay(3000, 0, rx, ry, rz);
    EXPECT_NEAR(rz, -1, 1e-15);
    equirect.idealImageToRay(3000, 1000, rx, ry, rz);
    EXPECT_NEAR(rx, 0, 1e-15);
    EXPECT_NEAR(ry, 1, 1e-15);
    EXPECT_NEAR(rz, 0, 1e-15);
}

TEST(CameraMapping, DirectionFromRotationAndCentreWithOffsets)
{
    Camera c = standardCamera();
    c.rotation = rotationFromYawPitchRoll(0.3, 0.2, 0.1);
    c.offset_x = 100;
    c.updateGeometry(0);
    double d0, d1, d2;
    c.directionFromRotation(d0, d1, d2);
    EXPECT_NEAR(d0, -std::sin(0.2), 1e-12);
    EXPECT_NEAR(d1, std::sin(0.3) * std::cos(0.2), 1e-12);
    EXPECT_NEAR(d2, std::cos(0.3) * std::cos(0.2), 1e-12);

    // Without distortion the optical centre looks along the rotation's direction.
    double lon, lat;
    c.centreDirection(true, lon, lat);
    const double cl = std::cos(lat);
    EXPECT_NEAR(-std::sin(lat), d0, 1e-12);
    EXPECT_NEAR(std::sin(lon) * cl, d1, 1e-12);
    EXPECT_NEAR(std::cos(lon) * cl, d2, 1e-12);
    double lon0, lat0;
    // The offset of 100 pixels at f = 1000 is about 0.1 rad, so the direction without the flag
    // must clearly differ from that of the optical centre.
    c.centreDirection(false, lon0, lat0);
    EXPECT_GT(std::fabs(lon0 - lon), 0.05);
}

TEST(CameraMapping, PointListHelpers)
{
    Camera c = standardCamera();
    c.k1 = 0.05;
    c.k2 = -0.01;
    c.offset_x = 5;
    c.offset_y = -3;
    c.updateGeometry(0);

    // Each column is one point, with y in row 0 and x in row 1. The first point is the optical
    // centre, (500 + 5, 400 - 3).
    ZMatrix points(2, 3);
    const double ys[3] = {397, 100, 700};
    const double xs[3] = {505, 950, 80};
    for (int i = 0; i < 3; ++i) {
        points.at(0, i) = ys[i];
        points.at(1, i) = xs[i];
    }
    ZMatrix centred = points;
    c.centrePoints(centred);
    // Centring subtracts cx and cy without the offsets: 100 - 400 = -300 and 950 - 500 = 450.
    EXPECT_EQ(centred.at(0, 1), -300);
    EXPECT_EQ(centred.at(1, 1), 450);
    c.uncentrePoints(centred);
    EXPECT_EQ(centred.at(1, 2), 80);

    ZMatrix undistorted = points;
    c.undistortPoints(undistorted);
    // The optical centre itself becomes (0, 0).
    EXPECT_EQ(undistorted.at(0, 0), 0);
    EXPECT_EQ(undistorted.at(1, 0), 0);
    // Takes points relative to the optical centre and returns pixels, so it undoes both the
    // undistortion and the shift of the call above.
    c.distortPoints(undistorted);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(undistorted.at(0, i), ys[i], 1e-3);
        EXPECT_NEAR(undistorted.at(1, i), xs[i], 1e-3);
    }
}

#include "camera/Camera.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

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

// 180-degree fisheye on a 2000 x 1500 frame whose circle (radius 800) overhangs the frame.
Camera fisheyeCamera()
{
    Camera c;
    c.model = LensModel_fisheye;
    c.f = kPi;
    c.cx = 1000;
    c.cy = 750;
    c.fisheye_radius = 800;
    c.updateGeometry(0);
    return c;
}

} // namespace

TEST(CameraVisibility, PanoramaPositions)
{
    const Camera standard = standardCamera();
    Camera fisheye = fisheyeCamera();
    Camera equirect;
    equirect.model = LensModel_equirectangular;
    equirect.cx = 2000;
    equirect.cy = 1000;
    equirect.updateGeometry(0);
    Camera flat = standardCamera();
    flat.model = LensModel_flat;
    flat.updateGeometry(0);

    struct Case { const Camera* camera; double lon, lat; bool visible; const char* what; } cases[] = {
        {&standard, 0.2, 0.1, true, "standard inside"},
        {&standard, 0.5, 0.0, false, "standard right of the frame"},
        {&standard, kPi, 0.0, false, "standard behind"},
        {&fisheye, 0.0, 0.0, true, "fisheye centre"},
        {&fisheye, 1.2, 0.0, true, "fisheye inside circle and frame"},
        {&fisheye, kPi / 2 + 0.05, 0.0, false, "fisheye past 90 degrees"},
        {&equirect, 3.0, -1.5, true, "equirectangular anywhere"},
        {&flat, 0.0, 0.0, false, "flat"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.camera->isVisible(2000, 1500, k.lon, k.lat), k.visible) << k.what;

    // Inside the frame's rectangle, outside the circle: the corner region.
    double lon, lat;
    fisheye.imageToSphere(1900, 100, lon, lat);
    EXPECT_FALSE(fisheye.isVisible(2000, 1500, lon, lat));
}

TEST(CameraVisibility, FisheyeCircleFollowsTheOffsets)
{
    Camera c = fisheyeCamera();
    c.offset_x = 150;
    c.updateGeometry(0);
    EXPECT_TRUE(c.isInsideImageCircle(1850, 750));
    EXPECT_FALSE(c.isInsideImageCircle(200, 750));

    // Every visible pixel lies in the shifted circle, and some of them lie farther than the
    // radius from the image centre.
    int visible = 0, beyondImageCentreCircle = 0;
    for (double y = 2; y < 1500; y += 11) {
        for (double x = 3; x < 2000; x += 11) {
            double lon, lat;
            c.imageToSphere(x, y, lon, lat);
            if (!c.isVisible(2000, 1500, lon, lat))
                continue;
            ++visible;
            ASSERT_LE(std::hypot(x - 1150, y - 750), 800 + 1e-6) << x << ", " << y;
            if (std::hypot(x - 1000, y - 750) > 800)
                ++beyondImageCentreCircle;
        }
    }
    EXPECT_GT(visible, 10000);
    EXPECT_GT(beyondImageCentreCircle, 10);

    const Camera standard = standardCamera();
    EXPECT_TRUE(standard.isInsideImageCircle(-5000, 0));
}

TEST(CameraVisibility, NoPixelInsideAnOffsetFisheyeCircleIsLost)
{
    for (double field : {kPi, 3.4, 2.6}) {
        SCOPED_TRACE(field);
        Camera c = fisheyeCamera();
        c.f = field;
        c.offset_x = 12;
        c.offset_y = -8;
        c.fisheye_radius = 700;
        c.updateGeometry(0);
        int inside = 0, lost = 0;
        for (double y = 0.5; y < 1500; y += 3) {
            for (double x = 0.5; x < 2000; x += 3) {
                if (std::hypot(x - 1012, y - 742) >= 700 - 0.25)
                    continue;
                ++inside;
                double lon, lat;
                c.imageToSphere(x, y, lon, lat);
                if (!c.isVisible(2000, 1500, lon, lat))
                    ++lost;
            }
        }
        EXPECT_GT(inside, 150000);
        EXPECT_EQ(lost, 0);
    }
}

TEST(CameraVisibility, Poles)
{
    // Looking at the horizon, the zenith sits on the circle's top edge at y = 750 - 800 < 0.
    Camera c = fisheyeCamera();
    bool zenith = true, nadir = true;
    c.polesVisible(&zenith, &nadir, 2000, 1500);
    EXPECT_FALSE(zenith);
    EXPECT_FALSE(nadir);
    // A circle that fits the frame shows both poles on its edge.
    c.fisheye_radius = 740;
    c.updateGeometry(0);
    c.polesVisible(&zenith, &nadir, 2000, 1500);
    EXPECT_TRUE(zenith);
    EXPECT_TRUE(nadir);
    // Turned up by 60 degrees: the zenith is well inside, the nadir out of sight.
    c.rotation = rotationFromYawPitchRoll(0, kPi / 3, 0);
    c.updateGeometry(0);
    ASSERT_LT(c.vx, -0.8); // looks upwards
    c.polesVisible(&zenith, &nadir, 2000, 1500);
    EXPECT_TRUE(zenith);
    EXPECT_FALSE(nadir);
}

TEST(CameraVisibility, PixelControlPointError)
{
    const Camera c = standardCamera();
    EXPECT_EQ(c.controlPointError(c, false, 320, 210, 320, 210, 2), 0.0);
    EXPECT_NEAR(c.controlPointError(c, false, 320, 210, 323, 214, 2), 25, 1e-9);
    struct Case { double distance, expected; } cases[] = {{1, 1}, {3, 8}};
    for (const Case& k : cases)
        EXPECT_NEAR(c.controlPointError(c, true, 320, 210, 320 + k.distance, 210, 2), k.expected,
                    1e-9);
    // A point carried out of the other picture's cone lands on the sentinel.
    Camera turned = standardCamera();
    turned.rotation = rotationFromYawPitchRoll(kPi / 2, 0, 0);
    turned.updateGeometry(0);
    const double far = c.controlPointError(turned, false, 500, 400, 500, 400, 2);
    EXPECT_NEAR(far, 10500.0 * 10500 + 10400.0 * 10400, 1e-3);
}

TEST(CameraVisibility, AngularControlPointError)
{
    // 100 px from the centre is 45 degrees off the axis.
    Camera c;
    c.model = LensModel_fisheye;
    c.f = kPi;
    c.cx = 500;
    c.cy = 500;
    c.fisheye_radius = 200;
    c.updateGeometry(0);
    EXPECT_NEAR(c.controlPointError(c, false, 560, 470, 560, 470, 2), 0.0, 1e-12);
    EXPECT_NEAR(c.controlPointError(c, false, 600, 500, 400, 500, 2), 40000, 1e-6);
    // Huber: 2 * 10 * 200 - 100.
    EXPECT_NEAR(c.controlPointError(c, true, 600, 500, 400, 500, 10), 3900, 1e-6);
    // Opposite directions: the obtuse branch of the angle.
    Camera back = c;
    back.rotation = rotationFromYawPitchRoll(kPi, 0, 0);
    back.updateGeometry(0);
    EXPECT_NEAR(c.controlPointError(back, false, 500, 300, 500, 700, 2),
                std::pow(kPi * 400 / (kPi), 2), 1e-6);
    // Both points at their circle centres: 0 / 0 costs the fixed large error.
    EXPECT_EQ(c.controlPointError(c, false, 500, 500, 500, 500, 2), 1000000.0);
}

TEST(CameraVisibility, AngularErrorWithAnEquirectangularPicture)
{
    // 180-degree fisheye (circle radius 200: 400 / pi px per radian) beside a 3600 x 1800
    // equirectangular picture (1800 / pi px per radian).
    Camera fish;
    fish.model = LensModel_fisheye;
    fish.f = kPi;
    fish.cx = 500;
    fish.cy = 500;
    fish.fisheye_radius = 200;
    fish.updateGeometry(0);
    Camera equi;
    equi.model = LensModel_equirectangular;
    equi.f = 1;
    equi.cx = 1800;
    equi.cy = 900;
    equi.updateGeometry(0);

    // A point of the fisheye and its own position in the equirectangular picture agree.
    struct Point { double x, y; };
    for (const Point q : {Point{560, 470}, Point{500, 500}}) {
        const double p[2] = {q.x, q.y};
        double lon, lat, x, y;
        fish.imageToSphere(p[0], p[1], lon, lat);
        equi.sphereToImage(lon, lat, x, y, false);
        EXPECT_NEAR(fish.controlPointError(equi, false, p[0], p[1], x, y, 2), 0.0, 1e-12);
        EXPECT_NEAR(equi.controlPointError(fish, false, x, y, p[0], p[1], 2), 0.0, 1e-12);
        // One degree along a meridian of the equirectangular picture: the mean scale.
        const double e = std::sqrt(fish.controlPointError(equi, false, p[0], p[1], x, y + 10, 2));
        EXPECT_NEAR(e, (kPi / 180) * 0.5 * (400 / kPi + 1800 / kPi), 1e-9);
    }
    // Two equirectangular pictures: their own scale.
    EXPECT_NEAR(std::sqrt(equi.controlPointError(equi, false, 1800, 900, 1810, 900, 2)), 10.0, 1e-9);
}

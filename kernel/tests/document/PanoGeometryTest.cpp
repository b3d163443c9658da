// Output pixels, the projection plane and the sphere; the mask points of one picture.

#include "document/PanoDef.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

Camera rectilinear(double yaw)
{
    Camera c;
    c.f = 500;
    c.cx = 400;
    c.cy = 300;
    c.radius = 500;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    c.updateGeometry(0);
    return c;
}

void setProjection(PanoDef& pano, int type)
{
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(type).release();
}

TEST(PanoGeometryTest, PixelsPlaneAndSphere)
{
    PanoDef pano(0);
    setProjection(pano, ZProjection::EQUIRECT);
    pano.panoWidth = 2001;
    pano.panoHeight = 1001;
    double x, y, xn, yn, theta, phi;
    pano.XYnToPanoXY(1.0, 1.0, x, y);
    EXPECT_EQ(x, 2000.0);
    EXPECT_EQ(y, 1000.0);
    pano.PanoXYtoThetaPhi(1000.0, 0.0, theta, phi);
    EXPECT_EQ(theta, 0.0);
    EXPECT_EQ(phi, kPi / 2);

    // Through a crop window, both ways.
    pano.xnMin = 0.25;
    pano.xnMax = 0.75;
    pano.ynMin = 0.1;
    pano.ynMax = 0.6;
    pano.XYnToPanoXY(0.25, 0.6, x, y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 1000.0);
    pano.PanoXYToXYn(123.5, 77.25, xn, yn);
    pano.XYnToPanoXY(xn, yn, x, y);
    EXPECT_NEAR(x, 123.5, 1e-9);
    EXPECT_NEAR(y, 77.25, 1e-9);
    pano.PanoXYtoThetaPhi(2000.0, 500.0, theta, phi);
    EXPECT_NEAR(theta, kPi / 2, 1e-12);
    EXPECT_NEAR(phi, kPi / 2 - 0.35 * kPi, 1e-12);

    // Outside the disc of a mirror ball: the outside marker.
    setProjection(pano, ZProjection::MIRRORBALL);
    pano.xnMin = pano.ynMin = 0.0;
    pano.xnMax = pano.ynMax = 1.0;
    pano.PanoXYtoThetaPhi(0.0, 0.0, theta, phi);
    EXPECT_GT(theta, 10.0);

    // A one-pixel output or an empty window gives the window's edge, not a division by zero.
    pano.panoWidth = 1;
    pano.PanoXYToXYn(5.0, 0.0, xn, yn);
    EXPECT_EQ(xn, 0.0);
    pano.xnMax = 0.0;
    pano.XYnToPanoXY(0.5, 0.5, x, y);
    EXPECT_EQ(x, 0.0);
}

TEST(PanoGeometryTest, MaskPointsOfAPicture)
{
    PanoDef pano(0);
    pano.cameras = {rectilinear(0.0), rectilinear(0.2), rectilinear(2.5)};
    pano.stacks = {{0, 1}};
    // A scene point 100 pixels right of picture 0's centre, seen in picture 1 and not in 2.
    pano.maskPoints = {
        {0, 500.0, 300.0, 0},   // keep, own
        {0, 500.0, 300.0, 2},   // keep stack
        {0, 550.0, 250.0, 3},   // remove stack
        {1, 1.0, 2.0, 1},       // remove, other picture
        {2, 7.0, 8.0, 3},       // remove stack on a picture in no stack
        {0, 3.0, 3.0, 9},       // a kind no version writes
    };
    QVector<QPointF> keep, remove;
    pano.GetPictureMaskPoints(0, keep, remove);
    ASSERT_EQ(keep.size(), 3);
    EXPECT_EQ(keep[0], QPointF(400.0, 300.0));   // the centre comes first
    EXPECT_EQ(keep[1], QPointF(500.0, 300.0));
    EXPECT_EQ(keep[2], QPointF(500.0, 300.0));
    ASSERT_EQ(remove.size(), 1);
    EXPECT_EQ(remove[0], QPointF(550.0, 250.0));

    pano.GetPictureMaskPoints(1, keep, remove);
    ASSERT_EQ(keep.size(), 2);
    double lon, lat, x, y;
    pano.cameras[0].imageToSphere(500.0, 300.0, lon, lat);
    pano.cameras[1].sphereToImage(lon, lat, x, y, true);
    EXPECT_EQ(keep[1], QPointF(x, y));
    ASSERT_EQ(remove.size(), 2);   // the stack mark of picture 0, then its own mark
    EXPECT_EQ(remove[1], QPointF(1.0, 2.0));

    // Picture 2 is in no stack: its own stack mark counts, nobody else's.
    pano.keepPictureCentre = false;
    pano.GetPictureMaskPoints(2, keep, remove);
    EXPECT_TRUE(keep.isEmpty());
    ASSERT_EQ(remove.size(), 1);
    EXPECT_EQ(remove[0], QPointF(7.0, 8.0));

    // A stack point outside the target's view is dropped.
    pano.stacks = {{0, 2}};
    pano.GetPictureMaskPoints(2, keep, remove);
    EXPECT_TRUE(keep.isEmpty());
    EXPECT_EQ(remove.size(), 1);

    for (int bad : {-1, 3}) {
        pano.GetPictureMaskPoints(bad, keep, remove);
        EXPECT_TRUE(keep.isEmpty() && remove.isEmpty());
    }
}

} // namespace

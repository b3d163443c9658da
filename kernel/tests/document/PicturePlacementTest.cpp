// Placement of pictures by hand: the location of one picture read and written back (standard
// and fisheye lenses, the viewpoint matrix, indices that name no picture) and the mouse moves
// of a group that follows its first picture.

#include "document/ImageCamera.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Eight standard pictures of 1200 x 800 at 60 degrees, each turned differently, on an
// equirectangular output of 1000 x 500; picture 6 is a fisheye.
class Placement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 8; ++i) {
            ImageDef* p = f.addPicture({QStringLiteral("/pl%1.jpg").arg(i), 1200, 800, i == 6 ? 1 : 0});
            Camera& c = f.pano->cameras.back();
            ImageCamera::InitFromPicture(c, *p);
            if (i != 6)
                c.f = c.cx / std::tan(M_PI / 6.0);
            c.rotation = rotationFromYawPitchRoll(0.3 * i - 1.0, 0.05 * i - 0.2, 0.02 * i);
            c.updateGeometry(0);
        }
        PanoDef& p = *f.pano;
        delete p.projectionObject;
        p.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        p.panoWidth = 1000;
        p.panoHeight = 500;
        p.modified = false;
        p.colorConstraintsDirty = false;
    }
    PanoDef& pano() { return *f.pano; }
    const ZMatrix& R(int i) { return f.pano->cameras[i].rotation; }

    PanoFixture f;
};

void expectNear(const ZMatrix& a, const ZMatrix& b, double tolerance)
{
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(a.item(k), b.item(k), tolerance) << "element " << k;
}

} // namespace

TEST_F(Placement, LocationRoundTripsAndLensKinds)
{
    double y, p, r, focal, fov, k1, k2, k3, dx, dy;
    const double f3 = pano().cameras[3].f;
    const ZMatrix r3 = R(3);
    pano().GetImageLocation(3, y, p, r, focal, fov, k1, k2, k3, dx, dy);
    EXPECT_NEAR(fov, M_PI / 3.0, 1e-12);
    EXPECT_NEAR(focal, f3 / pano().cameras[3].pixelsPer35mm, 1e-12);
    pano().SetImageLocation(3, y, p, r, fov);
    EXPECT_NEAR(pano().cameras[3].f, f3, 1e-9);
    expectNear(R(3), r3, 1e-12);
    EXPECT_TRUE(pano().modified);
    EXPECT_TRUE(pano().colorConstraintsDirty);

    // The fisheye stores its angle as f and gives its focal length from the circle.
    Camera& fish = pano().cameras[6];
    fish.fisheye_radius = 700;
    pano().SetImageLocation(6, 0.1, 0.2, 0.3, 2.5);
    EXPECT_EQ(fish.f, 2.5);
    pano().GetImageLocation(6, y, p, r, focal, fov, k1, k2, k3, dx, dy);
    EXPECT_EQ(fov, 2.5);
    EXPECT_NEAR(focal, 2.0 * 700 / (2.5 * fish.pixelsPer35mm), 1e-12);
    EXPECT_NEAR(y, 0.1, 1e-12);
    EXPECT_NEAR(p, 0.2, 1e-12);
    EXPECT_NEAR(r, 0.3, 1e-12);

    // The longer forms carry the lens values and the viewpoint matrix.
    const double H[9] = {1, 0.01, 0, -0.02, 1, 0, 0.001, 0.002, 1};
    pano().SetImageLocation(2, 0.0, 0.0, 0.0, 1.0, 0.1, -0.2, 0.3, 4.0, -5.0, true, H);
    bool doH = false;
    double h[9] = {};
    pano().GetImageLocation(2, y, p, r, focal, fov, k1, k2, k3, dx, dy, doH, h);
    EXPECT_EQ((std::array<double, 5>{k1, k2, k3, dx, dy}), (std::array<double, 5>{0.1, -0.2, 0.3, 4.0, -5.0}));
    EXPECT_TRUE(doH);
    EXPECT_TRUE(std::equal(h, h + 9, H));
    EXPECT_NEAR(fov, 1.0, 1e-12);

    // An index that names no picture leaves every output and the document as they were.
    double out[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    pano().modified = false;
    for (int bad : {-1, 8}) {
        pano().GetImageLocation(bad, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9]);
        pano().SetImageLocation(bad, 0, 0, 0, 1);
    }
    EXPECT_TRUE(std::all_of(out, out + 10, [](double v) { return v == 7; }));
    EXPECT_FALSE(pano().modified);
}

// A translation turns the first picture to the direction under the pixel, keeps its roll, and
// carries the others with it: each keeps its rotation relative to the first. A repeated index
// moves its picture once; a target where the projection shows nothing moves none.
TEST_F(Placement, TranslationCarriesTheGroupWithItsFirstPicture)
{
    double theta, phi;
    pano().PanoXYtoThetaPhi(600, 200, theta, phi);
    double y0, p0, r0;
    yawPitchRollFromRotation(R(2), y0, p0, r0);
    const ZMatrix rel5 = R(5) * ZMatrix::transposed(R(2));
    const ZMatrix rel7 = R(7) * ZMatrix::transposed(R(2));
    const ZMatrix r4 = R(4);
    pano().SetMouseTranslation({2, 5, 7}, 600, 200);
    double y, p, r;
    yawPitchRollFromRotation(R(2), y, p, r);
    EXPECT_NEAR(y, theta, 1e-12);
    EXPECT_NEAR(p, phi, 1e-12);
    EXPECT_NEAR(r, r0, 1e-12);
    expectNear(R(5) * ZMatrix::transposed(R(2)), rel5, 1e-12);
    expectNear(R(7) * ZMatrix::transposed(R(2)), rel7, 1e-12);
    expectNear(R(4), r4, 0.0);
    EXPECT_TRUE(pano().modified);
    EXPECT_TRUE(pano().colorConstraintsDirty);

    const QVector<Camera> cameras = pano().cameras;
    auto movedAlone = [&cameras](QVector<int> list) {
        PanoFixture g;
        g.pano->cameras = cameras;
        delete g.pano->projectionObject;
        g.pano->projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        g.pano->panoWidth = 1000;
        g.pano->panoHeight = 500;
        g.pano->SetMouseTranslation(list, 100, 400);
        return g.pano->cameras;
    };
    const QVector<Camera> once = movedAlone({3}), twice = movedAlone({3, 3});
    expectNear(twice[3].rotation, once[3].rotation, 0.0);

    // Outside the plane of a disk-shaped projection: nothing moves.
    delete pano().projectionObject;
    pano().projectionObject = ZProjection::make(ZProjection::MIRRORBALL).release();
    const ZMatrix r2 = R(2);
    pano().modified = false;
    pano().SetMouseTranslation({2, 5}, 0, 0);
    expectNear(R(2), r2, 0.0);
    EXPECT_FALSE(pano().modified);
}

TEST_F(Placement, RotationAndZoom)
{
    double y0, p0, r0;
    yawPitchRollFromRotation(R(3), y0, p0, r0);
    pano().SetMouseRotation({}, 0.1);
    EXPECT_FALSE(pano().modified);
    pano().SetMouseRotation({3}, 0.1);
    double y, p, r;
    yawPitchRollFromRotation(R(3), y, p, r);
    EXPECT_NEAR(r, r0 + 0.1, 1e-12);
    EXPECT_NEAR(y, y0, 1e-12);
    EXPECT_NEAR(p, p0, 1e-12);

    // Only the picture with a non-zero field of view changes it; both keep their rotations.
    const ZMatrix r1 = R(1), r4 = R(4);
    const double f1 = pano().cameras[1].f;
    pano().SetMouseZoom({1, 4}, {0.0, 1.2});
    EXPECT_EQ(pano().cameras[1].f, f1);
    EXPECT_NEAR(2.0 * std::atan(pano().cameras[4].cx / pano().cameras[4].f), 1.2, 1e-12);
    expectNear(R(1), r1, 1e-12);
    expectNear(R(4), r4, 1e-12);

    // A list of fields of view of another length changes nothing.
    const double f4 = pano().cameras[4].f;
    pano().modified = false;
    pano().SetMouseZoom({1, 4}, {1.0});
    EXPECT_EQ(pano().cameras[1].f, f1);
    EXPECT_EQ(pano().cameras[4].f, f4);
    EXPECT_FALSE(pano().modified);

    // Entries that name no picture are skipped; a first entry that names none stops the move.
    pano().SetMouseZoom({4, 9, -3}, {0.9, 1.0, 1.0});
    EXPECT_NEAR(2.0 * std::atan(pano().cameras[4].cx / pano().cameras[4].f), 0.9, 1e-12);
    pano().modified = false;
    pano().SetMouseRotation({9, 3}, 0.5);
    EXPECT_FALSE(pano().modified);
}

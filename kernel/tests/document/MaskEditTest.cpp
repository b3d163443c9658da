// Editing the mask marks in output pixels: storage in picture pixels, reads through another
// projection and crop, moves, removals by kind and picture, the closest mark, renumbering after
// a removal, and the expansion of stack marks.

#include "document/PanoDef.h"

#include "camera/Camera.h"
#include "camera/ZProjection.h"
#include "kernel/tests/PanoDefFixture.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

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

// Three 800 x 600 pictures looking at longitudes 0, 0.2 and 2.5 in a 2001 x 1001 sphere.
class MaskEdit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            f.addPicture({QStringLiteral("/m/p%1.jpg").arg(i), 800, 600});
        f.pano->cameras = {rectilinear(0.0), rectilinear(0.2), rectilinear(2.5)};
        setProjection(*f.pano, ZProjection::EQUIRECT);
        f.pano->panoWidth = 2001;
        f.pano->panoHeight = 1001;
    }

    // Output pixel of a picture pixel, through the camera and the projection.
    QPointF outputOf(int picture, double x, double y) const
    {
        double lon, lat, u, v;
        f.pano->cameras[picture].imageToSphere(x, y, lon, lat);
        f.pano->PanoThetaPhitoXY(lon, lat, u, v);
        return QPointF(u, v);
    }

    QVector<int> imagesOf() const
    {
        QVector<int> v;
        for (const MaskPoint& m : f.pano->maskPoints)
            v.append(m.image);
        return v;
    }

    PanoFixture f;
};

TEST_F(MaskEdit, MarksLiveInPicturePixelsAndAreReadInOutputPixels)
{
    PanoDef& p = *f.pano;
    p.AddMaskPoint(0, MaskPoint::Keep, 1050.0, 480.0);
    p.AddMaskPoint(1, MaskPoint::RemoveStack, 1100.0, 520.0);
    p.AddMaskPoint(3, MaskPoint::Keep, 1000.0, 500.0); // no such picture
    p.AddMaskPoint(-1, MaskPoint::Keep, 1000.0, 500.0);
    ASSERT_EQ(p.maskPoints.size(), 2);

    // Stored in the pixels of its picture: the direction of the output pixel seen by the camera.
    double lon, lat, x, y;
    p.PanoXYtoThetaPhi(1050.0, 480.0, lon, lat);
    p.cameras[0].sphereToImage(lon, lat, x, y, false);
    EXPECT_EQ(p.maskPoints[0].image, 0);
    EXPECT_EQ(p.maskPoints[0].x, x);
    EXPECT_EQ(p.maskPoints[0].y, y);
    EXPECT_EQ(p.maskPoints[1].type, int(MaskPoint::RemoveStack));

    QVector<MaskPoint> read = p.GetMaskPoints();
    ASSERT_EQ(read.size(), 2);
    EXPECT_NEAR(read[0].x, 1050.0, 1e-6);
    EXPECT_NEAR(read[0].y, 480.0, 1e-6);
    EXPECT_NEAR(read[1].x, 1100.0, 1e-6);
    EXPECT_EQ(read[1].image, 1);
    EXPECT_EQ(read[1].type, int(MaskPoint::RemoveStack));

    // Another projection and crop: the marks stay on the scene, the stored pixels do not move.
    const QVector<MaskPoint> stored = p.maskPoints;
    setProjection(p, ZProjection::CYLINDRICAL);
    p.xnMin = 0.3;
    p.xnMax = 0.8;
    p.panoWidth = 900;
    read = p.GetMaskPoints();
    EXPECT_EQ(p.maskPoints, stored);
    for (int i = 0; i < 2; ++i) {
        const QPointF expected = outputOf(stored[i].image, stored[i].x, stored[i].y);
        EXPECT_NEAR(read[i].x, expected.x(), 1e-9);
        EXPECT_NEAR(read[i].y, expected.y(), 1e-9);
        double lon2, lat2;
        p.PanoXYtoThetaPhi(read[i].x, read[i].y, lon2, lat2);
        double lon1, lat1;
        p.cameras[stored[i].image].imageToSphere(stored[i].x, stored[i].y, lon1, lat1);
        EXPECT_NEAR(lon2, lon1, 1e-9);
        EXPECT_NEAR(lat2, lat1, 1e-9);
    }
}

TEST_F(MaskEdit, MoveKeepsPictureKindAndPlace)
{
    PanoDef& p = *f.pano;
    p.AddMaskPoint(0, MaskPoint::Keep, 1000.0, 500.0);
    p.AddMaskPoint(1, MaskPoint::Remove, 1060.0, 500.0);
    p.AddMaskPoint(0, MaskPoint::KeepStack, 990.0, 510.0);
    const QVector<MaskPoint> before = p.maskPoints;
    for (int bad : {-1, 3})
        p.MoveMaskPoint(bad, 1.0, 1.0);
    EXPECT_EQ(p.maskPoints, before);

    p.MoveMaskPoint(1, 1080.0, 530.0);
    ASSERT_EQ(p.maskPoints.size(), 3);
    EXPECT_EQ(p.maskPoints[0], before[0]);
    EXPECT_EQ(p.maskPoints[2], before[2]);
    EXPECT_EQ(p.maskPoints[1].image, 1);
    EXPECT_EQ(p.maskPoints[1].type, int(MaskPoint::Remove));
    const QVector<MaskPoint> read = p.GetMaskPoints();
    EXPECT_NEAR(read[1].x, 1080.0, 1e-6);
    EXPECT_NEAR(read[1].y, 530.0, 1e-6);
}

TEST_F(MaskEdit, RemovalsByIndexKindAndPicture)
{
    // Marks: picture 0 Keep, 0 Remove, 1 KeepStack, 1 RemoveStack, 0 KeepStack, 2 Remove,
    // 0 of a kind no version writes.
    const QVector<MaskPoint> marks = {{0, 1, 1, 0}, {0, 2, 2, 1}, {1, 3, 3, 2}, {1, 4, 4, 3},
                                      {0, 5, 5, 2}, {2, 6, 6, 1}, {0, 7, 7, 9}};
    struct Case
    {
        const char* name;
        void (PanoDef::*op)(int);
        int argument;
        QVector<double> kept; // x of the kept marks, in order
    };
    const Case cases[] = {
        {"one mark", &PanoDef::RemoveMaskPoint, 2, {1, 2, 4, 5, 6, 7}},
        {"mark -1", &PanoDef::RemoveMaskPoint, -1, {1, 2, 3, 4, 5, 6, 7}},
        {"mark count", &PanoDef::RemoveMaskPoint, 7, {1, 2, 3, 4, 5, 6, 7}},
        {"all", &PanoDef::RemoveAllMaskPoints, -1, {}},
        {"all of 0", &PanoDef::RemoveAllMaskPoints, 0, {3, 4, 6}},
        {"keep kinds", &PanoDef::RemoveAllKeepMaskPoints, -1, {2, 4, 6, 7}},
        {"keep kinds of 0", &PanoDef::RemoveAllKeepMaskPoints, 0, {2, 3, 4, 6, 7}},
        {"remove kinds", &PanoDef::RemoveAllRemoveMaskPoints, -1, {1, 3, 5, 7}},
        {"remove kinds of 1", &PanoDef::RemoveAllRemoveMaskPoints, 1, {1, 2, 3, 5, 6, 7}},
        {"no such picture", &PanoDef::RemoveAllMaskPoints, 5, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.pano->maskPoints = marks;
        (f.pano.get()->*c.op)(c.argument);
        QVector<double> kept;
        for (const MaskPoint& m : f.pano->maskPoints)
            kept.append(m.x);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(MaskEdit, ClosestMarkOfAPicture)
{
    PanoDef& p = *f.pano;
    QPointF position(1000.0, 500.0);
    int index = 42, picture = 0;
    EXPECT_FALSE(p.FoundClosestMaskPoint(position, index, picture)); // no marks at all
    EXPECT_EQ(index, 42);

    // Picture 0's centre is output (1000, 500). Marks 1 and 3 lie at the same distance from it.
    p.maskPoints = {{1, 400, 300, 0}, {0, 410, 300, 1}, {0, 700, 550, 0}, {0, 390, 300, 2},
                    {0, 450, 350, 0}};
    picture = 2; // marks elsewhere only
    EXPECT_FALSE(p.FoundClosestMaskPoint(position, index, picture));
    EXPECT_EQ(position, QPointF(1000.0, 500.0));
    EXPECT_EQ(index, 42);

    picture = 0;
    ASSERT_TRUE(p.FoundClosestMaskPoint(position, index, picture));
    EXPECT_EQ(index, 1); // ties keep the earlier mark
    EXPECT_EQ(picture, 0);
    const QPointF expected = outputOf(0, 410, 300);
    EXPECT_EQ(position, expected);

    // No distance limit: the one mark of picture 1 is found from the far side of picture 0.
    position = QPointF(1000.0, 500.0);
    picture = 1;
    ASSERT_TRUE(p.FoundClosestMaskPoint(position, index, picture));
    EXPECT_EQ(index, 0);
}

TEST_F(MaskEdit, RenumberingAfterARemoval)
{
    f.pano->maskPoints = {{0, 1, 1, 0}, {1, 2, 2, 1}, {2, 3, 3, 2}, {1, 4, 4, 0}, {2, 5, 5, 3}};
    f.pano->ReindexMaskPoints({0, -1, 1});
    EXPECT_EQ(f.pano->maskPoints,
              (QVector<MaskPoint>{{0, 1, 1, 0}, {1, 3, 3, 2}, {1, 5, 5, 3}}));
}

TEST_F(MaskEdit, StackMarksExpandedForTheRenderers)
{
    PanoDef& p = *f.pano;
    QVector<QPointF> keep, remove;
    // Without marks, the centre alone.
    p.GetPictureMaskPoints(1, keep, remove);
    EXPECT_EQ(keep, QVector<QPointF>{QPointF(400.0, 300.0)});
    EXPECT_TRUE(remove.isEmpty());

    p.stacks = {{2, 0, 1}};
    p.maskPoints = {{0, 420, 310, MaskPoint::KeepStack}, {1, 100, 100, MaskPoint::Remove}};
    const QVector<MaskPoint> out = p.MaskPointsInPano();
    ASSERT_EQ(out.size(), 4);
    const QPointF at = outputOf(0, 420, 310);
    const int order[] = {2, 0, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k].image, order[k]);
        EXPECT_EQ(out[k].type, int(MaskPoint::Keep));
        EXPECT_NEAR(out[k].x, at.x(), 1e-9);
        EXPECT_NEAR(out[k].y, at.y(), 1e-9);
    }
    EXPECT_EQ(out[3].image, 1);
    EXPECT_EQ(out[3].type, int(MaskPoint::Remove));

    // A stack mark of a picture in no stack: its own remove point, nothing for the iso cut.
    p.stacks.clear();
    p.maskPoints = {{2, 50, 60, MaskPoint::RemoveStack}};
    EXPECT_TRUE(p.MaskPointsInPano().isEmpty());
    p.keepPictureCentre = false;
    p.GetPictureMaskPoints(2, keep, remove);
    EXPECT_TRUE(keep.isEmpty());
    EXPECT_EQ(remove, QVector<QPointF>{QPointF(50, 60)});
}

} // namespace

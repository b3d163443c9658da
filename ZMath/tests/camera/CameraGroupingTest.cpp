/*
 * Tests how fisheye pictures are grouped into cameras and given a common image circle, and how
 * image points become rays or angles. The grouping tests fill in-memory picture records, pass
 * pointers to assignCameraIndices, and read the index and circle it wrote back through the
 * setters. The geometry tests compare converted points with hand-computed positions or with
 * Camera's own ray. Point matrices hold y in row 0 and x in row 1.
 */
#include "camera/Camera.h"
#include "camera/CameraMatching.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// The setters write to the same fields the getters read, so input and result share storage and a
// test must work out its expected values from the original numbers.
struct Picture : CameraPictureRecord
{
    int w = 4000, h = 3000, lens = 1;
    double focal = 8, radius = 1500, coffX = 0, coffY = 0, confidence = 0.2;
    int index = 0;

    int width() const override { return w; }
    int height() const override { return h; }
    int lensModel() const override { return lens; }
    double focal35mm() const override { return focal; }
    double fisheyeRadius() const override { return radius; }
    double fisheyeCoffX() const override { return coffX; }
    double fisheyeCoffY() const override { return coffY; }
    double fisheyeCircleConfidence() const override { return confidence; }
    int cameraIndex() const override { return index; }
    void setFisheyeRadius(double value) override { radius = value; }
    void setFisheyeCoffX(double value) override { coffX = value; }
    void setFisheyeCoffY(double value) override { coffY = value; }
    void setFisheyeCircleConfidence(double value) override { confidence = value; }
    void setCameraIndex(int value) override { index = value; }
};

Picture picture(int w, int h, double focal, double confidence, double radius = 1500,
                double coffX = 0, double coffY = 0)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.focal = focal;
    p.confidence = confidence;
    p.radius = radius;
    p.coffX = coffX;
    p.coffY = coffY;
    return p;
}

// The pointers refer to elements of the vector, so it must not grow or be destroyed while the list
// is in use.
std::vector<CameraPictureRecord*> pointers(std::vector<Picture>& pictures)
{
    std::vector<CameraPictureRecord*> list;
    for (Picture& p : pictures)
        list.push_back(&p);
    return list;
}

} // namespace

// The first picture opens group 1 and the second joins it. The third has the same focal length in
// a turned frame and gets -1: the same camera, with the sign marking the orientation. A focal
// length of 10 opens group 2. Picture 4 would fit group 1, but its lens setting excludes it and it
// keeps 77.
TEST(CameraGrouping, IndicesByFocalLengthAndFrame)
{
    std::vector<Picture> pictures = {picture(4000, 3000, 8, 0.9), picture(4000, 3000, 8, 0.9),
                                     picture(3000, 4000, 8, 0.9), picture(4000, 3000, 10, 0.9),
                                     picture(4000, 3000, 8, 0.9), picture(3000, 4000, 0, 0.9),
                                     picture(3000, 4000, 0, 0.9)};
    pictures[4].lens = 0;
    pictures[4].index = 77;
    assignCameraIndices(pointers(pictures));
    EXPECT_EQ(pictures[0].index, 1);
    EXPECT_EQ(pictures[1].index, 1);
    EXPECT_EQ(pictures[2].index, -1);
    EXPECT_EQ(pictures[3].index, 2);
    EXPECT_EQ(pictures[4].index, 77); // not a fisheye
    // Without a focal length a turned frame is a camera of its own; equal frames still group.
    EXPECT_EQ(pictures[5].index, 3);
    EXPECT_EQ(pictures[6].index, 3);
}

TEST(CameraGrouping, MostlyUndetectedCirclesCircumscribeTheFrame)
{
    std::vector<Picture> pictures = {picture(4000, 3000, 8, 0.2, 1400, 5, 5),
                                     picture(4000, 3000, 8, 0.9, 1450, 3, 1),
                                     picture(3000, 4000, 8, 0.1)};
    assignCameraIndices(pointers(pictures));
    for (const Picture& p : pictures) {
        // Half the diagonal of a 4000 x 3000 frame is the root of 2000² + 1500², which is 2500;
        // turning the frame does not change it. Even the picture with confidence 0.9 loses its own
        // circle, as the other two outnumber it.
        EXPECT_EQ(p.radius, 2500);
        EXPECT_EQ(p.coffX, 0);
        EXPECT_EQ(p.coffY, 0);
        EXPECT_EQ(p.confidence, 0.2);
    }
}

TEST(CameraGrouping, WeightedConsensusCircle)
{
    std::vector<Picture> pictures = {picture(4000, 3000, 8, 0.9, 1500, 10, -4),
                                     picture(4000, 3000, 8, 0.85, 1505, 10, -4),
                                     picture(4000, 3000, 8, 0.5, 1400, 10, -4)};
    assignCameraIndices(pointers(pictures));
    // Confidences serve as weights: (1350 + 1279.25) / 1.75 is about 1502.43. The third picture,
    // at 0.5, adds nothing but still receives the result, and the new confidence is the mean of
    // 0.9 and 0.85.
    const double radius = (0.9 * 1500 + 0.85 * 1505) / 1.75;
    for (const Picture& p : pictures) {
        EXPECT_NEAR(p.radius, radius, 1e-9);
        EXPECT_NEAR(p.coffX, 10, 1e-12);
        EXPECT_NEAR(p.coffY, -4, 1e-12);
        EXPECT_NEAR(p.confidence, 0.875, 1e-12);
    }
}

TEST(CameraGrouping, HandSetCircleLeadsTheConsensus)
{
    // Keys 0, 0.05 and 0.15: the hand-set circle is the reference and keeps its values, the
    // second joins it, the third is too far below in confidence.
    std::vector<Picture> pictures = {picture(4000, 3000, 8, 0.95, 1500, 10, -4),
                                     picture(4000, 3000, 8, 1.0, 1502, 12, -5),
                                     picture(4000, 3000, 8, 0.85, 1505, 10, -4)};
    assignCameraIndices(pointers(pictures));
    EXPECT_EQ(pictures[1].radius, 1502);
    EXPECT_EQ(pictures[1].coffX, 12);
    EXPECT_EQ(pictures[1].confidence, 1.0);
    const double w = 1.0 + 0.95;
    // Both other pictures receive the average, including the third, which did not contribute. The
    // radius is 2927 / 1.95, about 1501.03, while the hand-set picture above keeps its 1502.
    for (int i : {0, 2}) {
        EXPECT_NEAR(pictures[i].radius, (1502 + 0.95 * 1500) / w, 1e-9);
        EXPECT_NEAR(pictures[i].coffX, (12 + 0.95 * 10) / w, 1e-9);
        EXPECT_NEAR(pictures[i].coffY, (-5 + 0.95 * -4) / w, 1e-9);
        EXPECT_NEAR(pictures[i].confidence, w / 2, 1e-12);
    }
}

TEST(CameraGrouping, TurnedFramesContributeInTheGroupOrientation)
{
    // The turned picture's offsets are swapped into the first picture's orientation and back.
    std::vector<Picture> pictures = {picture(4000, 3000, 8, 0.8, 1500, 20, 2),
                                     picture(3000, 4000, 8, 0.8, 1500, 2, 20),
                                     picture(3000, 4000, 8, 0.8, 1504, 20, 2)};
    // In the first picture's orientation the offsets read (20, 2), (20, 2) and (2, 20). Two agree,
    // but the third leads, so the result is (2, 20), written to the turned pictures as (20, 2).
    assignCameraIndices(pointers(pictures));
    ASSERT_EQ(pictures[1].index, -1);
    // Equal keys: the later picture (the third, outlying once swapped) is the reference, so only
    // it is accepted.
    EXPECT_NEAR(pictures[0].radius, 1504, 1e-12);
    EXPECT_NEAR(pictures[0].coffX, 2, 1e-12);
    EXPECT_NEAR(pictures[0].coffY, 20, 1e-12);
    EXPECT_NEAR(pictures[1].coffX, 20, 1e-12);
    EXPECT_NEAR(pictures[1].coffY, 2, 1e-12);
    EXPECT_NEAR(pictures[0].confidence, 0.8, 1e-12);
}

TEST(CameraGrouping, PointsToRays)
{
    Camera c;
    c.f = 1000;
    c.cx = 500;
    c.cy = 400;
    c.k1 = 0.05;
    c.radius = 640;
    c.rotation = rotationFromYawPitchRoll(0.3, 0.1, 0);
    c.updateGeometry(0);
    ZMatrix points(2, 3);
    // These pairs are x, y. The first is the principal point itself; the other two lie near
    // opposite corners of the image.
    const double xy[3][2] = {{500, 400}, {10.3, 790.7}, {999.9, 0.1}};
    for (int i = 0; i < 3; ++i) {
        points.at(0, i) = xy[i][1];
        points.at(1, i) = xy[i][0];
    }
    ZMatrix rays(3, 3);
    imagePointsToRays(points, rays, c);
    for (int i = 0; i < 3; ++i) {
        const double length = std::sqrt(rays.at(0, i) * rays.at(0, i) + rays.at(1, i) * rays.at(1, i)
                                        + rays.at(2, i) * rays.at(2, i));
        EXPECT_NEAR(length, 100, 1e-12);
        double d0, d1, d2;
        c.imageToRay(static_cast<float>(xy[i][0]), static_cast<float>(xy[i][1]), d0, d1, d2);
        // imageToRay is not assumed to return a fixed length, so its direction is scaled to 100
        // before the comparison.
        const double n = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
        EXPECT_NEAR(rays.at(1, i), 100 * d1 / n, 1e-12);
    }
}

TEST(CameraGrouping, FisheyePointAngles)
{
    // Radians per pixel for a circle of radius 800 whose rim lies 90 degrees off the axis. A
    // distance of 400 therefore gives 45 degrees, and a positive v gives a negative second angle.
    const float k = static_cast<float>(kPi / (2 * 800.0));
    struct Case { float u, v, a, b; } cases[] = {
        {800, 0, static_cast<float>(kPi / 2), 0},
        {-800, 0, static_cast<float>(-kPi / 2), 0},
        {0, 400, 0, static_cast<float>(-kPi / 4)},
        {0, -400, 0, static_cast<float>(kPi / 4)},
        {0, 0, 0, 0}, // the circle centre is the axis
    };
    for (const Case& c : cases) {
        // The start value 9 shows whether both outputs are really written, above all at the
        // centre, where the direction from the axis is undefined.
        float a = 9, b = 9;
        fisheyePointToAngles(c.u, c.v, k, a, b);
        EXPECT_NEAR(a, c.a, 1e-6) << c.u << ", " << c.v;
        EXPECT_NEAR(b, c.b, 1e-6) << c.u << ", " << c.v;
    }
}

TEST(CameraGrouping, FisheyeMatchesToAngles)
{
    // Circle centres (2010, 1480) and (1500, 1500); points halfway to the rim lie 45 degrees
    // off the axis and move by a quarter of the smaller frame side per right angle.
    Picture first = picture(4000, 3000, 8, 0.9, 1400, 10, -20);
    Picture second = picture(3000, 3000, 8, 0.9, 1000, 0, 0);
    ZMatrix a(2, 2), b(2, 2);
    // 700 is half of the radius 1400, and 500 in the second picture is half of 1000. Both smaller
    // sides are 3000, so a right angle spans 750 pixels and 45 degrees spans 375.
    a.at(1, 0) = 2010 + 700;
    a.at(0, 0) = 1480;
    a.at(1, 1) = 2010;
    a.at(0, 1) = 1480;
    b.at(1, 0) = 1500;
    b.at(0, 0) = 2000;
    b.at(1, 1) = 2000;
    b.at(0, 1) = 1500;

    struct Expected { double ax0, ay0, bx0, by0, bx1, by1; };
    // The vertical direction flips: the second picture's point 500 below the centre ends up 375
    // above it.
    const Expected straight = {2010 + 375, 1480, 1500, 1500 - 375, 1500 + 375, 1500};
    // The quarter turn takes an offset (x, y) to (y, -x), so (375, 0) becomes (0, -375) and (0,
    // -375) becomes (-375, 0).
    const Expected turned = {2010, 1480 - 375, 1500 - 375, 1500, 1500, 1500 - 375};
    for (const auto& c : {std::make_pair(0.0f, straight),
                          std::make_pair(static_cast<float>(kPi / 2), turned)}) {
        // The conversion overwrites its matrices, so each angle starts from fresh copies.
        ZMatrix a0 = a, b0 = b;
        fisheyeMatchesToAngles(a0, b0, first, second, c.first);
        const Expected& e = c.second;
        EXPECT_NEAR(a0.at(1, 0), e.ax0, 1e-2) << "angle " << c.first;
        EXPECT_NEAR(a0.at(0, 0), e.ay0, 1e-2) << "angle " << c.first;
        EXPECT_NEAR(a0.at(1, 1), 2010, 1e-3); // the centre stays
        EXPECT_NEAR(a0.at(0, 1), 1480, 1e-3);
        EXPECT_NEAR(b0.at(1, 0), e.bx0, 1e-2) << "angle " << c.first;
        EXPECT_NEAR(b0.at(0, 0), e.by0, 1e-2) << "angle " << c.first;
        EXPECT_NEAR(b0.at(1, 1), e.bx1, 1e-2) << "angle " << c.first;
        EXPECT_NEAR(b0.at(0, 1), e.by1, 1e-2) << "angle " << c.first;
    }

    // Only as many first-picture points as the pair has matches are rewritten.
    ZMatrix longer(2, 3), single(2, 1);
    // The third column lies beyond the single match of the second matrix and must come back
    // unchanged.
    longer.at(1, 2) = 123;
    longer.at(0, 2) = 45;
    fisheyeMatchesToAngles(longer, single, first, second, 0.0f);
    EXPECT_EQ(longer.at(1, 2), 123);
    EXPECT_EQ(longer.at(0, 2), 45);
}

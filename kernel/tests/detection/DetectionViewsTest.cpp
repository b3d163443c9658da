#include "detection/FindPanorama.h"

#include "ZImage.h"
#include "records/ImageDef.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A grey picture whose value follows its column and row, so a view pixel tells where it came from.
ZImage pattern(int w, int h)
{
    ZImage image(w, h, ZImage::Grey, 8, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.line(y)[x] = uint8_t((x / 7 + 3 * (y / 5)) % 251 + 1);
    return image;
}

FeaturePoint point(double x, double y)
{
    FeaturePoint p{};
    p.x = x;
    p.y = y;
    p.next = nullptr;
    return p;
}

} // namespace

TEST(DetectionViewsTest, RectilinearModeZeroCoversThirtyDegrees)
{
    ImageDef picture;
    picture.width = 6000;
    picture.height = 4000;
    picture.lensModel = 0;
    const ZImage grey = pattern(3000, 2000);
    Camera C, V0, V1;
    ZImage view;
    FindPanorama::warpForDetection(grey, picture, nullptr, false, false, 2, 0, C, V0, V1, view);
    ASSERT_EQ(view.width(), 700);
    ASSERT_EQ(view.height(), 700);
    const double f = 35 * std::sqrt(6000.0 * 6000 + 4000.0 * 4000) / 43.266615305567875 / 2;
    EXPECT_NEAR(C.f, f, 1e-9);
    EXPECT_EQ(C.cx, 1500.0);
    EXPECT_EQ(C.cy, 1000.0);

    FeaturePoint centre = point(350, 350), left = point(0, 350), top = point(350, 0);
    centre.next = &left;
    left.next = &top;
    FindPanorama::unwarpKeypoints(false, false, C, V0, V1, &centre, 0);
    EXPECT_NEAR(centre.x, 1500.0, 1e-6);
    EXPECT_NEAR(centre.y, 1000.0, 1e-6);
    EXPECT_NEAR(std::fabs(left.x - 1500.0), f * std::tan(M_PI / 6), 1e-6);
    EXPECT_NEAR(left.y, 1000.0, 1e-6);
    EXPECT_NEAR(std::fabs(top.y - 1000.0), f * std::tan(M_PI / 6), 1e-6);

    // Every view pixel is the picture's pixel nearest the mapped position, or 0.
    int inside = 0;
    for (int j = 0; j < 700; j += 23) {
        for (int k = 0; k < 700; k += 17) {
            FeaturePoint p = point(k, j);
            FindPanorama::unwarpKeypoints(false, false, C, V0, V1, &p, 0);
            const bool in = p.x >= -0.5 && p.x < 2999.5 && p.y >= -0.5 && p.y < 1999.5;
            const int expected = in ? grey.line(int(p.y + 0.5))[int(p.x + 0.5)] : 0;
            inside += in;
            ASSERT_EQ(view.line(j)[k], expected) << k << "," << j;
        }
    }
    EXPECT_GT(inside, 0);
}

TEST(DetectionViewsTest, FisheyeRightHalfIsTheQuarterTurnedView)
{
    ImageDef picture;
    picture.width = 2000;
    picture.height = 1500;
    picture.lensModel = 1;
    picture.fisheyeRadius = 700;
    picture.fisheyeCoffX = 20;
    picture.fisheyeCoffY = -10;
    const ZImage grey = pattern(1000, 750);
    Camera C, V0, V1;
    ZImage view;
    FindPanorama::warpForDetection(grey, picture, nullptr, true, false, 2, 0, C, V0, V1, view);
    ASSERT_EQ(view.width(), 1400);
    ASSERT_EQ(view.height(), 700);
    EXPECT_EQ(C.fisheye_radius, 350.0);
    // The circle's centre, picture pixel (1020, 740), on the halved copy whose pixel k averages
    // the picture's pixels 2k and 2k + 1: (1020.5 / 2 - 0.5, 740.5 / 2 - 0.5).
    const double cx = 509.75, cy = 369.75;
    EXPECT_EQ(C.cx, cx);
    EXPECT_EQ(C.cy, cy);
    EXPECT_DOUBLE_EQ(C.f, M_PI);

    // Halfway up the left half: straight above the circle's centre; the same place in the right
    // half lies beside the centre, a quarter turn away.
    FeaturePoint a = point(350, 175), b = point(1050, 175), c = point(1050, 350);
    a.next = &b;
    b.next = &c;
    FindPanorama::unwarpKeypoints(true, false, C, V0, V1, &a, 0);
    EXPECT_NEAR(a.x, cx, 1e-6);
    EXPECT_NEAR(a.y, cy - 175.0, 1e-6);  // 45 degrees of a 180-degree circle of radius 350
    EXPECT_NEAR(std::fabs(b.x - cx), 175.0, 1e-6);
    EXPECT_NEAR(b.y, cy, 1e-6);
    EXPECT_NEAR(c.x, cx, 1e-6);
    EXPECT_NEAR(c.y, cy, 1e-6);
    // View pixels of both halves are the picture's pixels nearest the mapped positions.
    for (int j = 3; j < 700; j += 41) {
        for (int k = 5; k < 1400; k += 37) {
            FeaturePoint p = point(k, j);
            FindPanorama::unwarpKeypoints(true, false, C, V0, V1, &p, 0);
            const bool in = p.x >= -0.5 && p.x < 999.5 && p.y >= -0.5 && p.y < 749.5;
            ASSERT_EQ(view.line(j)[k], in ? grey.line(int(p.y + 0.5))[int(p.x + 0.5)] : 0) << k << "," << j;
        }
    }
}

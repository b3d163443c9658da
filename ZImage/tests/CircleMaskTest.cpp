// Circle mask, fisheye to equirectangular unwrapping and ring unrolling.

#include "ZImage/tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using imgtest::sample;

int countNonZeroPixels(const ZImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            bool any = false;
            for (int c = 0; c < img.componentsPerPixel(); ++c)
                any = any || sample(img, x, y, c) != 0.0;
            n += any ? 1 : 0;
        }
    return n;
}

struct Format
{
    int layout, bits;
    double value;
};

const Format kFormats[] = {
    {ZImage::Grey, 8, 200}, {ZImage::RGB, 16, 40000}, {ZImage::RGBA, 32, 0.75}, {ZImage::RGBA, 8, 255},
};

TEST(CircleMask, RadiusZeroKeepsTheCentrePixelOnly)
{
    for (const Format& f : kFormats) {
        ZImage img(9, 6, f.layout, f.bits);
        imgtest::fill(img, {f.value, f.value, f.value, f.value});
        img.clearOutsideCircle(0.0, 0.0, 0.0);
        EXPECT_EQ(countNonZeroPixels(img), 1) << f.layout << "/" << f.bits;
        for (int c = 0; c < img.componentsPerPixel(); ++c)
            EXPECT_EQ(sample(img, 4, 3, c), f.value);
    }
}

TEST(CircleMask, LargeRadiusChangesNothing)
{
    for (const Format& f : kFormats) {
        ZImage img(9, 6, f.layout, f.bits);
        imgtest::fill(img, {f.value, f.value, f.value, f.value});
        const ZImage before(img);
        img.clearOutsideCircle(12.0, 0.0, 0.0);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(std::memcmp(img.line(y), before.line(y), 9 * img.bytesPerPixel()), 0);
    }
}

TEST(CircleMask, OffsetCircleKeepsItsRimAndClearsAlpha)
{
    // Centre (W div 2 + 3, H div 2 - 2) = (13, 8), radius 5: a pixel at distance exactly 5 stays.
    ZImage img(21, 20, ZImage::RGBA, 8);
    imgtest::fill(img, {10, 20, 30, 255});
    img.clearOutsideCircle(5.0, 3.0, -2.0);
    struct Case { int x, y; bool kept; };
    const Case cases[] = {{13, 8, true}, {18, 8, true}, {13, 3, true}, {16, 12, true},
                          {18, 9, false}, {7, 8, false}, {10, 8, true}, {0, 0, false}};
    for (const Case& c : cases)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(sample(img, c.x, c.y, ch), c.kept ? (ch == 3 ? 255 : 10 * (ch + 1)) : 0)
                << c.x << "," << c.y;
}

TEST(CircleMask, RefusesAnEmptyImage)
{
    ZImage empty;
    EXPECT_ZTHROW_MSG(empty.clearOutsideCircle(3, 0, 0), "Invalid Bitmap");
}

// Grey source whose samples tell their column (or line).
ZImage ramp(int w, int h, bool alongX)
{
    ZImage img(w, h, ZImage::Grey, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.line(y)[x] = uint8_t(alongX ? x : y);
    return img;
}

TEST(FisheyeToEquirect, MapsDirectionsOfA180DegreeLens)
{
    // 200 x 160 source, circle of radius 60; destination pixels span pi / 200 each. With
    // angleScale 2 / pi, 90 degrees off the axis reaches the rim.
    const float scale = float(2.0 / M_PI);
    ZImage columns = ramp(200, 160, true);
    ZImage lines = ramp(200, 160, false);
    ZImage byColumn, byLine;
    columns.fisheyeToEquirect(60, byColumn, scale);
    lines.fisheyeToEquirect(60, byLine, scale);
    ASSERT_EQ(byColumn.width(), 200);
    ASSERT_EQ(byColumn.height(), 160);
    EXPECT_EQ(byColumn.bitmapType(), ZImage::Grey);

    struct Case { int i, j; double column, line; };
    const Case cases[] = {
        {100, 80, 100, 80},   // along the lens axis: the centre pixel
        {50, 80, 70, 80},     // 45 degrees to the left: half the radius left of the centre
        {150, 80, 130, 80},   // 45 degrees to the right
        {100, 30, 100, 50},   // 45 degrees up
        {100, 130, 100, 110}, // 45 degrees down
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sample(byColumn, c.i, c.j, 0), c.column, 1.0) << c.i << "," << c.j;
        EXPECT_NEAR(sample(byLine, c.i, c.j, 0), c.line, 1.0) << c.i << "," << c.j;
    }
    // 90 degrees to the left lies on the rim, which is not inside the circle: black.
    EXPECT_EQ(sample(byColumn, 0, 80, 0), 0.0);

    // A narrower lens (angleScale 1: the rim is 1 radian off the axis) leaves the wide
    // directions black and spreads the middle ones further out.
    ZImage narrow;
    columns.fisheyeToEquirect(60, narrow, 1.0f);
    EXPECT_EQ(sample(narrow, 20, 80, 0), 0.0);   // 72 degrees off the axis
    EXPECT_NEAR(sample(narrow, 50, 80, 0), 100 - 60 * M_PI / 4, 1.0);
}

TEST(FisheyeToEquirect, RefusesOtherDepths)
{
    ZImage src(10, 10, ZImage::Grey, 16, true), dst;
    EXPECT_ZTHROW_MSG(src.fisheyeToEquirect(4, dst, 1.0f), "Invalid Bitmap");
}

// Source whose samples are the rounded distance from (W div 2, H div 2) in channel 0 and the
// column in channel 1.
ZImage distanceAndColumn(int w, int h)
{
    ZImage img(w, h, ZImage::RGB, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.line(y) + 3 * x;
            p[0] = uint8_t(std::lround(std::hypot(x - w / 2, y - h / 2)));
            p[1] = uint8_t(x);
            p[2] = 7;
        }
    return img;
}

TEST(UnwrapRing, StripSizeAndRadialProfile)
{
    const ZImage src = distanceAndColumn(240, 240);
    ZImage strip;
    src.unwrapRing(100, strip, 0.0, 0.0, 50.0);
    ASSERT_EQ(strip.width(), 314);
    ASSERT_EQ(strip.height(), 50);
    EXPECT_EQ(strip.bitmapType(), ZImage::RGB);
    EXPECT_EQ(strip.bitsPerComponent(), 8);

    const double lastRadius = 100 * (1 - 0.3329 * 0.98 - 0.4095 * 0.9604);
    struct Case { int column, row; double distance, x; };
    const Case cases[] = {
        {0, 0, 100, 120},              // straight down from the centre
        {0, 49, lastRadius, 120},
        {78, 0, 100, 220},             // a quarter turn: to the right of the centre
        {157, 0, 100, 120},            // half a turn: straight up
        {235, 0, 100, 20},             // three quarters: to the left
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(sample(strip, c.column, c.row, 0), c.distance, 1.5) << c.column << "," << c.row;
        EXPECT_NEAR(sample(strip, c.column, c.row, 1), c.x, 1.5) << c.column << "," << c.row;
        EXPECT_EQ(sample(strip, c.column, c.row, 2), 7.0);
    }
    // The radius shrinks steadily down the strip.
    for (int j = 1; j < 50; ++j)
        EXPECT_LE(sample(strip, 0, j, 0), sample(strip, 0, j - 1, 0));
}

TEST(UnwrapRing, PointsOutsideTheSourceStayBlack)
{
    // Centre moved 30 pixels right: the right-hand side of the outer ring leaves the picture.
    const ZImage src = distanceAndColumn(240, 240);
    ZImage strip;
    src.unwrapRing(100, strip, 30.0, 0.0, 90.0);
    ASSERT_EQ(strip.height(), 10);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(sample(strip, 78, 0, c), 0.0);
    EXPECT_NE(sample(strip, 235, 0, 2), 0.0);
}

TEST(UnwrapRing, RefusesOtherDepthsAndAnInvertedRing)
{
    ZImage wide(50, 50, ZImage::RGB, 16, true), dst;
    EXPECT_ZTHROW_MSG(wide.unwrapRing(20, dst, 0, 0, 10), "Invalid Bitmap");
    ZImage src(50, 50, ZImage::Grey, 8, true);
    EXPECT_ZTHROW_MSG(src.unwrapRing(20, dst, 0, 0, 30), "Invalid Parameter");
}

} // namespace

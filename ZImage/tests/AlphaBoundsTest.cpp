// Crop rectangle inside the alpha coverage of a float RGBA rendering.

#include "ZImage/tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Float RGBA picture whose alpha is 1 where covered(x, y) holds, else 0.
ZImage coverage(int w, int h, const std::function<bool(int, int)>& covered)
{
    ZImage img(w, h, ZImage::RGBA, 32, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            imgtest::setSample(img, x, y, 0, 0.5);
            imgtest::setSample(img, x, y, 3, covered(x, y) ? 1.0 : 0.0);
        }
    return img;
}

struct Bounds
{
    float xMin = -7, xMax = -7, yMin = -7, yMax = -7;
};

Bounds boundsOf(const ZImage& img)
{
    Bounds b;
    img.alphaBounds(&b.xMin, &b.xMax, &b.yMin, &b.yMax);
    return b;
}

TEST(AlphaBounds, FullCoverageGivesTheWholePicture)
{
    const Bounds b = boundsOf(coverage(120, 80, [](int, int) { return true; }));
    EXPECT_EQ(b.xMin, 0.0f);
    EXPECT_EQ(b.xMax, 119.0f);
    EXPECT_EQ(b.yMin, 0.0f);
    EXPECT_EQ(b.yMax, 79.0f);
}

TEST(AlphaBounds, NaNAlphaCountsAsCovered)
{
    ZImage img = coverage(40, 30, [](int, int) { return true; });
    for (int y = 0; y < 30; ++y)
        imgtest::setSample(img, 0, y, 3, std::nan(""));
    const Bounds b = boundsOf(img);
    EXPECT_EQ(b.xMin, 0.0f);
    EXPECT_EQ(b.xMax, 39.0f);
}

TEST(AlphaBounds, SymmetricCornerTrianglesGiveTheDiagonalOptimum)
{
    // Right isosceles corner triangles with legs of 61 pixels, measured from the picture's
    // edges (0 and W): the 45-degree cut puts the rectangle's corners on the hypotenuses,
    // half a leg in from every side.
    const int w = 200;
    const int L = 61;
    const auto dist = [w](int v) { return v < w / 2 ? v : w - v; };
    const Bounds b = boundsOf(coverage(w, w, [&](int x, int y) { return dist(x) + dist(y) >= L; }));
    EXPECT_EQ(b.xMin, 30.0f);
    EXPECT_EQ(b.xMax, 170.0f);
    EXPECT_EQ(b.yMin, 30.0f);
    EXPECT_EQ(b.yMax, 170.0f);
}

TEST(AlphaBounds, FlatCornersFavourTheMatchingSlope)
{
    // Long shallow corner cuts along the top and bottom edges (a typical panorama): the
    // rectangle keeps nearly the full width and loses rows only.
    const int w = 300, h = 100;
    const auto dx = [w](int v) { return v < w / 2 ? v : w - 1 - v; };
    const auto dy = [h](int v) { return v < h / 2 ? v : h - 1 - v; };
    const Bounds b = boundsOf(coverage(w, h, [&](int x, int y) { return dx(x) * 0.1 + dy(y) >= 10; }));
    EXPECT_GT(b.xMax - b.xMin, 0.6f * w);
    EXPECT_LT(b.yMax - b.yMin, h - 1.0f);
    EXPECT_GT(b.yMin, 0.0f);
    EXPECT_LE(b.yMin, 10.0f);
    EXPECT_LE(b.xMin, b.xMax);
}

TEST(AlphaBounds, NoCoverageGivesTheEmptyRectangle)
{
    for (const auto& size : {std::make_pair(64, 48), std::make_pair(1, 1), std::make_pair(5, 200)}) {
        const Bounds b = boundsOf(coverage(size.first, size.second, [](int, int) { return false; }));
        EXPECT_EQ(b.xMin, 0.0f);
        EXPECT_EQ(b.xMax, 0.0f);
        EXPECT_EQ(b.yMin, 0.0f);
        EXPECT_EQ(b.yMax, 0.0f);
    }
}

TEST(AlphaBounds, CoverageOfOneHalfNeverInvertsTheRectangle)
{
    const Bounds b = boundsOf(coverage(80, 60, [](int x, int) { return x < 30; }));
    EXPECT_LE(b.xMin, b.xMax);
    EXPECT_LE(b.yMin, b.yMax);
}

TEST(AlphaBounds, RefusesOtherLayoutsAndLeavesAnEmptyImageAlone)
{
    float v[4] = {-1, -1, -1, -1};
    ZImage rgb8(8, 8, ZImage::RGBA, 8, true);
    EXPECT_ZTHROW(rgb8.alphaBounds(v, v + 1, v + 2, v + 3), "Invalid Bitmap", "File: \"ZImage\" Line: 1639");
    ZImage rgbf(8, 8, ZImage::RGB, 32, true);
    EXPECT_ZTHROW(rgbf.alphaBounds(v, v + 1, v + 2, v + 3), "Invalid Bitmap", "File: \"ZImage\" Line: 1640");
    ZImage empty;
    empty.alphaBounds(v, v + 1, v + 2, v + 3);
    for (float f : v)
        EXPECT_EQ(f, -1.0f);
}

} // namespace

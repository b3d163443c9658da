// Blends of in-memory float tiles: weighted accumulation, overlay, the two-band blend and the
// multiband blend of cached copies.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICPlanes.h"
#include "blend/ZICTileBlend.h"

#include <cmath>
#include <random>

#ifdef ZEVRA_TEST_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace rendertest;

namespace {

using TileBlendTest = RenderFixture;

Pixel at(const ZImage& image, int x, int y)
{
    const float* p = reinterpret_cast<const float*>(image.line(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

void put(ZImage& image, int x, int y, const Pixel& v)
{
    float* p = reinterpret_cast<float*>(image.line(y)) + 4 * x;
    for (int k = 0; k < 4; ++k)
        p[k] = float(v[k]);
}

ZImage filled(int w, int h, const Pixel& v)
{
    ZImage image(w, h, ZImage::RGBA, 32, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            put(image, x, y, v);
    return image;
}

// owned keeps the pieces alive while list holds plain pointers to them in the order of the add
// calls, which is the order the blends see. A pointer returned by add stays valid when owned
// grows, since the pieces themselves do not move.
struct Tiles
{
    RenderPiece* add(int x0, int y0, int w, int h, const Pixel& v)
    {
        auto t = std::make_unique<RenderPiece>();
        t->x0 = x0;
        t->y0 = y0;
        // The far edges are inclusive: x0 = 1 with w = 2 gives x1 = 2.
        t->x1 = x0 + w - 1;
        t->y1 = y0 + h - 1;
        t->image2 = filled(w, h, v);
        list.append(t.get());
        owned.push_back(std::move(t));
        return owned.back().get();
    }
    std::vector<std::unique_ptr<RenderPiece>> owned;
    RenderPieceTiles list;
};

void expectNear(const Pixel& got, const Pixel& expected, double tolerance, const char* what)
{
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], expected[k], tolerance) << what << ", channel " << k;
}

TEST_F(TileBlendTest, AccumulateWeightedGivesTheAlphaWeightedMean)
{
    Tiles tiles;
    tiles.add(1, 1, 2, 2, {1, 0, 0, 1});
    tiles.add(2, 1, 2, 2, {0, 1, 0, 3});
    tiles.add(0, 3, 1, 1, {0.2, 0.4, 0.6, 0.5});   // a single pixel, alone
    tiles.add(3, 3, 1, 1, {0.9, 0.9, 0.9, 0});     // alpha 0 adds nothing
    ZImage acc(5, 5, ZImage::RGBA, 32, true);
    accumulateWeighted(tiles.list, acc);
    // Both tiles cover this pixel, with alpha 1 and 3: red is 1 * 1 / 4 = 0.25 and green 1 * 3 / 4
    // = 0.75. The resulting alpha is 1, not the sum of 4.
    EXPECT_EQ(at(acc, 2, 2), (Pixel{0.25, 0.75, 0, 1}));
    EXPECT_EQ(at(acc, 1, 1), (Pixel{1, 0, 0, 1}));
    EXPECT_EQ(at(acc, 0, 3), (Pixel{float(0.2f * 0.5f / 0.5f), float(0.4f * 0.5f / 0.5f), float(0.6f * 0.5f / 0.5f), 1}));
    EXPECT_EQ(at(acc, 3, 3), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(acc, 4, 4), (Pixel{0, 0, 0, 0}));

    ZImage zero(3, 3, ZImage::RGBA, 32, true);
    accumulateWeighted(RenderPieceTiles(), zero);
    EXPECT_EQ(at(zero, 1, 1), (Pixel{0, 0, 0, 0}));
}

TEST_F(TileBlendTest, OverlayTakesTheLastCoveringTile)
{
    struct Case
    {
        const char* name;
        Pixel first, second, expected;
    };
    // Alpha decides here whether a tile covers a pixel and does not mix colours: 0.5 replaces the
    // earlier colour in full and the output alpha becomes 1, while 0 lets the earlier tile show.
    const Case cases[] = {
        {"A then B", {1, 0, 0, 1}, {0, 1, 0, 0.5}, {0, 1, 0, 1}},
        {"B transparent", {1, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 1}},
        {"B then A", {0, 1, 0, 0.5}, {1, 0, 0, 1}, {1, 0, 0, 1}},
        {"alone, alpha 0.3", {0.2, 0.3, 0.4, 0.3}, {0, 0, 0, 0}, {0.2, 0.3, 0.4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tiles tiles;
        tiles.add(1, 0, 2, 2, c.first);
        tiles.add(2, 0, 2, 2, c.second);
        ZImage out = filled(5, 2, {0.5, 0.5, 0.5, 0.5});
        overlayTiles(tiles.list, out);
        const Pixel e = c.expected;
        EXPECT_EQ(at(out, 2, 1), (Pixel{float(e[0]), float(e[1]), float(e[2]), float(e[3])}));
        EXPECT_EQ(at(out, 4, 1), (Pixel{0.5, 0.5, 0.5, 0.5}));   // not covered: unchanged
    }
    ZImage out = filled(2, 2, {0.5, 0.5, 0.5, 0.5});
    overlayTiles(RenderPieceTiles(), out);
    EXPECT_EQ(at(out, 1, 1), (Pixel{0.5, 0.5, 0.5, 0.5}));
}

TEST_F(TileBlendTest, TwoBandBlendKeepsATileAndAveragesEqualOnes)
{
    // An empty list clears the output here, whereas overlayTiles leaves it as it was.
    ZImage empty = filled(20, 10, {0.7, 0.7, 0.7, 0.7});
    blendTilesTwoBand(RenderPieceTiles(), empty);
    EXPECT_EQ(at(empty, 5, 5), (Pixel{0, 0, 0, 0}));

    // A textured tile comes back inside its rectangle, nothing outside.
    Tiles one;
    RenderPiece* t = one.add(10, 5, 40, 30, {0, 0, 0, 1});
    // A slow ramp down the rows and a checkerboard changing from pixel to pixel put detail at both
    // ends of the scale, so losing either band would show.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            put(t->image2, x, y, {0.5 + 0.4 * std::sin(x * 0.7), 0.3 + 0.01 * y, (x + y) % 2 ? 0.9 : 0.1, 1});
    ZImage out(64, 48, ZImage::RGBA, 32, true);
    blendTilesTwoBand(one.list, out);
    for (int y : {0, 13, 29})
        for (int x : {0, 21, 39})
            expectNear(at(out, 10 + x, 5 + y), at(t->image2, x, y), 1e-5, "inside");
    EXPECT_EQ(at(out, 9, 5), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(out, 63, 47), (Pixel{0, 0, 0, 0}));

    // Two tiles of alpha 1 over the same rectangle: the plain mean.
    Tiles two;
    two.add(2, 2, 30, 20, {0.8, 0.2, 0.4, 1});
    two.add(2, 2, 30, 20, {0.2, 0.6, 0.0, 1});
    ZImage mean(40, 30, ZImage::RGBA, 32, true);
    blendTilesTwoBand(two.list, mean);
    // Columns 2 and 31 are the first and last of the rectangle; red is (0.8 + 0.2) / 2 = 0.5.
    for (int x : {2, 15, 31})
        expectNear(at(mean, x, 10), {0.5, 0.4, 0.2, 1}, 1e-5, "mean");
}

#ifdef ZEVRA_TEST_OPENCV
TEST_F(TileBlendTest, GaussianSmoothingMatchesAZeroBorderReference)
{
    // The height of 33 is barely above the 31-tap kernel, so vertically just rows 15 to 17 see the
    // whole kernel inside the image; the other rows depend on the zero border.
    const int W = 57, H = 33;
    zplane::FPlane src(W, H), dst(W, H), work(W, H);
    std::mt19937 rng(5);
    cv::Mat reference(H, W, CV_32F);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            reference.at<float>(y, x) = src.view().at(x, y) = float(rng() % 1000) / 1000.0f;
    zplane::gaussian(src.view(), dst.view(), 31, 5.0f, work.view());
    cv::Mat smoothed;
    cv::GaussianBlur(reference, smoothed, cv::Size(31, 31), 5.0, 5.0, cv::BORDER_CONSTANT);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_NEAR(dst.view().at(x, y), smoothed.at<float>(y, x), 1e-5) << x << "," << y;
}
#endif

TEST_F(TileBlendTest, PlanesThatCannotBeHadAreReported)
{
    try {
        // Each side fits an int but the area does not. At four bytes a float the plane would need
        // 2^62 bytes, and the failure has to arrive as a ZException rather than as std::bad_alloc.
        zplane::FPlane impossible(1 << 30, 1 << 30);
        FAIL() << "a plane of 2^60 floats";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Not enough memory"));
    }
}

TEST_F(TileBlendTest, TilesOutsideTheTargetAreRefusedBeforeAnyWrite)
{
    struct Case
    {
        const char* name;
        int x0, y0, w, h, imageW;
    };
    // The target is 10 x 10: x0 = 8 with width 4 ends at column 11, and y0 = 9 with height 2 ends
    // at row 10. The last case stays inside, but its image is 4 wide for a rectangle of 3.
    for (const Case& c : {Case{"past the right edge", 8, 0, 4, 2, 4}, Case{"negative", -1, 0, 2, 2, 2},
                          Case{"below", 0, 9, 2, 2, 2}, Case{"image of another size", 0, 0, 3, 2, 4}}) {
        SCOPED_TRACE(c.name);
        Tiles tiles;
        // A valid tile comes first in the list. An operation that checked tiles one at a time
        // while writing would already have changed pixel (0, 0) before it met the bad one.
        tiles.add(0, 0, 2, 2, {1, 1, 1, 1});
        RenderPiece* bad = tiles.add(0, 0, 2, 2, {1, 1, 1, 1});
        bad->x0 = c.x0;
        bad->y0 = c.y0;
        bad->x1 = c.x0 + c.w - 1;
        bad->y1 = c.y0 + c.h - 1;
        bad->image2 = filled(c.imageW, c.h, {1, 1, 1, 1});
        using Op = void (*)(const RenderPieceTiles&, ZImage&);
        for (Op op : {Op(accumulateWeighted), Op(overlayTiles), Op(blendTilesTwoBand)}) {
            ZImage out = filled(10, 10, {0.25, 0.25, 0.25, 0.25});
            try {
                op(tiles.list, out);
                ADD_FAILURE() << "accepted";
            } catch (const ZException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
            }
            // blendTilesTwoBand clears its output even for an empty list, so for it the check has
            // to come before that clearing too.
            EXPECT_EQ(at(out, 0, 0), (Pixel{0.25, 0.25, 0.25, 0.25}));
        }
    }
}

TEST_F(TileBlendTest, MultibandBlendOfCachedCopies)
{
    // 1000 x 600: 9 automatic levels, lowered by 2.
    Tiles large;
    large.add(0, 0, 1000, 600, {0.6, 0.3, 0.2, 1});
    ZImage out(1000, 600, ZImage::RGBA, 32, true);
    int levels = 0;
    blendTilesMultiband(large.list, out, &levels);
    EXPECT_EQ(levels, 7);
    expectNear(at(out, 500, 300), {0.6, 0.3, 0.2, 1}, 1e-4, "constant tile");

    // Alpha 1.5 is limited in the copy; the tile keeps it.
    Tiles small;
    RenderPiece* t = small.add(2, 1, 12, 10, {0.5, 0.25, 0.75, 1.5});
    ZImage result(16, 16, ZImage::RGBA, 32, true);
    // levels still holds 7 from the first blend, so reading 1 shows that this call stored its own
    // count.
    blendTilesMultiband(small.list, result, &levels);
    EXPECT_EQ(levels, 1);
    EXPECT_EQ(at(t->image2, 3, 3)[3], 1.5);
    expectNear(at(result, 5, 5), {0.5, 0.25, 0.75, 1}, 1e-5, "limited alpha");
    EXPECT_EQ(at(result, 0, 0)[3], 0.0);   // uncovered stays transparent

    // A tile outside the output changes nothing.
    small.list[0]->x0 = 10;
    ZImage untouched = filled(16, 16, {0.1, 0.1, 0.1, 0.1});
    EXPECT_THROW(blendTilesMultiband(small.list, untouched), ZException);
    EXPECT_EQ(at(untouched, 12, 5), (Pixel{float(0.1), float(0.1), float(0.1), float(0.1)}));
}

} // namespace

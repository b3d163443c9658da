// Reduced previews of cached pictures: block averages on the panorama's grid.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace cachedtest;

namespace {

class CachedPreviewTest : public CachedOpsFixture
{
};

bool sameImage(const ZImage& a, const ZImage& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.bytesPerLine() == b.bytesPerLine()
        && std::memcmp(a.data(), b.data(), std::size_t(a.bytesPerLine()) * a.height()) == 0;
}

ZImage randomRGBA(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    ZImage img(w, h, ZImage::RGBA, 8, true);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.line(y);
        for (int i = 0; i < w * 4; ++i)
            p[i] = uint8_t(random());
    }
    return img;
}

} // namespace

TEST_F(CachedPreviewTest, OffsetsAlignBlocksAndEdgesRepeat)
{
    ZImage img(10, 1, ZImage::Grey, 8, true);
    for (int x = 0; x < 10; ++x)
        setPx(img, x, 0, {10.0 * x});
    ZImageCached source(img);
    ZImage preview;
    source.CreatePreview(preview, 4, 3, 0);
    ASSERT_EQ(preview.width(), 4);
    ASSERT_EQ(preview.height(), 1);
    const int expected[4] = {0, 25, 65, 90};  // column 0 x 4, 1..4, 5..8, column 9 x 4
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(px(preview, c, 0, 0), expected[c]) << c;
}

TEST_F(CachedPreviewTest, TinySourcesGiveAtLeastOnePixel)
{
    struct Case {
        int layout, bits;
        double v0, v1, v2;
    };
    for (const Case& c : {Case{ZImage::Grey, 8, 201, 0, 0}, Case{ZImage::RGB, 16, 1234, 5, 65535},
                          Case{ZImage::RGB, 8, 7, 8, 9}}) {
        ZImageCached source(makeImage(1, 1, c.layout, c.bits, {c.v0, c.v1, c.v2}));
        ZImage preview;
        source.CreatePreview(preview, 8, 0, 0);
        ASSERT_EQ(preview.width(), 1);
        ASSERT_EQ(preview.height(), 1);
        EXPECT_EQ(px(preview, 0, 0, 0), c.v0);
        if (c.layout == ZImage::RGB) {
            EXPECT_EQ(px(preview, 0, 0, 1), c.v1);
            EXPECT_EQ(px(preview, 0, 0, 2), c.v2);
        }
    }
    ZImageCached empty(0, 0, ZImage::Grey, 8);
    ZImage preview;
    empty.CreatePreview(preview, 4, 3, 3);
    EXPECT_EQ(preview.width(), 1);
    EXPECT_EQ(preview.height(), 1);
    EXPECT_EQ(px(preview, 0, 0, 0), 0);
}

TEST_F(CachedPreviewTest, RGBABlocksWeighColourByOpacityAndAverageAlphaOverAllSamples)
{
    // One opaque white pixel of 16 (factor 4): white with alpha trunc(255 / 16).
    {
        ZImage img = makeImage(4, 4, ZImage::RGBA, 8, {9, 9, 9, 0});
        setPx(img, 2, 1, {255, 255, 255, 255});
        ZImageCached source(img);
        ZImage preview;
        source.CreatePreview(preview, 4, 0, 0);
        EXPECT_EQ(px(preview, 0, 0, 0), 255);
        EXPECT_EQ(px(preview, 0, 0, 3), 15);
    }
    // (255, 0, 0, 255), (0, 0, 255, 128) and two transparent pixels: (169, 0, 85, 95); a block of
    // transparent pixels stays (0, 0, 0, 0).
    {
        ZImage img = makeImage(4, 2, ZImage::RGBA, 8, {50, 60, 70, 0});
        setPx(img, 0, 0, {255, 0, 0, 255});
        setPx(img, 1, 1, {0, 0, 255, 128});
        ZImageCached source(img);
        ZImage preview;
        source.CreatePreview(preview, 2, 0, 0);
        ASSERT_EQ(preview.width(), 2);
        const double expected[2][4] = {{169, 0, 85, 95}, {0, 0, 0, 0}};
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(px(preview, c, 0, k), expected[c][k]) << c << " channel " << k;
    }
    // Float alpha above 1 weighs more than 1 and the mean is not clamped.
    {
        ZImage img = makeImage(2, 1, ZImage::RGBA, 32, {0, 0, 0, 0});
        setPx(img, 0, 0, {1, 0, 0, 2});
        setPx(img, 1, 0, {0, 1, 0, 1});
        ZImageCached source(img);
        ZImage preview;
        source.CreatePreview(preview, 2, 0, 0);
        EXPECT_FLOAT_EQ(float(px(preview, 0, 0, 0)), 2.0f / 3.0f);
        EXPECT_FLOAT_EQ(float(px(preview, 0, 0, 1)), 1.0f / 3.0f);
        EXPECT_FLOAT_EQ(float(px(preview, 0, 0, 3)), 1.5f);
    }
}

TEST_F(CachedPreviewTest, PiecesOfOnePanoramaShareItsGridAndBothFormsAgree)
{
    // A 37 x 23 panorama cut at column 17 and line 10: the blocks that lie wholly inside the
    // lower right piece equal the panorama's blocks at the piece's reduced position.
    const ZImage pano = randomRGBA(37, 23, 3);
    ZImageCached whole(pano);
    ZImage reduced;
    whole.CreatePreview(reduced, 4, 0, 0);
    ASSERT_EQ(reduced.width(), 10);
    ASSERT_EQ(reduced.height(), 6);

    ZImage piece = makeImage(2, 2, ZImage::Grey, 16, {5});  // reallocated by the preview
    ZImageCached cut(20, 13, ZImage::RGBA, 8);
    ZImage part;
    whole.ReadRect(17, 10, 20, 13, part);
    cut.WriteRect(part, 0, 0);
    cut.CreatePreview(piece, 4, 17 % 4, 10 % 4);
    ASSERT_EQ(piece.width(), 6);
    ASSERT_EQ(piece.height(), 4);
    for (int r = 1; r < 3; ++r)  // blocks 1..2 lie inside; 3 repeats the panorama's edge
        for (int c = 1; c < 5; ++c)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(px(piece, c, r, k), px(reduced, 17 / 4 + c, 10 / 4 + r, k)) << c << "," << r;
    // The panorama's last block column repeats its last column, as the piece's does.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(px(piece, 5, 1, k), px(reduced, 9, 3, k));

    // The cached form writes the same pixels.
    ZImageCached cachedPreview;
    cut.CreatePreview(cachedPreview, 4, 1, 2);
    EXPECT_TRUE(sameImage(readAll(cachedPreview), piece));
}

TEST_F(CachedPreviewTest, OtherLayoutsAreIgnored)
{
    ZImageCached bgr(4, 4, 0x40, 8);
    ZImage untouched = makeImage(3, 3, ZImage::Grey, 8, {42});
    bgr.CreatePreview(untouched, 2, 0, 0);
    EXPECT_EQ(untouched.width(), 3);
    EXPECT_EQ(px(untouched, 1, 1, 0), 42);
}

TEST_F(CachedPreviewTest, RequestedSizeHalvesWhileTheTargetStillFits)
{
    ZImage img(4000, 2000, ZImage::Grey, 8, true);
    for (int y = 0; y < 2000; ++y) {
        uint8_t* p = img.line(y);
        for (int x = 0; x < 4000; ++x)
            p[x] = uint8_t((x / 7 + y / 3) * 5);
    }
    ZImageCached source(img);

    // 1000 x 500 still holds 900 x 400, 500 x 250 does not: 4 x 4 blocks, then a resize.
    ZImage sized;
    source.CreatePreview(sized, 900, 400);
    ZImage reference;
    source.CreatePreview(reference, 4, 0, 0);
    ASSERT_EQ(reference.width(), 1000);
    reference.resize(900, 400);
    EXPECT_TRUE(sameImage(sized, reference));

    // 2000 x 1000 does not hold 3000 x 1900: the full picture, resized.
    source.CreatePreview(sized, 3000, 1900);
    ZImage full(img);
    full.resize(3000, 1900);
    EXPECT_TRUE(sameImage(sized, full));
}

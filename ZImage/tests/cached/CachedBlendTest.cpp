// Alpha blending of cached pictures, alpha extraction and replacement.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cachedtest;

namespace {

// Adds nothing to the shared fixture; the derived name gives these tests a suite of their own.
class CachedBlendTest : public CachedOpsFixture
{
};

// Compares whole lines, padding included. Equal bytesPerLine and height are tested first, because
// memcmp would otherwise read past the smaller buffer. Layout and depth are not compared, so
// callers pass images that are built alike.
bool sameImage(const ZImage& a, const ZImage& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.bytesPerLine() == b.bytesPerLine()
        && std::memcmp(a.data(), b.data(), std::size_t(a.bytesPerLine()) * a.height()) == 0;
}

} // namespace

// A 3 x 2 source placed at (2, 1) covers columns 2 to 4 and rows 1 to 2. Alpha 255 must put 200
// there and alpha 0 must leave 30, while the destination's own alpha of 77 stays everywhere.
TEST_F(CachedBlendTest, OpaqueAndTransparentSourcesReplaceOrKeepAndAlphaStays)
{
    struct Case {
        double alpha;
        double expectedRed;
    };
    for (const Case& c : {Case{255, 200}, Case{0, 30}}) {
        ZImageCached source(makeImage(3, 2, ZImage::RGBA, 8, {200, 100, 0, c.alpha}));
        ZImageCached destination(makeImage(6, 4, ZImage::RGBA, 8, {30, 40, 50, 77}));
        source.BlendTo(&destination, 2, 1);
        const ZImage out = readAll(destination);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool covered = x >= 2 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(px(out, x, y, 0), covered ? c.expectedRed : 30) << x << "," << y;
                EXPECT_EQ(px(out, x, y, 3), 77);
            }
    }
}

TEST_F(CachedBlendTest, HalfOpacityOverWhiteTruncates)
{
    // a = 128 x (1/255): 227.39, 177.20 and 126.99999 truncated.
    ZImageCached source(makeImage(1, 1, ZImage::RGBA, 8, {200, 100, 0, 128}));
    ZImageCached destination(makeImage(2, 2, ZImage::RGB, 8, {255, 255, 255}));
    source.BlendTo(&destination, 1, 1);
    const ZImage out = readAll(destination);
    // Each result is 255 + a x (source - 255), so red is 255 - 55 x 0.50196. Blue would be exactly
    // 127 in real numbers; the expected 126 therefore also fixes the order of the float
    // arithmetic, not just the truncation.
    EXPECT_EQ(px(out, 1, 1, 0), 227);
    EXPECT_EQ(px(out, 1, 1, 1), 177);
    EXPECT_EQ(px(out, 1, 1, 2), 126);
    EXPECT_EQ(px(out, 0, 1, 0), 255);
}

// At (3, 4) on a 5 x 5 destination only two columns of the source's first row fit. Red grows by
// 1000 per column, so 1000 and 2000 show that clipping cuts the far side and does not shift the
// start.
TEST_F(CachedBlendTest, ClippedAtTheRightAndBottomEdges)
{
    ZImage src(4, 4, ZImage::RGBA, 16, true);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            setPx(src, x, y, {1000.0 * (x + 1), 0, 0, 65535});
    ZImageCached source(src);
    ZImageCached destination(makeImage(5, 5, ZImage::RGBA, 16, {7, 7, 7, 65535}));
    source.BlendTo(&destination, 3, 4);
    const ZImage out = readAll(destination);
    EXPECT_EQ(px(out, 3, 4, 0), 1000);
    EXPECT_EQ(px(out, 4, 4, 0), 2000);
    EXPECT_EQ(px(out, 2, 4, 0), 7);
    EXPECT_EQ(px(out, 4, 3, 0), 7);

    // A start equal to the width is refused instead of being treated as an empty overlap, and so
    // is a negative start. The source is not clipped at the left or top.
    EXPECT_ZTHROW(source.BlendTo(&destination, 5, 0), "Invalid Parameter", "File: \"ZImageCached_Copy\" Line: 354");
    EXPECT_ZTHROW(source.BlendTo(&destination, 0, -1), "Invalid Parameter", "File: \"ZImageCached_Copy\" Line: 355");
    // An empty source is reported as a bad bitmap, an empty destination as a bad parameter.
    ZImageCached empty;
    EXPECT_ZTHROW(empty.BlendTo(&destination, 0, 0), "Invalid Bitmap", "File: \"ZImageCached_Copy\" Line: 350");
    EXPECT_ZTHROW(source.BlendTo(&empty, 0, 0), "Invalid Parameter", "File: \"ZImageCached_Copy\" Line: 351");
}

// Without alpha, blending must equal a plain copy. The 5 x 3 source at (2, 4) on 6 x 6 leaves 4 x
// 2 pixels, which is the size handed to CropCopyTo. Both paths also convert from 8 to 16 bits.
TEST_F(CachedBlendTest, SourceWithoutAlphaIsCroppedAndCopied)
{
    ZImage src(5, 3, ZImage::RGB, 8, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            setPx(src, x, y, {10.0 * x, 20.0 * y, 3});
    ZImageCached source(src);
    ZImageCached blended(makeImage(6, 6, ZImage::RGBA, 16, {1, 2, 3, 4}));
    ZImageCached copied(makeImage(6, 6, ZImage::RGBA, 16, {1, 2, 3, 4}));
    source.BlendTo(&blended, 2, 4);
    source.CropCopyTo(0, 0, 4, 2, &copied, 2, 4);
    EXPECT_TRUE(sameImage(readAll(blended), readAll(copied)));
}

TEST_F(CachedBlendTest, FloatOpacityAboveOneSaturatesIntegerDestinations)
{
    // a = 2: 2 x 200 - 100 = 300 saturates to 255, 2 x 10 - 100 = -80 to 0.
    ZImageCached source(makeImage(1, 1, ZImage::RGBA, 32, {200.0 / 255, 10.0 / 255, 100.0 / 255, 2.0}));
    for (int bits : {8, 16}) {
        // Scales 8-bit values to the destination's range: 100 becomes 25700 and 255 becomes 65535.
        const double unit = bits == 16 ? 257 : 1;
        ZImageCached destination(makeImage(1, 1, ZImage::RGB, bits, {100 * unit, 100 * unit, 100 * unit}));
        source.BlendTo(&destination, 0, 0);
        const ZImage out = readAll(destination);
        EXPECT_EQ(px(out, 0, 0, 0), 255 * unit) << bits;
        EXPECT_EQ(px(out, 0, 0, 1), 0) << bits;
        // Source and destination are both 100 here, so 2 x 100 - 100 gives 100 again; the margin
        // of 1 allows for float truncation.
        EXPECT_NEAR(px(out, 0, 0, 2), 100 * unit, 1) << bits;
    }
}

TEST_F(CachedBlendTest, ExtractAlphaConvertsOrRefuses)
{
    ZImage src(4, 3, ZImage::RGBA, 8, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            setPx(src, x, y, {1, 2, 3, double(x * 60 + y)});
    ZImageCached source(src);
    ZImageCached alpha;
    source.ExtractAlpha(&alpha, 8);
    ASSERT_EQ(alpha.layout, ZImage::Grey);
    ASSERT_EQ(alpha.bitsPerComponent, 8);
    ZImage out = readAll(alpha);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px(out, x, y, 0), x * 60 + y);
    // The target already holds the 8-bit result and is replaced by one of the new depth. Pixel (3,
    // 2) has alpha 3 x 60 + 2 = 182, which widens to 46774.
    source.ExtractAlpha(&alpha, 16);
    out = readAll(alpha);
    EXPECT_EQ(px(out, 3, 2, 0), 182 * 257);

    ZImageCached rgb(makeImage(2, 2, ZImage::RGB, 8, {5, 5, 5}));
    EXPECT_ZTHROW(rgb.ExtractAlpha(&alpha, 8), "Invalid Bitmap", "File: \"ZImageCached_Copy\" Line: 133");
    // The refused call must leave the earlier 16-bit result in place.
    EXPECT_EQ(alpha.width, 4);
    EXPECT_EQ(alpha.bitsPerComponent, 16);
}

TEST_F(CachedBlendTest, SetAlphaConvertsAndKeepsTheColours)
{
    ZImage src(5, 2, ZImage::RGBA, 16, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            setPx(src, x, y, {100.0 + x, 200.0 + y, 300, 9});
    ZImageCached image(src);
    ZImage a(5, 2, ZImage::Grey, 8, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            setPx(a, x, y, {double(x * 50 + y)});
    ZImageCached alpha(a);
    image.SetAlpha(&alpha);
    const ZImage out = readAll(image);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            // The 8-bit alpha is widened by 257 to fill 16 bits: pixel (4, 1) holds 201 and
            // becomes 51657. The old alpha of 9 must be gone everywhere.
            EXPECT_EQ(px(out, x, y, 3), (x * 50 + y) * 257);
            EXPECT_EQ(px(out, x, y, 0), 100 + x);
            EXPECT_EQ(px(out, x, y, 1), 200 + y);
            EXPECT_EQ(px(out, x, y, 2), 300);
        }

    // The alpha picture must match in size and be grey. A narrower one is a bad parameter; an RGB
    // one of the right size is a bad bitmap.
    ZImageCached narrow(4, 2, ZImage::Grey, 8);
    EXPECT_ZTHROW(image.SetAlpha(&narrow), "Invalid Parameter", "File: \"ZImageCached_Copy\" Line: 201");
    ZImageCached rgbAlpha(5, 2, ZImage::RGB, 8);
    EXPECT_ZTHROW(image.SetAlpha(&rgbAlpha), "Invalid Bitmap", "File: \"ZImageCached_Copy\" Line: 200");
}

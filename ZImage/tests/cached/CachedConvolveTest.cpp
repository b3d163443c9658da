// Separable symmetric convolution of 8-bit cached pictures in place.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace cachedtest;

namespace {

class CachedConvolveTest : public CachedOpsFixture
{
};

} // namespace

TEST_F(CachedConvolveTest, OneTapOfWeightOneLeavesThePictureUnchanged)
{
    ZImage img(13, 7, ZImage::RGB, 8, true);
    std::mt19937 random(5);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            setPx(img, x, y, {double(random() & 255), double(random() & 255), double(random() & 255)});
    ZImageCached image(img);
    const float one = 1.0f;
    SymetricConvolution(image, &one, 1, 0, 1.0f);
    const ZImage out = readAll(image);
    EXPECT_EQ(std::memcmp(out.data(), img.data(), std::size_t(img.bytesPerLine()) * 7), 0);
}

TEST_F(CachedConvolveTest, BoxKernelIsNotRenormalisedAtBordersAndCorners)
{
    for (int layout : {int(ZImage::Grey), int(ZImage::RGBA)}) {
        ZImageCached image(makeImage(6, 5, layout, 8, {90, 90, 90, 90}));
        const float third = 1.0f / 3.0f;
        const float box[3] = {third, third, third};
        SymetricConvolution(image, box, 3, 1, 1.0f);
        const ZImage out = readAll(image);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const int edges = (x == 0 || x == 5) + (y == 0 || y == 4);
                const int expected = edges == 0 ? 90 : edges == 1 ? 60 : 40;
                for (int c = 0; c < out.componentsPerPixel(); ++c)
                    EXPECT_EQ(px(out, x, y, c), expected) << layout << ": " << x << "," << y;
            }
    }
}

TEST_F(CachedConvolveTest, ResultsAreRoundedAndSaturated)
{
    struct Case {
        float value;  // the uniform picture's sample
        float scale;
        int inner;    // expected inside
    };
    // 100 x 2.564 = 256.4 and 255 x 1.004 = 256.02 saturate to 255 (not 0); 100 x 0.995 = 99.5
    // rounds to 100; 1 x 0.4 rounds to 0; a negative scale saturates to 0.
    for (const Case& c : {Case{100, 2.564f, 255}, Case{255, 1.004f, 255}, Case{100, 0.995f, 100}, Case{1, 0.4f, 0},
                          Case{100, -0.017f, 0}}) {
        ZImageCached image(makeImage(5, 5, ZImage::Grey, 8, {c.value}));
        const float one = 1.0f;
        SymetricConvolution(image, &one, 1, 0, c.scale);
        EXPECT_EQ(px(readAll(image), 2, 2, 0), c.inner) << c.value << " x " << c.scale;
    }
}

TEST_F(CachedConvolveTest, VerticalLinePassLeavesOutLinesOutsideThePicture)
{
    // 100.0 everywhere in the intermediate, kernel 1/16 (1, 4, 6, 4, 1): line 0 takes taps 2..4.
    ZImageCached intermediate(makeImage(4, 6, ZImage::Grey, 32, {100.0}));
    ZImageCached image(4, 6, ZImage::Grey, 8);
    const float kernel[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    for (int y = 0; y < 6; ++y)
        image.SymetricConvolutionLine(kernel, 5, 2, intermediate, y, 1.0f);
    const ZImage out = readAll(image);
    const int expected[6] = {69, 94, 100, 100, 94, 69};  // 68.75 and 93.75 rounded
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(px(out, 1, y, 0), expected[y]) << y;
}

TEST_F(CachedConvolveTest, OnePixelWideLinesKeepOnlyTheCentreTap)
{
    ZImage img(1, 4, ZImage::Grey, 8, true);
    for (int y = 0; y < 4; ++y)
        setPx(img, 0, y, {40.0 * (y + 1)});
    ZImageCached image(img);
    const float kernel[3] = {0.25f, 0.5f, 0.25f};
    SymetricConvolution(image, kernel, 3, 1, 1.0f);
    const ZImage out = readAll(image);
    // The horizontal pass keeps only the centre tap: 20, 40, 60, 80; the vertical pass then
    // gives 0.5 x 20 + 0.25 x 40, ..., 0.25 x 60 + 0.5 x 80.
    const int expected[4] = {20, 40, 60, 55};
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(px(out, 0, y, 0), expected[y]) << y;
}

TEST_F(CachedConvolveTest, FailedLineLockRaisesOneErrorAndDropsTheIntermediate)
{
    // 4 MiB picture and 16 MiB float intermediate in a 16 MiB pool: blocks must be written out.
    setPool(16);
    {
        ZImageCached image(makeImage(2048, 2048, ZImage::Grey, 8, {77}));
        const float one = 1.0f;
        failNextQuery = true;
        EXPECT_ZTHROW(SymetricConvolution(image, &one, 1, 0, 1.0f), "disk query failed", "SymetricConvolution");
        EXPECT_FALSE(failNextQuery.load());
        EXPECT_EQ(lockedBlocks(), 0);
    }
    // Every swap file, the intermediate's included, is gone with the pictures.
    EXPECT_EQ(swapFileCount(), 0);

    ZImageCached wide(3, 3, ZImage::Grey, 16);
    const float one = 1.0f;
    EXPECT_ZTHROW_MSG(SymetricConvolution(wide, &one, 1, 0, 1.0f), "Invalid Bitmap");
}

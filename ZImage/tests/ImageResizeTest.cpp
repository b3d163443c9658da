/*
 * Checks pixel operations of ZImage on small pictures whose results can be worked out by hand:
 * conversion to grey, resizing, alpha handling, float range mapping and blur. A test builds an
 * image, sets samples through fill or setSample, runs an operation and reads single samples back.
 * Tests share no state, so their order does not matter. Where an error is expected, the location
 * text is often compared as well as the message, because several guards throw the same message and
 * the location tells them apart.
 */
#include "FloatPlane.h"
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using imgtest::sample;
using imgtest::setSample;

TEST(ImageGrey, PlaneOfGreyValues)
{
    ZImage rgb(3, 2, ZImage::RGB, 16);
    imgtest::fill(rgb, {65535, 65535, 65535});
    setSample(rgb, 2, 1, 0, 0);
    std::vector<float> storage(6, -1.0f);
    // Row 0 goes to storage[3..5] and row 1 to storage[0..2]. Pixel (2, 1) therefore lands in
    // storage[2]; a writer that ran straight through the buffer instead of following the pointers
    // would put it in storage[5].
    std::vector<float*> lines = {storage.data() + 3, storage.data()};   // lines need not be in order
    FloatPlane plane{2, 3, lines.data()};
    rgb.toGrey(plane);
    EXPECT_EQ(storage[3], 255.0f);
    // 45936 / 257 = 178.74, which rounds to 179. The plane holds 8-bit units even though the
    // source has 16 bits.
    EXPECT_EQ(storage[2], 179.0f);   // (0, 65535, 65535): grey 45936 -> 179 in 8 bits

    ZImage grey(3, 2, ZImage::Grey, 8);
    imgtest::fill(grey, {17});
    grey.toGrey(plane);
    EXPECT_EQ(storage[5], 17.0f);

    // Four columns against an image width of 3: the plane has to match the image exactly, a larger
    // one is refused too.
    FloatPlane wrong{2, 4, lines.data()};
    EXPECT_ZTHROW(grey.toGrey(wrong), "Invalid Parameter", "File: \"ZImage\" Line: 1040");
    ZImage empty;
    EXPECT_ZTHROW(empty.toGrey(plane), "Invalid Bitmap", "File: \"ZImage\" Line: 1039");
}

TEST(ImageResize, SameSizeIsADeepCopy)
{
    ZImage img(3, 2, ZImage::RGB, 8);
    imgtest::fill(img, {1, 2, 3});
    ZImage out;
    img.resizeTo(out, 3, 2);
    // Different buffers prove that the equal-size case does not share pixels with the source.
    EXPECT_NE(out.data(), img.data());
    EXPECT_EQ(sample(out, 2, 1, 2), 3);
}

TEST(ImageResize, ShrinkingAveragesTheCoveredArea)
{
    // 4 x 2 -> 2 x 1: each output pixel is the mean of a 2 x 2 block.
    ZImage img(4, 2, ZImage::Grey, 8);
    // The left block gives (0 + 10 + 20 + 30) / 4 = 15, the right one (100 + 101 + 200 + 200) / 4
    // = 150.25.
    const int v[2][4] = {{0, 10, 100, 101}, {20, 30, 200, 200}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            setSample(img, x, y, 0, v[y][x]);
    ZImage out;
    img.resizeTo(out, 2, 1);
    EXPECT_EQ(out.width(), 2);
    EXPECT_EQ(out.bitmapType(), ZImage::Grey);
    EXPECT_EQ(sample(out, 0, 0, 0), 15);
    EXPECT_EQ(sample(out, 1, 0, 0), 150);   // 150.25

    // 3 -> 2 along x: output 0 covers source 0 and half of 1.
    ZImage line(3, 1, ZImage::Grey, 32);
    // An output pixel spans 3 / 2 = 1.5 source pixels, hence the divisor 1.5 below. The results
    // are 0.6 / 1.5 = 0.4 and 1.2 / 1.5 = 0.8. The same out object is used again, so resizeTo has
    // to replace its earlier 8-bit contents with a 32-bit image.
    imgtest::fill(line, {0.0});
    setSample(line, 0, 0, 0, 0.3);
    setSample(line, 1, 0, 0, 0.6);
    setSample(line, 2, 0, 0, 0.9);
    line.resizeTo(out, 2, 1);
    EXPECT_NEAR(sample(out, 0, 0, 0), (0.3 + 0.5 * 0.6) / 1.5, 1e-6);
    EXPECT_NEAR(sample(out, 1, 0, 0), (0.5 * 0.6 + 0.9) / 1.5, 1e-6);

    // A flat picture stays flat under any reduction.
    ZImage flat(37, 23, ZImage::RGBA, 16);
    // 37 / 13 and 23 / 9 are not whole numbers, so blocks have fractional borders. The value
    // survives exactly only if the area weights of a pixel add up to 1 and the result is rounded
    // rather than cut.
    imgtest::fill(flat, {1000, 2000, 65535, 12345});
    flat.resizeTo(out, 13, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(sample(out, x, y, 3), 12345) << x << "," << y;
}

TEST(ImageResize, GrowingInterpolatesLinearly)
{
    // 2 x 1 -> 4 x 1: pixel centres at -0.25, 0.25, 0.75, 1.25 in source coordinates, the
    // border replicated.
    ZImage img(2, 1, ZImage::Grey, 32);
    setSample(img, 0, 0, 0, 0.0);
    setSample(img, 1, 0, 0, 1.0);
    ZImage out;
    img.resizeTo(out, 4, 1);
    // Output x reads source (x + 0.5) * 2 / 4 - 0.5. The outer two positions, -0.25 and 1.25, fall
    // outside the pixel centres and take the border values 0 and 1.
    const double want[4] = {0.0, 0.25, 0.75, 1.0};
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(sample(out, x, 0, 0), want[x], 1e-6);

    // One side grows, the other shrinks: still linear, so 2W x H/2 of a vertical ramp samples
    // between lines rather than averaging them.
    ZImage ramp(2, 4, ZImage::RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k)
                setSample(ramp, x, y, k, 40 * y);
    ramp.resizeTo(out, 4, 2);
    EXPECT_EQ(sample(out, 3, 0, 1), 20);   // source y 0.5
    EXPECT_EQ(sample(out, 0, 1, 2), 100);  // source y 2.5
}

TEST(ImageResize, InPlaceAndErrors)
{
    ZImage img(8, 8, ZImage::RGBA, 8);
    imgtest::fill(img, {10, 20, 30, 40});
    img.resize(4, 2);
    EXPECT_EQ(img.width(), 4);
    EXPECT_EQ(img.height(), 2);
    EXPECT_TRUE(img.owned);
    EXPECT_EQ(sample(img, 3, 1, 2), 30);

    // A wrapper resized in place (even to its own size) ends up owning a copy.
    std::vector<uint8_t> outside(8, 50);
    // The wrapper has 2 pixels per line but a line step of 4 bytes, so the 8 outside bytes are two
    // padded lines. The copy has to follow that step when it reads.
    ZImage wrapper(2, 2, ZImage::Grey, 8, false, outside.data(), 4);
    wrapper.resize(2, 2);
    EXPECT_TRUE(wrapper.owned);
    EXPECT_NE(wrapper.data(), outside.data());
    EXPECT_EQ(sample(wrapper, 1, 1, 0), 50);

    ZImage empty, out;
    EXPECT_ZTHROW(empty.resize(2, 2), "Invalid Bitmap", "File: \"ZImage\" Line: 838");
    EXPECT_ZTHROW(empty.resizeTo(out, 2, 2), "Invalid Bitmap", "File: \"ZImage\" Line: 943");
    // Unsupported layouts stop at the same guard as an empty image, although these images do have
    // pixels.
    for (int layout : {0x40, int(ZImage::Palette)}) {
        ZImage odd(4, 4, layout, 8);
        EXPECT_ZTHROW(odd.resizeTo(out, 2, 2), "Invalid Bitmap", "File: \"ZImage\" Line: 943");
    }
    // The source is valid here, so the zero width is what gets refused.
    EXPECT_ZTHROW_MSG(img.resizeTo(out, 0, 2), "Invalid Parameter");
}

TEST(ImageAlpha, BinarizeMakesAlphaAllOrNothing)
{
    ZImage img(4, 1, ZImage::RGBA, 8);
    const double alphas[4] = {0, 1, 128, 255};
    for (int x = 0; x < 4; ++x) {
        imgtest::fill(img, {});
        setSample(img, x, 0, 3, alphas[x]);
        setSample(img, x, 0, 0, 9);
    }
    img.binarizeAlpha();
    // The threshold is zero, not the middle of the range: alpha 1 already becomes 255. Colour
    // stays as it was, even under alpha 0.
    const double want[4] = {0, 255, 255, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(sample(img, x, 0, 3), want[x]);
        EXPECT_EQ(sample(img, x, 0, 0), 9);
    }
    ZImage f(2, 1, ZImage::RGBA, 32);
    imgtest::fill(f, {0, 0, 0, -0.5});
    setSample(f, 1, 0, 3, 0.001);
    f.binarizeAlpha();
    // The test is "greater than zero", so a negative float alpha is kept as it is and not set to
    // 0.
    EXPECT_EQ(sample(f, 0, 0, 3), -0.5);
    EXPECT_EQ(sample(f, 1, 0, 3), 1.0);

    ZImage rgb(1, 1, ZImage::RGB, 8), empty;
    EXPECT_ZTHROW(rgb.binarizeAlpha(), "Invalid Bitmap", "File: \"ZImage\" Line: 1258");
    EXPECT_ZTHROW(empty.binarizeAlpha(), "Invalid Bitmap", "File: \"ZImage\" Line: 1257");
}

TEST(ImageAlpha, ScaleByAlphaAndMask)
{
    ZImage img(2, 1, ZImage::RGBA, 8);
    // The colour is divided by alpha and the pixel becomes opaque. Channel 2 would give 200 * 255
    // / 128 = 398 and is held at 255. Pixel 1 has alpha 0, which cannot be a divisor.
    imgtest::fill(img, {64, 32, 200, 128});
    setSample(img, 1, 0, 3, 0);
    img.scaleByAlpha();
    EXPECT_EQ(sample(img, 0, 0, 0), 127);   // 64 * 255 / 128 = 127.5, truncated
    EXPECT_EQ(sample(img, 0, 0, 2), 255);   // above its alpha: saturates
    EXPECT_EQ(sample(img, 0, 0, 3), 255);
    EXPECT_EQ(sample(img, 1, 0, 0), 64);    // alpha 0: unchanged
    EXPECT_EQ(sample(img, 1, 0, 3), 0);

    ZImage rgba(2, 1, ZImage::RGBA, 8);
    imgtest::fill(rgba, {1, 2, 3, 255});
    ZImage mask(2, 1, ZImage::Grey, 8);
    imgtest::fill(mask, {255});
    setSample(mask, 1, 0, 0, 128);
    rgba.multiplyAlphaByMask(mask);
    // The results match a division by 256: 255 * 255 / 256 = 254.004 gives 254, and 255 * 128 /
    // 256 = 127.5 gives 128. A full mask thus lowers an opaque alpha by one.
    EXPECT_EQ(sample(rgba, 0, 0, 3), 254);
    EXPECT_EQ(sample(rgba, 1, 0, 3), 128);   // 127.5 ties to even
    EXPECT_EQ(sample(rgba, 1, 0, 0), 1);

    ZImage wrongSize(1, 1, ZImage::Grey, 8);
    EXPECT_ZTHROW_MSG(rgba.multiplyAlphaByMask(wrongSize), "Invalid Parameter");
    ZImage wrongBits(2, 1, ZImage::Grey, 16);
    EXPECT_ZTHROW(rgba.multiplyAlphaByMask(wrongBits), "Invalid Bitmap", "File: \"ZImage\" Line: 1177");
    EXPECT_ZTHROW(rgba.multiplyAlphaByMask(rgba), "Invalid Bitmap", "File: \"ZImage\" Line: 1176");
}

TEST(ImageFloatRange, LuminanceRangeCountsVisibleLitPixels)
{
    ZImage img(3, 1, ZImage::RGBA, 32);
    imgtest::fill(img, {0, 0, 0, 1});
    float lo = 0, hi = 0;
    img.luminanceRange(lo, hi, true);
    // No pixel is lit, so the start values come back with lo above hi. Callers can recognise an
    // empty range by that order.
    EXPECT_EQ(lo, 1e9f);
    EXPECT_EQ(hi, -1e9f);

    imgtest::fill(img, {1.0, 1.0, 1.0, 1.0});
    setSample(img, 1, 0, 0, 50.0);   // bright but transparent
    setSample(img, 1, 0, 3, 0.0);
    setSample(img, 2, 0, 1, 0.5);
    img.luminanceRange(lo, hi, true);
    // Pixel 2 gives 0.3 + 0.2 + 0.3 = 0.8. Had the transparent pixel counted, hi would be 15.7.
    // The comparison is exact, so the sum is written with float constants.
    EXPECT_EQ(lo, 0.3f * 1.0f + 0.4f * 0.5f + 0.3f * 1.0f);
    EXPECT_EQ(hi, 1.0f);
    float wide = -5.0f, wider = 7.0f;
    // With false the passed range is widened instead of restarted; -5 to 7 already contains 0.8 to
    // 1, so nothing moves.
    img.luminanceRange(wide, wider, false);
    EXPECT_EQ(wide, -5.0f);
    EXPECT_EQ(wider, 7.0f);

    ZImage eight(1, 1, ZImage::RGB, 8);
    EXPECT_ZTHROW(eight.luminanceRange(lo, hi, true), "Invalid Bitmap", "File: \"ZImage\" Line: 1548");
}

TEST(ImageFloatRange, NormalizeMapsTheRangeAndLeavesAlpha)
{
    ZImage img(2, 1, ZImage::RGBA, 32);
    imgtest::fill(img, {0.5, 0.5, 0.5, 0.75});
    setSample(img, 1, 0, 0, 2.0);
    setSample(img, 1, 0, 1, 2.0);
    setSample(img, 1, 0, 2, 2.0);
    // The range found is 0.5 to 2, so 0.5 maps to 0 and 2 to 1.
    img.normalizeFloat(ZImage::CurveLinear);
    EXPECT_EQ(sample(img, 0, 0, 0), 0.0);
    EXPECT_EQ(sample(img, 1, 0, 2), 1.0);
    EXPECT_EQ(sample(img, 1, 0, 3), 0.75);

    ZImage logs(2, 1, ZImage::Grey, 32);
    setSample(logs, 0, 0, 0, 1.0);
    setSample(logs, 1, 0, 0, 100.0);
    // The logarithms of the limits are 0 and 2, and the result is scaled to run from 0 to 1
    // between them.
    logs.applyCurve(ZImage::CurveLog10, 1.0f, 100.0f);
    EXPECT_NEAR(sample(logs, 0, 0, 0), 0.0, 1e-6);
    EXPECT_NEAR(sample(logs, 1, 0, 0), 1.0, 1e-6);

    // A flat or empty range leaves every sample as it was.
    ZImage flat(2, 1, ZImage::RGB, 32);
    // Lowest and highest value are equal, so scaling would divide by zero.
    imgtest::fill(flat, {0.4, 0.4, 0.4});
    flat.normalizeFloat(ZImage::CurvePow22);
    EXPECT_EQ(sample(flat, 1, 0, 0), double(0.4f));
    ZImage black(1, 1, ZImage::RGB, 32);
    imgtest::fill(black, {0, 0, 0});
    black.normalizeFloat(ZImage::CurveLinear);
    EXPECT_EQ(sample(black, 0, 0, 0), 0.0);

    EXPECT_ZTHROW_MSG(flat.applyCurve(7, 0.0f, 1.0f), "Invalid Parameter");
    ZImage eight(1, 1, ZImage::RGB, 8);
    EXPECT_ZTHROW(eight.normalizeFloat(2), "Invalid Bitmap", "File: \"ZImage\" Line: 1538");
    EXPECT_ZTHROW(eight.applyCurve(2, 0, 1), "Invalid Bitmap", "File: \"ZImage\" Line: 1590");
}

TEST(ImageFloatRange, GaussianBlurSpreadsAnImpulse)
{
    ZImage img(9, 9, ZImage::Grey, 32, true);
    setSample(img, 4, 4, 0, 1.0);
    ZImage out;
    img.gaussianBlur(out, 1.0f);
    double total = 0.0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            total += sample(out, x, y, 0);
    EXPECT_NEAR(total, 1.0, 1e-5);
    // With sigma 1, neighbours at distance 0 and 1 have weights in the ratio 1 to exp(-1/2), which
    // makes the quotient exp(0.5). The sum of 1 above shows that the weights are normalised.
    EXPECT_NEAR(sample(out, 4, 4, 0) / sample(out, 5, 4, 0), std::exp(0.5), 1e-4);
    EXPECT_EQ(sample(out, 3, 5, 0), sample(out, 5, 3, 0));

    img.gaussianBlur(out, 0.1f);   // radius 0: a copy
    EXPECT_EQ(sample(out, 4, 4, 0), 1.0);
    ZImage rgb(2, 2, ZImage::RGB, 32);
    EXPECT_ZTHROW(rgb.gaussianBlur(out, 1.0f), "Invalid Bitmap", "File: \"ZImage\" Line: 1109");
}

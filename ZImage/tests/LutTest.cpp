/*
 * Tests two lookup tables applied to 32-bit float images: ZLut, which maps the three colour
 * channels, and ExposureWeightCurve, which multiplies alpha by a weight read at the pixel's
 * luminance. The tests write table entries directly, so that the interpolated result is known
 * beforehand. Both types own their tables, which is why copying, self-assignment and a change of
 * size are checked too.
 */
#include "ExposureWeightCurve.h"
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"
#include "ZLut.h"

#include <gtest/gtest.h>

#include <limits>

using imgtest::sample;

namespace {

// PrepareLut does nothing here, so the tables keep the ramp that the ZLut constructor has put into
// them.
class IdentityLut : public ZLut
{
public:
    explicit IdentityLut(int size) : ZLut(size) {}
    void PrepareLut() override {}
};

} // namespace

TEST(Lut, IdentityRampMapsThroughTheRange)
{
    IdentityLut lut(256);
    // Three tables of 256 four-byte floats take 3072 bytes; the size includes 24 more.
    EXPECT_EQ(lut.dataSize(), 3096);
    EXPECT_EQ(lut.table[1][255], 1.0f);
    EXPECT_EQ(lut.table[2][51], 51.0f / 255.0f);

    ZImage rgb(4, 1, ZImage::RGB, 32);
    const double values[4] = {-0.5, 2.0, 0.25, 0.7};
    for (int x = 0; x < 4; ++x)
        imgtest::setSample(rgb, x, 0, 0, values[x]);
    imgtest::setSample(rgb, 0, 0, 1, std::numeric_limits<double>::quiet_NaN());
    lut.TransformWithLut(rgb);
    EXPECT_EQ(sample(rgb, 0, 0, 0), 0.0);
    EXPECT_EQ(sample(rgb, 1, 0, 0), 1.0);
    EXPECT_NEAR(sample(rgb, 2, 0, 0), 0.25, 1e-6);
    EXPECT_NEAR(sample(rgb, 3, 0, 0), 0.7, 1e-6);
    EXPECT_EQ(sample(rgb, 0, 0, 1), 0.0);   // NaN reads the first entry

    // Interpolation between entries of a non-linear table.
    lut.table[0][127] = 0.2f;
    lut.table[0][128] = 0.6f;
    ZImage one(1, 1, ZImage::RGB, 32);
    // The position is 127.5, halfway between the two changed entries: (0.2 + 0.6) / 2 = 0.4.
    imgtest::fill(one, {127.5 / 255.0, 0, 0});
    lut.TransformWithLut(one);
    EXPECT_NEAR(sample(one, 0, 0, 0), 0.4, 1e-4);
}

TEST(Lut, TransparentPixelsAndAlphaAreLeftAlone)
{
    IdentityLut lut(16);
    // A constant table makes the effect plain: a mapped colour becomes 0.5 whatever it was before.
    for (int j = 0; j < 16; ++j)
        lut.table[0][j] = lut.table[1][j] = lut.table[2][j] = 0.5f;
    ZImage rgba(2, 1, ZImage::RGBA, 32);
    imgtest::fill(rgba, {0.9, 0.9, 0.9, 0.0});
    imgtest::setSample(rgba, 1, 0, 3, 0.3);
    lut.TransformWithLut(rgba);
    EXPECT_EQ(sample(rgba, 0, 0, 0), double(0.9f));
    EXPECT_EQ(sample(rgba, 0, 0, 3), 0.0);
    EXPECT_EQ(sample(rgba, 1, 0, 0), 0.5);
    EXPECT_EQ(sample(rgba, 1, 0, 3), double(0.3f));

    ZImage eight(1, 1, ZImage::RGB, 8);
    EXPECT_ZTHROW_MSG(lut.TransformWithLut(eight), "Invalid Bitmap");
    ZImage grey(1, 1, ZImage::Grey, 32);
    EXPECT_ZTHROW_MSG(lut.TransformWithLut(grey), "Invalid Bitmap");
}

TEST(Lut, ClampAssignAndSize)
{
    IdentityLut lut(256);
    lut.table[0][3] = 1.3f;
    lut.table[1][4] = -0.1f;
    lut.table[2][5] = std::numeric_limits<float>::quiet_NaN();
    lut.high[2] = 2.0f;
    // Clamping covers the low and high limits as well as the tables. NaN compares false with both
    // bounds and passes through.
    lut.clampTo(0.0f, 1.0f);
    EXPECT_EQ(lut.table[0][3], 1.0f);
    EXPECT_EQ(lut.table[1][4], 0.0f);
    EXPECT_TRUE(std::isnan(lut.table[2][5]));
    EXPECT_EQ(lut.high[2], 1.0f);

    IdentityLut big(1024);
    big.low[1] = -2.0f;
    big.table[1][1000] = 7.0f;
    // Assignment has to replace tables of 256 entries by tables of 1024 and copy the contents, not
    // the pointers.
    lut = big;
    EXPECT_EQ(lut.size, 1024);
    EXPECT_EQ(lut.low[1], -2.0f);
    EXPECT_EQ(lut.table[1][1000], 7.0f);
    EXPECT_NE(lut.table[1], big.table[1]);
    ZLut& self = lut;
    // Self-assignment through a reference: releasing the old tables before copying would lose the
    // value checked next.
    lut = static_cast<IdentityLut&>(self);
    EXPECT_EQ(lut.table[1][1000], 7.0f);
    IdentityLut copy(big);
    EXPECT_EQ(copy.table[1][1000], 7.0f);

    // A ramp over n entries divides by n - 1, so at least two are needed.
    EXPECT_ZTHROW_MSG(IdentityLut(1), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(IdentityLut(0), "Invalid Parameter");
}

TEST(ExposureWeight, DisabledCurveWeighsOne)
{
    ExposureWeightCurve curve;
    EXPECT_FALSE(curve.enabled);
    EXPECT_EQ(curve.count, 256);
    EXPECT_EQ(curve.dark, 0.5f);
    // Entries other than 1 show that a disabled curve ignores its table.
    for (int j = 0; j < curve.count; ++j)
        curve.values[j] = 0.25f;
    const float rgb[3] = {0.3f, 0.9f, 0.1f};
    EXPECT_EQ(curve.weight(rgb), 1.0f);
    ZImage img(1, 1, ZImage::RGBA, 32);
    imgtest::fill(img, {0.3, 0.9, 0.1, 0.8});
    curve.TransformWithLut(img);
    EXPECT_EQ(sample(img, 0, 0, 3), double(0.8f));
}

TEST(ExposureWeight, WeightInterpolatesOverLuminance)
{
    ExposureWeightCurve curve;
    // With values[j] = j the weight equals the table position, so positions below 0 and above 255
    // visibly stop at the ends.
    for (int j = 0; j < curve.count; ++j)
        curve.values[j] = float(j);
    curve.enabled = true;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(curve.weight(grey), 127.5f);   // x = 127.5: the mean of entries 127 and 128
    const float dark[3] = {-1.0f, 0.0f, 0.0f};
    EXPECT_EQ(curve.weight(dark), 0.0f);
    const float bright[3] = {2.0f, 2.0f, 2.0f};
    EXPECT_EQ(curve.weight(bright), 255.0f);

    ZImage img(3, 1, ZImage::RGBA, 32);
    imgtest::fill(img, {0.5, 0.5, 0.5, 0.01});
    imgtest::setSample(img, 1, 0, 3, 0.0);
    imgtest::setSample(img, 2, 0, 3, -0.5);
    curve.TransformWithLut(img);
    // 0.01 * 127.5 = 1.275: weighted alpha may exceed 1. Zero and negative alpha stay as they are.
    EXPECT_EQ(sample(img, 0, 0, 3), double(0.01f * 127.5f));
    EXPECT_EQ(sample(img, 1, 0, 3), 0.0);
    EXPECT_EQ(sample(img, 2, 0, 3), -0.5);
    ZImage rgb(1, 1, ZImage::RGB, 32);
    EXPECT_ZTHROW_MSG(curve.TransformWithLut(rgb), "Invalid Bitmap");
}

TEST(ExposureWeight, ResetCopyAndAssign)
{
    ExposureWeightCurve curve;
    curve.enabled = true;
    curve.lumaMax = 4.0f;
    curve.reset(16);   // releases the previous table
    EXPECT_EQ(curve.count, 16);
    EXPECT_FALSE(curve.enabled);
    EXPECT_EQ(curve.lumaMax, 1.0f);
    EXPECT_EQ(curve.values[15], 1.0f);
    // The size is checked before the old table is released, so a refused reset leaves the curve
    // usable.
    EXPECT_ZTHROW_MSG(curve.reset(0), "Invalid Parameter");
    EXPECT_EQ(curve.count, 16);

    curve.values[3] = 9.0f;
    curve.light = 0.9f;
    curve.enabled = true;
    ExposureWeightCurve other;
    // The target had 256 entries and must take over the count of 16 together with the values.
    other = curve;
    EXPECT_EQ(other.count, 16);
    EXPECT_TRUE(other.enabled);
    EXPECT_EQ(other.values[3], 9.0f);
    EXPECT_NE(other.values, curve.values);
    EXPECT_EQ(other.light, 0.9f);
    ExposureWeightCurve copy(curve);
    EXPECT_EQ(copy.values[3], 9.0f);
    // Copying from itself must not free the table it is about to read.
    other.copyValues(other);
    EXPECT_EQ(other.values[3], 9.0f);
}

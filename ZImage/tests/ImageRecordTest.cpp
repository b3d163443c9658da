/*
 * Pins down the memory rules of ZImage: how allocate fills the bitmap header, when a buffer is
 * reused, who owns it and what a copy takes along. Most tests build a small image, act on it and
 * then read the public bitmap header or raw bytes directly, so they depend on the exact line
 * layout. The last ones cover operations on existing pixels, namely clearing, resolution, float
 * checks and alpha clamping. Failures are expected as exceptions with fixed texts, some including
 * the location.
 */
#include "ZImage/tests/ImageTestSupport.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using imgtest::sample;

TEST(ImageRecord, AllocationFillsTheHeader)
{
    // Lines are rounded up to 4 bytes: three RGB pixels need 9 and get 12, five 16-bit grey pixels
    // need 10 and get 12, while 7 * 16 = 112 already fits. Grey reports 256 colours although it
    // has no colour map.
    const struct {
        int w, h, layout, bits;
        uint32_t bytesPerLine;
        int bytesPerPixel, components, colorsUsed;
    } cases[] = {
        {3, 2, ZImage::RGB, 8, 12, 3, 3, 0},
        {5, 1, ZImage::Grey, 16, 12, 2, 1, 256},
        {7, 1, ZImage::RGBA, 32, 112, 16, 4, 0},
        {1, 1, 0x100, 8, 4, 4, 4, 0},   // another four-component code
    };
    for (const auto& c : cases) {
        ZImage img(c.w, c.h, c.layout, c.bits);
        ASSERT_FALSE(img.isEmpty());
        const zpic::Bitmap& b = *img.bitmap;
        EXPECT_EQ(img.width(), c.w);
        EXPECT_EQ(img.height(), c.h);
        EXPECT_EQ(img.bitmapType(), c.layout);
        EXPECT_EQ(img.bytesPerLine(), c.bytesPerLine);
        EXPECT_EQ(img.bytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ(img.componentsPerPixel(), c.components);
        EXPECT_EQ(img.bitsPerComponent(), c.bits);
        EXPECT_EQ(b.linePadding, 4);
        EXPECT_EQ(b.transparentIndex, -1);
        EXPECT_EQ(b.colorUsed, c.colorsUsed);
        EXPECT_EQ(b.colorMap, nullptr);
        EXPECT_EQ(b.origin, 0);
        EXPECT_EQ(b.xdpi, 0);
        EXPECT_TRUE(img.owned);
    }
}

TEST(ImageRecord, UnchangedGeometryKeepsTheBuffer)
{
    ZImage img(4, 3, ZImage::RGBA, 8);
    uint8_t* before = img.data();
    std::memset(before, 0x77, img.bytesPerLine() * 3);
    // The last argument asks for zeroing. With false and the same geometry, the buffer and its old
    // bytes stay, so callers must not expect a blank image; with true, the same buffer is cleared
    // in place.
    img.allocate(4, 3, ZImage::RGBA, 8, false);
    EXPECT_EQ(img.data(), before);
    EXPECT_EQ(img.data()[5], 0x77);
    img.allocate(4, 3, ZImage::RGBA, 8, true);
    EXPECT_EQ(img.data(), before);
    for (uint32_t i = 0; i < img.bytesPerLine() * 3; ++i)
        ASSERT_EQ(img.data()[i], 0) << i;
    img.allocate(4, 5, ZImage::RGBA, 8, false);
    EXPECT_EQ(img.height(), 5);
    EXPECT_EQ(img.bytesPerLine(), 16u);
}

TEST(ImageRecord, WrappedBufferKeepsItsStrideAndOutlivesTheImage)
{
    // Two lines of 10 bytes, of which three RGB pixels use 9, leaving one padding byte in each.
    std::vector<uint8_t> outside(2 * 10, 0xAB);
    {
        ZImage img(3, 2, ZImage::RGB, 8, false, outside.data(), 10);
        EXPECT_FALSE(img.owned);
        EXPECT_EQ(img.data(), outside.data());
        EXPECT_EQ(img.bytesPerLine(), 10u);
        // The padding value follows from the given stride: 10 is divisible by 2 but not by 4,
        // whereas the stride of 12 further down gives 4.
        EXPECT_EQ(img.bitmap->linePadding, 2);

        // Reuse applies to a wrapper too: same geometry, no data -> still the outside buffer.
        img.allocate(3, 2, ZImage::RGB, 8, true);
        EXPECT_EQ(img.data(), outside.data());
        EXPECT_FALSE(img.owned);
        EXPECT_EQ(outside[19], 0);   // padding cleared as well

        outside[3] = 9;
        ZImage copy(img);
        EXPECT_TRUE(copy.owned);
        EXPECT_NE(copy.data(), outside.data());
        // The copy owns its memory but keeps the stride of 10 instead of rounding to 12, which is
        // why both buffers can be compared as one block of 20 bytes.
        EXPECT_EQ(copy.bytesPerLine(), 10u);
        EXPECT_EQ(std::memcmp(copy.data(), outside.data(), 20), 0);

        img.release();
        EXPECT_TRUE(img.isEmpty());
        // Releasing a wrapper only lets go of the outside memory and resets the flag, so a later
        // allocation would not be mistaken for a borrowed one.
        EXPECT_TRUE(img.owned);
    }
    EXPECT_EQ(outside[3], 9);   // still ours and intact
    ZImage stride12(3, 2, ZImage::RGB, 8, false, outside.data(), 12 - 2);
    EXPECT_EQ(stride12.bitmap->linePadding, 2);
    std::vector<uint8_t> aligned(24);
    ZImage four(3, 2, ZImage::RGB, 8, false, aligned.data(), 12);
    EXPECT_EQ(four.bitmap->linePadding, 4);
}

TEST(ImageRecord, InvalidRequestsRaiseInvalidParameterAndLeaveTheImageEmpty)
{
    std::vector<uint8_t> buffer(64);
    // Four RGB pixels need 12 bytes, so a stride of 11 would make lines overlap. In the last case
    // the line alone would take about 2^31 * 16 bytes, too much for the 32-bit line size.
    const struct { int w, h, layout, bits; void* data; int stride; } cases[] = {
        {2, 2, 8, 8, nullptr, 0},          // no mask bit
        {2, 2, 0x4000, 8, nullptr, 0},
        {2, 2, ZImage::RGB, 12, nullptr, 0},
        {-1, 2, ZImage::RGB, 8, nullptr, 0},
        {4, 2, ZImage::RGB, 8, buffer.data(), 11},   // stride shorter than a line
        {std::numeric_limits<int>::max(), 1, ZImage::RGBA, 32, nullptr, 0},
    };
    for (const auto& c : cases) {
        // Starting from a valid image shows that a refused request also drops the previous picture
        // instead of keeping it.
        ZImage img(2, 2, ZImage::RGB, 8);
        EXPECT_ZTHROW(img.allocate(c.w, c.h, c.layout, c.bits, false, c.data, c.stride),
                      "Invalid Parameter", "File: \"ZImage\" Line: 256");
        EXPECT_TRUE(img.isEmpty());
    }
}

TEST(ImageRecord, PaletteGetsAZeroedColourMapThatCopiesDeep)
{
    // No clearing is requested here, yet the colour map must come zeroed.
    ZImage img(2, 2, ZImage::Palette, 8);
    ASSERT_NE(img.bitmap->colorMap, nullptr);
    EXPECT_EQ(img.bitmap->colorUsed, 256);
    for (std::size_t i = 0; i < zpic::kColorMapBytes; ++i)
        ASSERT_EQ(img.bitmap->colorMap[i], 0);
    img.bitmap->colorMap[10] = 42;
    ZImage copy(img);
    ASSERT_NE(copy.bitmap->colorMap, img.bitmap->colorMap);
    EXPECT_EQ(copy.bitmap->colorMap[10], 42);
}

TEST(ImageRecord, DeepCopyKeepsNameAndOffsetsAndDropsMetadata)
{
    ZImage img(3, 1, ZImage::Grey, 8, true);
    // Six bytes hold the five letters and the terminating zero. The name and the metadata are
    // handed to the image, and the test does not free them.
    img.bitmap->name = static_cast<char*>(zpic::allocMemory(6));
    std::memcpy(img.bitmap->name, "layer", 6);
    img.bitmap->xOffset = 12;
    img.bitmap->yOffset = -3;
    img.bitmap->metadata = new zpic::BitmapMetadata;
    img.data()[1] = 200;

    ZImage copy;
    copy = img;
    ASSERT_NE(copy.bitmap->name, img.bitmap->name);
    EXPECT_STREQ(copy.bitmap->name, "layer");
    EXPECT_EQ(copy.bitmap->xOffset, 12);
    EXPECT_EQ(copy.bitmap->yOffset, -3);
    EXPECT_EQ(copy.bitmap->metadata, nullptr);
    EXPECT_EQ(copy.data()[1], 200);

    // Releasing the target before reading the source would destroy the pixels here, so copying
    // onto itself has to leave everything alone.
    copy.copyFrom(copy);   // itself: nothing changes
    EXPECT_EQ(copy.data()[1], 200);
    // An empty source is valid and empties the target.
    copy.copyFrom(ZImage());
    EXPECT_TRUE(copy.isEmpty());
}

TEST(ImageRecord, LargeBuffersUseSixtyFourBitSizes)
{
    // 2 GiB and a bit: the size product must not wrap in 32 bits.
    ZImage img;
    try {
        // 16385 * 4 = 65540 bytes per line, times 32768 lines is 2147614720, just above the
        // largest signed 32-bit value of 2147483647.
        img.allocate(16385, 32768, ZImage::RGBA, 8, false);
    } catch (const ZException&) {
        GTEST_SKIP() << "no 2 GiB for the test";
    }
    EXPECT_EQ(img.bytesPerLine(), 65540u);
    // The offset to this line also exceeds 32 signed bits once the column is added, so line() must
    // compute it in a wider type.
    img.line(32767)[65539] = 5;   // the last byte belongs to the buffer
    EXPECT_EQ(img.line(32767)[65539], 5);
}

TEST(ImageRecord, ClearAndSetResolution)
{
    ZImage img(2, 2, ZImage::Grey, 16);
    std::memset(img.data(), 0xFF, 2 * img.bytesPerLine());
    img.clear();
    for (uint32_t i = 0; i < 2 * img.bytesPerLine(); ++i)
        ASSERT_EQ(img.data()[i], 0);
    img.setResolution(70000);   // truncated to 16 bits
    // 70000 - 65536 = 4464 is what remains in both directions.
    EXPECT_EQ(img.bitmap->xdpi, 70000 & 0xFFFF);
    EXPECT_EQ(img.bitmap->ydpi, 70000 & 0xFFFF);
    img.setDpi(300);
    EXPECT_EQ(img.bitmap->xdpi, 300);
    EXPECT_EQ(img.bitmap->ydpi, 300);

    ZImage empty;
    EXPECT_ZTHROW(empty.clear(), "Invalid Bitmap", "File: \"ZImage/ZImage\" Line: 146");
    EXPECT_ZTHROW(empty.setResolution(300), "Invalid Bitmap", "File: \"ZImage\" Line: 457");
    EXPECT_ZTHROW(empty.setDpi(300), "Invalid Bitmap", "File: \"ZImage\" Line: 457");
}

TEST(ImageRecord, CheckFloatSamplesReportsTheFirstFault)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Verdicts are 1 for too large, -1 for negative, 2 for not a number and 0 for valid. The first
    // bad sample decides, so {-1, nan} gives -1. Negative zero passes because it does not compare
    // below zero, and 1e9 is still allowed while 2e9 is not.
    const struct { std::vector<float> samples; int verdict; } cases[] = {
        {{0.5f, 2e9f}, 1}, {{-0.0f}, 0}, {{nan}, 2}, {{-1.0f, nan}, -1},
        {{inf}, 1}, {{-inf}, -1}, {{0.0f, 1.0f, 1e9f}, 0},
    };
    for (const auto& c : cases) {
        ZImage img(int(c.samples.size()), 1, ZImage::Grey, 32);
        std::memcpy(img.data(), c.samples.data(), c.samples.size() * 4);
        EXPECT_EQ(img.checkFloatSamples(), c.verdict);
    }
    // Padding bytes of a wrapped line are never read.
    std::vector<float> wrapped = {0.25f, nan, 0.5f, nan};
    // Each line holds one float in a stride of 8 bytes, so both nan values sit in the padding.
    ZImage img(1, 2, ZImage::Grey, 32, false, wrapped.data(), 8);
    EXPECT_EQ(img.checkFloatSamples(), 0);
}

TEST(ImageRecord, ClampChannelLimitsFloatAlphaOnly)
{
    ZImage img(1, 1, ZImage::RGBA, 32);
    // Only the fourth component is limited, 1.5 to 1 and later -0.25 to 0; the colours 2.0 and
    // -1.0 stay out of range.
    imgtest::fill(img, {2.0, -1.0, 0.5, 1.5});
    img.clampChannel();
    EXPECT_EQ(sample(img, 0, 0, 0), 2.0);
    EXPECT_EQ(sample(img, 0, 0, 1), -1.0);
    EXPECT_EQ(sample(img, 0, 0, 3), 1.0);
    imgtest::setSample(img, 0, 0, 3, -0.25);
    img.clampChannel();
    EXPECT_EQ(sample(img, 0, 0, 3), 0.0);

    // An image without alpha is refused with the same message as an empty one, not silently left
    // unchanged.
    ZImage rgb(1, 1, ZImage::RGB, 32);
    EXPECT_ZTHROW_MSG(rgb.clampChannel(), "Invalid Bitmap");
    ZImage empty;
    EXPECT_ZTHROW_MSG(empty.clampChannel(), "Invalid Bitmap");
}

/*
 * Checks two things: the row functions that expand limited-range luma and chroma are compared with
 * a floating-point reference, and CodecFrame's plane layout is compared with a table of sizes
 * worked out by hand. The frame test initialises each frame twice, first without and then with a
 * caller's buffer, and ends with rejected inputs and the byte order of the code helpers.
 */
#include "ZCodecFrame.h"
#include "ZCodecPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(CodecPixels, TvRangeExpansionIsRoundedAndClamped)
{
    std::vector<uint8_t> source(256 + 7), luma(source.size()), chroma(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    // Every value through the sixteen-sample steps, then an odd length from an unaligned
    // start, whose last values go through the one-sample tail.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const size_t from = size_t(pass);
        codecExpandLumaRow(luma.data() + from, source.data() + from, 256 - pass);
        codecExpandChromaRow(chroma.data() + from, source.data() + from, 256 - pass);
        for (int v = pass; v < 256; ++v) {
            const long y = std::lround((v - 16) * 255.0 / 219.0);
            // The offset from 128 is rounded before 128 is added, and lround takes halves away
            // from zero. For 240 that is 112 * 255 / 224 = 127.5, so 128 + 128 = 256, which the
            // clamp brings to 255; 16 gives 128 - 128 = 0.
            const long c = 128 + std::lround((v - 128) * 255.0 / 224.0);
            EXPECT_EQ(luma[size_t(v)], uint8_t(std::clamp(y, 0L, 255L))) << v;
            EXPECT_EQ(chroma[size_t(v)], uint8_t(std::clamp(c, 0L, 255L))) << v;
        }
    }
    EXPECT_EQ(luma[16], 0);
    EXPECT_EQ(luma[235], 255);
    EXPECT_EQ(chroma[128], 128);
    EXPECT_EQ(chroma[16], 0);
    EXPECT_EQ(chroma[240], 255);
}

TEST(CodecFrame, PlanesFollowEachOtherInOneBlock)
{
    // Sizes are stride times rows: I420 at 5x3 has 15 luma bytes plus two 3x2 chroma planes, 27 in
    // all, while a BGR3 row of 5 pixels takes 15 bytes padded to 16.
    struct Case { const char* code; int w, h; size_t size; int planes; int stride0; };
    const Case cases[] = {
        {"I420", 5, 3, 15 + 2 * 3 * 2, 3, 5},
        {"YV12", 4, 2, 8 + 2 * 2, 3, 4},
        {"UYVY", 5, 2, 12 * 2, 1, 12},
        {"YUY2", 4, 1, 8, 1, 8},
        {"BGRA", 3, 2, 24, 1, 12},
        {"BGR3", 5, 2, 16 * 2, 1, 16},
        {"RGB3", 4, 3, 12 * 3, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The first character goes into the lowest byte.
        const uint32_t code = uint32_t(uint8_t(c.code[0])) | uint32_t(uint8_t(c.code[1])) << 8
                              | uint32_t(uint8_t(c.code[2])) << 16 | uint32_t(uint8_t(c.code[3])) << 24;
        CodecFrame f;
        ASSERT_TRUE(f.init(code, c.w, c.h));
        EXPECT_EQ(codecPixelCodeText(f.fourCC()), c.code);
        EXPECT_EQ(f.byteSize(), c.size);
        EXPECT_EQ(CodecFrame::byteSizeFor(code, c.w, c.h), c.size);
        EXPECT_EQ(f.planeCount(), c.planes);
        EXPECT_EQ(f.stride(0), c.stride0);
        // Running offset of the next plane; ending exactly at the total size rules out gaps and
        // trailing bytes.
        size_t at = 0;
        for (int p = 0; p < f.planeCount(); ++p) {
            EXPECT_EQ(f.plane(p), f.plane(0) + at);
            at += size_t(f.stride(p)) * size_t(f.planeHeight(p));
        }
        EXPECT_EQ(at, c.size);
        std::vector<uint8_t> outside(c.size);
        ASSERT_TRUE(f.init(code, c.w, c.h, outside.data()));
        EXPECT_EQ(f.plane(0), outside.data());
        EXPECT_TRUE(f.usesOutsideMemory());
    }
    CodecFrame f;
    EXPECT_FALSE(f.init(codecPixelCode("NV12"), 4, 4));
    EXPECT_FALSE(f.init(codecPixelCode("I420"), 0, 4));
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(codecPixelCode("RGB3"), 0x33424752u);
    // Here the first character lands in the highest byte, the reverse of codecPixelCode.
    EXPECT_EQ(codecTagCode("sowt"), 0x736F7774u);
}

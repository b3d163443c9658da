// Band-wise alpha-weighted bilinear resize of cached pictures with the combine modes.

#include "ZImage/tests/cached/CachedOpsSupport.h"
#include "KernelContext.h"

#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cachedtest;

namespace {

class CachedResizeOpTest : public CachedOpsFixture
{
};

// One line of opaque pixels whose red channel is 2 x column (green = line).
ZImage ramp(int w, int h, int bits)
{
    ZImage img(w, h, ZImage::RGBA, bits, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            setPx(img, x, y, {2.0 * x, double(y), 7, 255});
    return img;
}

} // namespace

TEST_F(CachedResizeOpTest, EqualSizesCopyCoveredPixelsAndClearTransparentOnes)
{
    for (int bits : {8, 16, 32}) {
        ZImage img = ramp(9, 5, bits);
        setPx(img, 3, 2, {40, 50, 60, 0});
        setPx(img, 4, 2, {40, 50, 60, 3});
        ZImageCached source(img);
        ZImageCached destination(9, 5, ZImage::RGBA, bits);
        source.ResizeBiliOp(destination, ZImageCached::WriteReplace, false, 0.0f, 0.0f);
        const ZImage out = readAll(destination);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 4; ++c) {
                    const bool empty = x == 3 && y == 2;
                    const double expected = empty ? (bits == 32 && c < 3 ? -11.5129f : 0.0) : px(img, x, y, c);
                    ASSERT_FLOAT_EQ(float(px(out, x, y, c)), float(expected))
                        << bits << ": " << x << "," << y << " c" << c;
                }
    }
}

TEST_F(CachedResizeOpTest, WrappedShrinkMixesTheLastAndFirstColumns)
{
    // 100 columns into 50 with offsetX 0.25: column 0 reads -0.5, wrapped to 99.5.
    ZImage img = ramp(100, 2, 32);
    setPx(img, 0, 0, {1000, 0, 7, 1});
    setPx(img, 0, 1, {1000, 1, 7, 1});
    setPx(img, 99, 0, {200, 0, 7, 3});
    setPx(img, 99, 1, {200, 1, 7, 3});
    ZImageCached source(img);
    ZImageCached destination(50, 2, ZImage::RGBA, 32);
    source.ResizeBiliOp(destination, ZImageCached::WriteReplace, true, 0.25f, 0.0f);
    ZImage out = readAll(destination);
    // Alpha 0.5 x 3 + 0.5 x 1; colour weighted by alpha: (1.5 x 200 + 0.5 x 1000) / 2.
    EXPECT_FLOAT_EQ(float(px(out, 0, 0, 3)), 2.0f);
    EXPECT_FLOAT_EQ(float(px(out, 0, 0, 0)), 400.0f);
    // Column 1 reads 1.5: columns 1 and 2 half and half.
    EXPECT_FLOAT_EQ(float(px(out, 1, 0, 0)), 3.0f);

    // Without the wrap column 0 reads position 0 alone, and column 49 (97.5) mixes 97 and 98.
    source.ResizeBiliOp(destination, ZImageCached::WriteReplace, false, 0.25f, 0.0f);
    out = readAll(destination);
    EXPECT_FLOAT_EQ(float(px(out, 0, 0, 0)), 1000.0f);
    EXPECT_FLOAT_EQ(float(px(out, 0, 0, 3)), 1.0f);
    EXPECT_FLOAT_EQ(float(px(out, 49, 0, 0)), 195.0f);
    EXPECT_FLOAT_EQ(float(px(out, 49, 1, 3)), 255.0f);
}

TEST_F(CachedResizeOpTest, CornerAlignedMappingHalvesDoublesAndRepeatsTheEdges)
{
    ZImageCached source(ramp(8, 6, 8));
    // Halving takes source pixel (2x, 2y) alone.
    ZImageCached half(4, 3, ZImage::RGBA, 8);
    source.ResizeBiliOp(half, ZImageCached::WriteReplace, false, 0.0f, 0.0f);
    const ZImage h = readAll(half);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(px(h, x, y, 0), 4 * x);
            EXPECT_EQ(px(h, x, y, 1), 2 * y);
        }
    // Doubling: odd columns blend two columns; the last one blends column 7 with 0 when
    // wrapped and with itself otherwise.
    ZImageCached twice(16, 12, ZImage::RGBA, 8);
    source.ResizeBiliOp(twice, ZImageCached::WriteReplace, false, 0.0f, 0.0f);
    ZImage d = readAll(twice);
    EXPECT_EQ(px(d, 3, 0, 0), 3);   // (2 + 4) / 2
    EXPECT_EQ(px(d, 15, 0, 0), 14);
    EXPECT_EQ(px(d, 0, 11, 1), 5);  // past the last line: the last line repeats
    source.ResizeBiliOp(twice, ZImageCached::WriteReplace, true, 0.0f, 0.0f);
    d = readAll(twice);
    EXPECT_EQ(px(d, 15, 0, 0), 7);  // (14 + 0) / 2

    // A line offset far below the picture repeats the last line too.
    ZImageCached shifted(8, 6, ZImage::RGBA, 8);
    source.ResizeBiliOp(shifted, ZImageCached::WriteReplace, false, 0.0f, -100.0f);
    const ZImage s = readAll(shifted);
    EXPECT_EQ(px(s, 2, 0, 1), 5);
    EXPECT_EQ(px(s, 2, 0, 0), 4);
}

TEST_F(CachedResizeOpTest, SubtractThenAddRestoresTheFinePicture)
{
    // Shrink with replace, residual with subtract (offsets negated and divided by the scale),
    // then add back: every covered colour within one unit.
    ZImage fine(30, 20, ZImage::RGBA, 8, true);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            setPx(fine, x, y, {100 + 3.0 * x, 90 + 2.0 * y, 128 + ((x * y) % 9), x < 3 ? 0.0 : 255.0});
    ZImageCached image(fine);
    ZImageCached small(12, 8, ZImage::RGBA, 8);
    image.ResizeBiliOp(small, ZImageCached::WriteReplace, false, 0.3f, 0.2f);
    small.ResizeBiliOp(image, ZImageCached::WriteSubtract, false, -0.3f / 0.4f, -0.2f / 0.4f);
    const ZImage detail = readAll(image);
    small.ResizeBiliOp(image, ZImageCached::WriteAdd, false, -0.3f / 0.4f, -0.2f / 0.4f);
    const ZImage back = readAll(image);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            if (x < 3) {
                EXPECT_EQ(px(detail, x, y, 0), 127);
                EXPECT_EQ(px(detail, x, y, 3), 0);
                EXPECT_EQ(px(back, x, y, 0), 0);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(px(back, x, y, c) - px(fine, x, y, c)), 1.0) << x << "," << y;
            ASSERT_EQ(px(back, x, y, 3), 255);
        }
}

TEST_F(CachedResizeOpTest, NothingHappensForEmptyDestinationsAndOtherSampleSizes)
{
    ZImageCached source(ramp(4, 4, 8));
    ZImageCached empty(0, 5, ZImage::RGBA, 8);
    source.ResizeBiliOp(empty, ZImageCached::WriteReplace, true, 0.0f, 0.0f);
    EXPECT_EQ(empty.height, 5);

    ZImageCached odd;
    odd.bitsPerComponent = 12;
    ZImageCached destination(ramp(4, 4, 8));
    odd.ResizeBiliOp(destination, ZImageCached::WriteReplace, false, 0.0f, 0.0f);
    EXPECT_EQ(px(readAll(destination), 3, 0, 0), 6);

    ZImageCached grey(4, 4, ZImage::Grey, 8);
    EXPECT_ZTHROW_MSG(source.ResizeBiliOp(grey, 0, false, 0, 0), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(source.ResizeBiliOp(destination, 7, false, 0, 0), "Invalid Parameter");
}

TEST_F(CachedResizeOpTest, FailedLineLockIsReportedOnceAndTheOtherLinesAreWritten)
{
    // The destination (16 MiB) fills the pool alone, so the call writes blocks out; the first
    // new swap file fails with a non-ZException and costs exactly one line. Each thread keeps
    // three blocks locked, so the thread count is held to what the pool can serve.
    setPool(16);
    // The count of lines held at once depends on the thread count: keep it that of a small
    // machine, whatever this one has.
    struct Threads
    {
        int saved = parallelThreads;
        ~Threads() { parallelThreads = saved; }
    } threads;
    parallelThreads = 4;
    ZImageCached source(ramp(1024, 1024, 8));
    ZImageCached destination(2048, 2048, ZImage::RGBA, 8);
    failNextQuery = true;
    EXPECT_ZTHROW(source.ResizeBiliOp(destination, ZImageCached::WriteReplace, false, 0.0f, 0.0f),
                  "disk query failed", "ResizeBiliOp");
    EXPECT_FALSE(failNextQuery.load());
    EXPECT_EQ(lockedBlocks(), 0);

    int unwritten = 0;
    for (int y = 0; y < destination.height; ++y) {
        const uint8_t* line = destination.LockLineConst(y);
        ASSERT_NE(line, nullptr);
        if (line[3] == 0)
            ++unwritten;
        else
            EXPECT_EQ(line[std::size_t(2047) * 4 + 3], 255) << y;
        destination.UnlockLine(y);
    }
    EXPECT_EQ(unwritten, 1);
}

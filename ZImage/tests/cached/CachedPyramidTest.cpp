// 5x5 pyramid reduce and expand of cached pictures and the pixel writers of the combine modes.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include "KernelContext.h"
#include "cached/ZImageCached.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace cachedtest;

namespace {

class CachedPyramidTest : public CachedOpsFixture
{
};

// An opaque (or given-alpha) RGBA picture of one colour.
ZImageCached uniform(int w, int h, int bits, double r, double g, double b, double a)
{
    return ZImageCached(makeImage(w, h, ZImage::RGBA, bits, {r, g, b, a}));
}

// A smooth opaque 8-bit RGBA picture whose details stay far from the detail range's ends, with
// a transparent rectangle.
ZImage smoothPicture(int w, int h, int bits, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    const double unit = bits == 16 ? 257.0 : 1.0;
    ZImage img(w, h, ZImage::RGBA, bits, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool hole = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
            setPx(img, x, y,
                  {(125 + 40 * std::sin(x * 0.05) + noise(random)) * unit,
                   (125 + 40 * std::cos(y * 0.07) + noise(random)) * unit, (125 + noise(random)) * unit,
                   hole ? 0.0 : 255.0 * unit});
        }
    return img;
}

} // namespace

TEST_F(CachedPyramidTest, ReducedSizeIsHalfRoundedUp)
{
    struct Case {
        int w, h, dw, dh;
    };
    for (const Case& c : {Case{7, 6, 4, 3}, Case{1, 1, 1, 1}, Case{5, 0, 3, 0}, Case{16, 9, 8, 5}}) {
        ZImageCached source(c.w, c.h, ZImage::RGBA, 8);
        ZImageCached half(3, 3, ZImage::Grey, 16);
        source.CreateHalf55(half, false, false, false);
        EXPECT_EQ(half.width, c.dw);
        EXPECT_EQ(half.height, c.dh);
        EXPECT_EQ(half.layout, ZImage::RGBA);
        EXPECT_EQ(half.bitsPerComponent, 8);
    }
}

TEST_F(CachedPyramidTest, OpaqueReduceKeepsColourAndLosesCoverageAtUnflaggedBorders)
{
    ZImageCached source = uniform(7, 6, 8, 10, 200, 77, 255);
    ZImageCached half;
    source.CreateHalf55(half, false, false, false);
    const ZImage out = readAll(half);
    // Rows: first line, inner line, last line; columns: first, inner, last.
    const int expected[3][4] = {{120, 175, 175, 120}, {175, 255, 255, 175}, {164, 239, 239, 164}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(px(out, x, y, 3), expected[y][x]) << x << "," << y;
            EXPECT_EQ(px(out, x, y, 0), 10);
            EXPECT_EQ(px(out, x, y, 1), 200);
            EXPECT_EQ(px(out, x, y, 2), 77);
        }

    source.CreateHalf55(half, true, true, true);
    const ZImage joined = readAll(half);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(px(joined, x, y, 3), 255) << x << "," << y;
            EXPECT_EQ(px(joined, x, y, 1), 200);
        }
}

TEST_F(CachedPyramidTest, TransparentSourcesAndLonePixelsTruncateAlpha)
{
    // All transparent, with every flag: nothing but zeros (a pole line without alpha stays).
    {
        ZImageCached source = uniform(9, 7, 8, 50, 60, 70, 0);
        ZImageCached half;
        source.CreateHalf55(half, true, true, true);
        const ZImage out = readAll(half);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(px(out, x, y, c), 0);
    }
    // A lone pixel at (4, 4) of a transparent 9 x 9 picture.
    struct Case {
        int alpha;
        int centreAlpha;
    };
    for (const Case& c : {Case{1, 0}, Case{8, 1}}) {
        ZImage img = makeImage(9, 9, ZImage::RGBA, 8, {0, 0, 0, 0});
        setPx(img, 4, 4, {90, 30, 250, double(c.alpha)});
        ZImageCached source(img);
        ZImageCached half;
        source.CreateHalf55(half, false, false, false);
        const ZImage out = readAll(half);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool reached = x >= 1 && x <= 3 && y >= 1 && y <= 3;
                EXPECT_EQ(px(out, x, y, 0), reached ? 90 : 0) << c.alpha << ": " << x << "," << y;
                EXPECT_EQ(px(out, x, y, 2), reached ? 250 : 0);
                EXPECT_EQ(px(out, x, y, 3), x == 2 && y == 2 ? c.centreAlpha : 0);
            }
    }
}

TEST_F(CachedPyramidTest, GreyReduceRoundsAndNeverLosesANonZeroSum)
{
    ZImage img = makeImage(9, 9, ZImage::Grey, 8, {0});
    setPx(img, 4, 4, {1});
    ZImageCached source(img);
    ZImageCached half;
    source.CreateHalf55(half, false, false, false);
    const ZImage out = readAll(half);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(out, x, y, 0), x >= 1 && x <= 3 && y >= 1 && y <= 3 ? 1 : 0) << x << "," << y;

    // 100 in the centre: 100 x 0.375 x 0.375 = 14.06 rounds to 14, 100 x 0.0625 x 0.375 = 2.34
    // to 2, and a 16-bit sum of 0.39 still stores 1.
    ZImage grey = makeImage(9, 9, ZImage::Grey, 16, {0});
    setPx(grey, 4, 4, {100});
    ZImageCached source16(grey);
    source16.CreateHalf55(half, false, false, false);
    const ZImage out16 = readAll(half);
    EXPECT_EQ(px(out16, 2, 2, 0), 14);
    EXPECT_EQ(px(out16, 1, 2, 0), 2);
    EXPECT_EQ(px(out16, 1, 1, 0), 1);
    EXPECT_EQ(px(out16, 0, 0, 0), 0);
}

TEST_F(CachedPyramidTest, WrapJoinsTheEdgesOfAnEvenWidth)
{
    // Width 6: output column 2 reads source columns 2, 3, 4, 5 and 0 (not 1).
    for (int column = 0; column < 6; ++column) {
        for (bool wraps : {false, true}) {
            ZImage img = makeImage(6, 1, ZImage::Grey, 32, {0});
            setPx(img, column, 0, {16});
            ZImageCached source(img);
            ZImageCached half;
            source.CreateHalf55(half, wraps, false, false);
            const ZImage out = readAll(half);
            const bool read = column >= 2 || (wraps && column == 0);
            EXPECT_EQ(px(out, 2, 0, 0) != 0.0, read) << "column " << column << " wraps " << wraps;
        }
    }
}

TEST_F(CachedPyramidTest, ZenithTapsComeFromHalfATurnAwayAndTheLineGetsOneColour)
{
    // Width 8, height 2: temporary row 0 holds the lone opaque pixel (4, 0) in columns 1..3;
    // output line 0 with the zenith reads rows 1 and 0 at column x + 2 with weights 1/16, 4/16.
    ZImage img = makeImage(8, 2, ZImage::RGBA, 8, {0, 0, 0, 0});
    setPx(img, 4, 0, {200, 100, 40, 255});
    setPx(img, 0, 1, {0, 250, 0, 255});
    ZImageCached source(img);

    ZImageCached plain;
    source.CreateHalf55(plain, false, false, false);
    const ZImage a = readAll(plain);
    EXPECT_EQ(px(a, 0, 0, 3), 23);  // (0, 1) alone: 0.375 x 0.25 x 255
    EXPECT_NE(px(a, 0, 0, 1), px(a, 2, 0, 1));

    ZImageCached pole;
    source.CreateHalf55(pole, false, false, true);
    const ZImage b = readAll(pole);
    // (0, 0): 0.375 x 0.25 x 255 from (0, 1) itself plus 0.0625 x 0.375 x 255 from it across
    // the pole (row 1 at column 2 holds nothing) plus 0.25 x 0.375 x 255 from (4, 0) across it.
    EXPECT_EQ(px(b, 0, 0, 3), int(0.375f * 0.25f * 255 + 0.0625f * 0.0f + 0.25f * 0.375f * 255));
    EXPECT_GT(px(b, 2, 0, 3), px(a, 2, 0, 3));
    for (int x = 1; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(px(b, x, 0, c), px(b, 0, 0, c)) << x;
    // The mean lies between the two colours.
    EXPECT_GT(px(b, 0, 0, 0), 0);
    EXPECT_LT(px(b, 0, 0, 0), 200);
    EXPECT_GT(px(b, 0, 0, 1), 100);
    EXPECT_LT(px(b, 0, 0, 1), 250);
}

TEST_F(CachedPyramidTest, ExpandReplaceOfAnOpaqueLevel)
{
    ZImageCached coarse = uniform(3, 3, 8, 10, 200, 77, 255);
    ZImageCached fine(6, 6, ZImage::RGBA, 8);
    coarse.CreateDouble55(fine, ZImageCached::WriteReplace, false, false, false);
    const ZImage out = readAll(fine);
    // Alpha per position along one axis: 0 first, 4 next to last, 5 last.
    auto axis = [](int v) { return v == 0 || v == 4 ? 0.4375 : v == 5 ? 0.25 : 0.5; };
    const int table[6][6] = {{195, 223, 223, 223, 195, 112}, {223, 255, 255, 255, 223, 128},
                             {223, 255, 255, 255, 223, 128}, {223, 255, 255, 255, 223, 128},
                             {195, 223, 223, 223, 195, 112}, {112, 128, 128, 128, 112, 64}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(px(out, x, y, 3), table[y][x]) << x << "," << y;
            EXPECT_EQ(int(4 * axis(x) * axis(y) * 255 + 0.5), table[y][x]);
            EXPECT_EQ(px(out, x, y, 0), 10);
            EXPECT_EQ(px(out, x, y, 1), 200);
            EXPECT_EQ(px(out, x, y, 2), 77);
        }

    ZImageCached smaller(5, 5, ZImage::RGBA, 8);
    coarse.CreateDouble55(smaller, ZImageCached::WriteReplace, false, false, false);
    const ZImage five = readAll(smaller);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(px(five, x, y, 3), table[y][x]) << x << "," << y;
}

TEST_F(CachedPyramidTest, BandPassLevelAndItsInverse)
{
    // One colour: the detail is the mid value everywhere, and adding back restores it.
    {
        ZImageCached image = uniform(12, 10, 8, 10, 200, 77, 255);
        ZImageCached half;
        image.CreateHalf55(half, false, false, false);
        half.CreateDouble55(image, ZImageCached::WriteSubtract, false, false, false);
        const ZImage detail = readAll(image);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                EXPECT_EQ(px(detail, x, y, 0), 127) << x << "," << y;
                EXPECT_EQ(px(detail, x, y, 2), 127);
                EXPECT_EQ(px(detail, x, y, 3), 255);
            }
        half.CreateDouble55(image, ZImageCached::WriteAdd, false, false, false);
        const ZImage back = readAll(image);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                EXPECT_EQ(px(back, x, y, 0), 10);
                EXPECT_EQ(px(back, x, y, 1), 200);
                EXPECT_EQ(px(back, x, y, 2), 77);
            }
    }
    // A textured picture with a hole, in 8 and 16 bits and with every flag: subtract then add
    // restores every covered colour within one unit; the hole becomes (0, 0, 0, 0).
    for (int bits : {8, 16}) {
        for (bool flags : {false, true}) {
            const ZImage original = smoothPicture(61, 37, bits, 7);
            ZImageCached image(original);
            ZImageCached half;
            image.CreateHalf55(half, flags, flags, flags);
            half.CreateDouble55(image, ZImageCached::WriteSubtract, flags, false, false);
            const ZImage detail = readAll(image);
            half.CreateDouble55(image, ZImageCached::WriteAdd, flags, false, false);
            const ZImage back = readAll(image);
            const double mid = bits == 16 ? 32767 : 127;
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < 61; ++x) {
                    if (px(original, x, y, 3) == 0) {
                        EXPECT_EQ(px(detail, x, y, 0), mid);
                        EXPECT_EQ(px(detail, x, y, 3), 0);
                        EXPECT_EQ(px(back, x, y, 0), 0);
                        EXPECT_EQ(px(back, x, y, 3), 0);
                        continue;
                    }
                    for (int c = 0; c < 3; ++c)
                        ASSERT_LE(std::abs(px(back, x, y, c) - px(original, x, y, c)), 1.0)
                            << bits << " " << flags << ": " << x << "," << y << " c" << c;
                    ASSERT_EQ(px(back, x, y, 3), px(original, x, y, 3));
                }
        }
    }
}

TEST_F(CachedPyramidTest, FloatLevelsStoreTheEmptyValueWhereNothingIs)
{
    ZImage img = makeImage(4, 4, ZImage::RGBA, 32, {0.5, 0.25, 0.125, 1.0});
    for (int y = 0; y < 4; ++y)
        setPx(img, 3, y, {0.9, 0.9, 0.9, 0.0});
    ZImageCached coarse(img);
    ZImageCached fine(8, 8, ZImage::RGBA, 32);
    coarse.CreateDouble55(fine, ZImageCached::WriteReplace, false, false, false);
    const ZImage out = readAll(fine);
    EXPECT_FLOAT_EQ(px(out, 0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(px(out, 2, 2, 3), 1.0f);
    // Column 7 takes only source column 3 (weight 1/4 each way): no alpha.
    EXPECT_FLOAT_EQ(px(out, 7, 3, 0), -11.5129f);
    EXPECT_FLOAT_EQ(px(out, 7, 3, 3), 0.0f);
}

TEST(CachedPixelWriters, CombineModesPerSampleType)
{
    struct Case8 {
        void (*write)(uint8_t*, const float*);
        uint8_t before[4];
        float value[4];
        uint8_t after[4];
    };
    const Case8 cases8[] = {
        {&ZImageCached::writeReplace, {9, 9, 9, 9}, {254.6f, 255.2f, -0.3f, 128.4f}, {255, 255, 0, 128}},
        {&ZImageCached::writeReplace, {9, 9, 9, 9}, {100, 100, 100, 0}, {0, 0, 0, 0}},
        {&ZImageCached::writeAdd, {127, 0, 200, 50}, {10, 10, 100.6f, 1}, {10, 0, 174, 50}},
        {&ZImageCached::writeAdd, {127, 127, 127, 0}, {10, 10, 10, 255}, {0, 0, 0, 0}},
        {&ZImageCached::writeAdd, {127, 127, 127, 9}, {10, 10, 10, 0}, {0, 0, 0, 0}},
        {&ZImageCached::writeSubtract, {10, 250, 0, 7}, {10, 0, 200, 3}, {127, 255, 0, 7}},
        {&ZImageCached::writeSubtract, {10, 250, 0, 0}, {10, 0, 200, 3}, {127, 127, 127, 0}},
    };
    for (const Case8& c : cases8) {
        uint8_t p[4] = {c.before[0], c.before[1], c.before[2], c.before[3]};
        c.write(p, c.value);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p[k], c.after[k]) << "channel " << k << " value " << c.value[k];
    }

    uint16_t d[4] = {32767, 0, 65535, 1000};
    const float v16[4] = {100.4f, 5, 40000, 1};
    ZImageCached::writeSubtract(d, v16);
    EXPECT_EQ(d[0], 32767 - 100 + 32767);
    EXPECT_EQ(d[1], 32762);
    EXPECT_EQ(d[2], 58302);
    EXPECT_EQ(d[3], 1000);
    ZImageCached::writeAdd(d, v16);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], 0);
    const float empty16[4] = {1, 2, 3, 0};
    ZImageCached::writeSubtract(d, empty16);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[3], 0);

    const float faint[4] = {1, 2, 3, 0.0009f};
    const float seen[4] = {1, 2, 3, 0.0011f};
    float f[4] = {5, 5, 5, 1};
    ZImageCached::writeReplace(f, faint);
    EXPECT_FLOAT_EQ(f[0], -11.5129f);
    EXPECT_FLOAT_EQ(f[3], 0.0f);
    ZImageCached::writeReplace(f, seen);
    EXPECT_FLOAT_EQ(f[2], 3.0f);
    EXPECT_FLOAT_EQ(f[3], 0.0011f);
    ZImageCached::writeSubtract(f, seen);
    EXPECT_FLOAT_EQ(f[0], 0.0f);
    EXPECT_FLOAT_EQ(f[3], 0.0011f);
    ZImageCached::writeAdd(f, seen);
    EXPECT_FLOAT_EQ(f[1], 2.0f);
    ZImageCached::writeAdd(f, faint);
    EXPECT_FLOAT_EQ(f[1], -11.5129f);
    ZImageCached::writeSubtract(f, seen);  // destination alpha 0 now
    EXPECT_FLOAT_EQ(f[0], 0.0f);
    EXPECT_FLOAT_EQ(f[3], 0.0f);
}

TEST_F(CachedPyramidTest, ContractViolationsAreRefused)
{
    ZImageCached coarse = uniform(3, 3, 8, 1, 2, 3, 255);
    ZImageCached tooWide(7, 6, ZImage::RGBA, 8);
    ZImageCached otherBits(6, 6, ZImage::RGBA, 16);
    ZImageCached fine(6, 6, ZImage::RGBA, 8);
    EXPECT_ZTHROW_MSG(coarse.CreateDouble55(tooWide, 0, false, false, false), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(coarse.CreateDouble55(otherBits, 0, false, false, false), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(coarse.CreateDouble55(fine, 3, false, false, false), "Invalid Parameter");
    EXPECT_ZTHROW_MSG(coarse.CreateHalf55(coarse, false, false, false), "Invalid Parameter");
}

// ---- pictures larger than the pool ------------------------------------------------------

namespace {

// Reduce, band-pass subtract and add back of one picture; returns the three results.
struct PyramidRun {
    ZImage half;
    ZImage detail;
    ZImage restored;
};

PyramidRun runPyramid(const ZImage& original)
{
    PyramidRun run;
    ZImageCached image(original);
    ZImageCached half;
    image.CreateHalf55(half, true, true, true);
    run.half = readAll(half);
    half.CreateDouble55(image, ZImageCached::WriteSubtract, true, true, true);
    run.detail = readAll(image);
    half.CreateDouble55(image, ZImageCached::WriteAdd, true, true, true);
    run.restored = readAll(image);
    return run;
}

bool sameBytes(const ZImage& a, const ZImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bytesPerLine() != b.bytesPerLine())
        return false;
    return std::memcmp(a.data(), b.data(), std::size_t(a.bytesPerLine()) * a.height()) == 0;
}

} // namespace

TEST_F(CachedPyramidTest, SwappingThroughASmallPoolGivesTheSameBytes)
{
    // 4096 x 2048 RGBA: 32 MiB of source, 64 MiB float temporaries; the small pool holds only
    // the few blocks the threads lock at once plus some slack.
    const int w = 4096, h = 2048;
    ZImage original(w, h, ZImage::RGBA, 8, true);
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = original.line(y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = uint8_t(x ^ y);
            p[1] = uint8_t(random());
            p[2] = uint8_t((x * 3 + y) >> 2);
            p[3] = (x / 97 + y / 53) % 5 == 0 ? 0 : uint8_t(128 + (random() & 127));
        }
    }

    // Four threads whatever the machine, so that the small pool is small everywhere.
    ThreadCountScope threads(4);
    setPool(512);
    const PyramidRun large = runPyramid(original);

    setPool(4 * 4 + 8);
    const qint64 written = blocWriteBytes.load();
    const PyramidRun small = runPyramid(original);
    EXPECT_GT(blocWriteBytes.load(), written) << "the small pool never swapped";

    EXPECT_TRUE(sameBytes(large.half, small.half));
    EXPECT_TRUE(sameBytes(large.detail, small.detail));
    EXPECT_TRUE(sameBytes(large.restored, small.restored));
    EXPECT_EQ(lockedBlocks(), 0);
}

TEST_F(CachedPyramidTest, FailedLineLockGivesOneErrorAndReleasesEveryLock)
{
    // 16 MiB of pool against an 8 MiB picture and a 16 MiB temporary: the expand must write
    // blocks out, and the first new swap file fails with a non-ZException. Each thread keeps up
    // to three blocks locked, so the thread count is held to what the pool can serve.
    setPool(16);
    const int savedThreads = parallelThreads;
    parallelThreads = 4;
    {
        ZImageCached image(smoothPicture(2048, 1024, 8, 3));
        ZImageCached half;
        image.CreateHalf55(half, false, false, false);
        failNextQuery = true;
        EXPECT_ZTHROW(half.CreateDouble55(image, ZImageCached::WriteSubtract, false, false, false),
                      "disk query failed", "CreateDouble55");
        EXPECT_FALSE(failNextQuery.load());
        EXPECT_EQ(lockedBlocks(), 0);

        // The pictures stay usable.
        ZImageCached again;
        image.CreateHalf55(again, false, false, false);
        EXPECT_EQ(again.width, 1024);
    }
    EXPECT_EQ(lockedBlocks(), 0);
    EXPECT_EQ(swapFileCount(), 0);
    parallelThreads = savedThreads;
}

TEST_F(CachedPyramidTest, PicturesWithoutBlocksAreRefusedAtTheCachedPictureLocations)
{
    // A released picture keeps its size but has no lines: every operation that reads it fails
    // with "Invalid Bitmap" located in one of the cached picture's sources.
    ZImageCached released = uniform(8, 8, 8, 1, 2, 3, 255);
    released.Release();
    ZImageCached fine(8, 8, ZImage::RGBA, 8);
    ZImageCached grey(8, 8, ZImage::Grey, 8);
    grey.Release();
    const float one = 1.0f;
    const struct {
        const char* name;
        std::function<void()> call;
        const char* file;
    } cases[] = {
        {"CreateHalf55", [&] { ZImageCached half; released.CreateHalf55(half, false, false, false); }, "ZImageCached"},
        {"CreateDouble55", [&] { released.CreateDouble55(fine, 0, false, false, false); }, "ZImageCached"},
        {"ResizeBiliOp", [&] { released.ResizeBiliOp(fine, 0, false, 0, 0); }, "ZImageCached"},
        {"SymetricConvolution", [&] { SymetricConvolution(grey, &one, 1, 0, 1.0f); }, "ZImageCached"},
        {"BlendTo", [&] { released.BlendTo(&fine, 0, 0); }, "ZImageCached_Copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "accepted";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Bitmap"));
            EXPECT_TRUE(e.location().startsWith(QStringLiteral("File: \"%1\" Line: ").arg(QLatin1String(c.file))))
                << e.location().toStdString();
        }
    }
    EXPECT_EQ(lockedBlocks(), 0);
}

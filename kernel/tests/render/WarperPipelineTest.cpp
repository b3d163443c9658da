#include "kernel/tests/render/WarperTestSupport.h"

#include "ZException.h"
#include "render/ZICKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace warpertest;

namespace {

using WarperTest = WarperFixture;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

// ---- instance selection ------------------------------------------------------------------------

TEST(WarperInstanceTest, ScalesBySourceBitsAndOutputDepth)
{
    const struct { int bits, depth; float k, smax; } ok[] = {
        {8, 8, 1.0f / 255.0f, 255.0f},    {9, 16, 1.0f / 511.0f, 65535.0f}, {12, 32, 1.0f / 4095.0f, 1.0f},
        {16, 8, 1.0f / 65535.0f, 255.0f}, {17, 16, 1.0f, 65535.0f},         {32, 32, 1.0f, 1.0f},
    };
    for (const auto& c : ok) {
        float k = 0.0f, smax = 0.0f;
        ASSERT_TRUE(warperInstanceScales(c.bits, c.depth, k, smax)) << c.bits << " " << c.depth;
        EXPECT_EQ(k, c.k) << c.bits;
        EXPECT_EQ(smax, c.smax) << c.depth;
    }
    // The largest value of every integer source reads as exactly 1.
    for (int b = 8; b <= 16; ++b) {
        float k = 0.0f, smax = 0.0f;
        ASSERT_TRUE(warperInstanceScales(b, 8, k, smax));
        EXPECT_EQ(float((1 << b) - 1) * k, 1.0f) << b;
    }
    const struct { int bits, depth; } none[] = {{1, 8}, {7, 8}, {0, 8}, {33, 8}, {64, 32}, {8, 0}, {8, 12}, {16, 64}};
    for (const auto& c : none) {
        float k = -1.0f, smax = -1.0f;
        EXPECT_FALSE(warperInstanceScales(c.bits, c.depth, k, smax)) << c.bits << " " << c.depth;
        EXPECT_EQ(k, -1.0f);
        EXPECT_EQ(smax, -1.0f);
    }
}

TEST(WarperInstanceTest, DispatchPicksTheSampleTypes)
{
    const struct { int bits, depth, sizes; } cases[] = {
        {8, 8, 11}, {8, 16, 12}, {8, 32, 14}, {12, 8, 21}, {16, 16, 22}, {10, 32, 24}, {24, 8, 41}, {32, 16, 42}, {32, 32, 44},
    };
    for (const auto& c : cases) {
        int sizes = 0;
        const bool ran = withWarperInstance(c.bits, c.depth, [&](auto s, auto t, float, float) {
            sizes = int(10 * sizeof(typename decltype(s)::type) + sizeof(typename decltype(t)::type));
            return true;
        });
        EXPECT_TRUE(ran);
        EXPECT_EQ(sizes, c.sizes) << c.bits << " " << c.depth;
    }
    bool called = false;
    EXPECT_FALSE(withWarperInstance(64, 8, [&](auto, auto, float, float) { return called = true; }));
    EXPECT_FALSE(withWarperInstance(8, 24, [&](auto, auto, float, float) { return called = true; }));
    EXPECT_FALSE(called);
}

// ---- whole warps -------------------------------------------------------------------------------

// A 400 x 300 RGB grid warped without change of geometry keeps every sample under nearest
// and kernel sampling; the piece lies away from the origin and inside a larger buffer.
TEST_F(WarperTest, GridKeepsItsSamples)
{
    const ZImage source = makeSource<uint8_t>(400, 300, 3, [](int x, int y, int c) {
        return uint8_t((x % 20 == 0 || y % 20 == 0) ? 255 : (x * 3 + y * 5 + c * 70) & 255);
    });
    for (int interpolation : {0, 2, 6}) {
        WarperSettings s = pieceSettings<uint8_t, float>(400, 300, interpolation);
        s.x0 = 100;
        s.y0 = 50;
        ZImageCached colour(410, 305, ZImage::RGBA, 32);
        TestWarper<uint8_t, float> warper(source, s, [](double X, double Y, float& sx, float& sy) {
            sx = float(X - 100.0);
            sy = float(Y - 50.0);
            return true;
        });
        ASSERT_TRUE(warper.run({&colour, nullptr, nullptr, 3, 2}));
        const ZImage out = readCached(colour);
        int mismatches = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const float* p = pixel<float>(out, x + 3, y + 2);
                const uint8_t* q = pixel<uint8_t>(source, x, y);
                for (int c = 0; c < 3; ++c)
                    mismatches += p[c] != float(q[c]) * (1.0f / 255.0f);
                mismatches += p[3] != 1.0f;
            }
        EXPECT_EQ(mismatches, 0) << "interpolation " << interpolation;
        // Outside the piece the buffer is not written.
        EXPECT_EQ(pixel<float>(out, 2, 2)[3], 0.0f);
        EXPECT_EQ(pixel<float>(out, 403, 1)[3], 0.0f);
    }
}

TEST_F(WarperTest, RecordedMapReplaysByteForByte)
{
    uint32_t seed = 12345;
    // Power-of-two sizes: the stored fractions multiply back to the very positions.
    const ZImage source = makeSource<uint8_t>(64, 64, 4, [&](int, int, int) {
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    });
    // Rotated and scaled, with a strip the projection does not cover.
    const MapFunction map = [](double X, double Y, float& sx, float& sy) {
        if (X < 5.0)
            return false;
        sx = float(0.8 * X + 0.3 * Y - 4.0);
        sy = float(-0.3 * X + 0.8 * Y + 10.0);
        return true;
    };
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(80, 60, 2);
    s.ordinaryPicture = false;
    s.alphaDiamond = true;
    ZImageCached warpMap(80, 60, ZImage::RGBA, 16);
    s.warpMap = &warpMap;
    const WarpResult recorded = warp<uint8_t, uint8_t>(source, s, map, true, true);
    ASSERT_TRUE(recorded.written);

    const ZImage stored = readCached(warpMap);
    const float* rejected = pixel<float>(stored, 2, 7);
    EXPECT_EQ(rejected[0], -1.0f / 64.0f);
    EXPECT_EQ(rejected[1], -1.0f / 64.0f);
    EXPECT_TRUE(untouched(recorded.colour, 2, 7));

    s.warpMapValid = true;
    const WarpResult replayed = warp<uint8_t, uint8_t>(source, s,
                                                       [](double, double, float&, float&) {
                                                           ADD_FAILURE() << "replay computed a position";
                                                           return false;
                                                       },
                                                       true, true);
    ASSERT_TRUE(replayed.written);
    EXPECT_TRUE(sameBytes(recorded.colour, replayed.colour));
    EXPECT_TRUE(sameBytes(recorded.weight, replayed.weight));
    EXPECT_TRUE(sameBytes(recorded.mask, replayed.mask));
    EXPECT_TRUE(sameBytes(readCached(warpMap), stored));   // replay only reads the map
}

TEST_F(WarperTest, NothingWrittenGivesFalse)
{
    const ZImage source = makeSource<uint8_t>(8, 8, 3, [](int, int, int) { return uint8_t(200); });
    // Height 0: no row runs.
    {
        ZImageCached colour(4, 4, ZImage::RGBA, 8);
        TestWarper<uint8_t, uint8_t> warper(source, pieceSettings<uint8_t, uint8_t>(4, 0, 2));
        EXPECT_FALSE(warper.run({&colour, nullptr, nullptr, 0, 0}));
    }
    // Every pixel outside the picture's view, or outside the projection.
    const MapFunction invisible = [](double, double, float& sx, float& sy) {
        sx = sy = -1.0f;
        return true;
    };
    const MapFunction uncovered = [](double, double, float&, float&) { return false; };
    for (const MapFunction& map : {invisible, uncovered}) {
        const WarpResult r = warp<uint8_t, uint8_t>(source, pieceSettings<uint8_t, uint8_t>(5, 3, 2), map, true, true);
        EXPECT_FALSE(r.written);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_TRUE(untouched(r.colour, x, y));
                EXPECT_TRUE(untouched(r.weight, x, y));
                EXPECT_TRUE(untouched(r.mask, x, y));
            }
    }
}

TEST_F(WarperTest, TwelveBitSourcesReachOne)
{
    const ZImage source = makeSource<uint16_t>(4, 1, 3, [](int x, int, int c) {
        return uint16_t(x == 0 ? 4095 : x == 1 ? 0 : c == 0 ? 8190 : 4095);
    });
    const std::vector<std::pair<float, float>> at = {{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}};
    float k = 0.0f, smax = 0.0f;
    ASSERT_TRUE(warperInstanceScales(12, 32, k, smax));
    WarperSettings s = pieceSettings<uint16_t, float>(3, 1, 0);
    s.sampleScale = k;
    const WarpResult f = replay<uint16_t, float>(source, s, at);
    EXPECT_EQ(pixel<float>(f.colour, 0, 0)[0], 1.0f);
    EXPECT_EQ(pixel<float>(f.colour, 1, 0)[0], 0.0f);
    EXPECT_EQ(pixel<float>(f.colour, 2, 0)[0], 2.0f);   // float output without colour correction keeps it

    // Into 16 bits the levels table takes over: its last entry, never a wrapped value.
    TestLut levels(1024);
    for (int c = 0; c < 3; ++c)
        levels.table[c][1023] = 0.75f;
    WarperSettings s16 = pieceSettings<uint16_t, uint16_t>(3, 1, 0);
    s16.sampleScale = k;
    s16.levels = &levels;
    const WarpResult w = replay<uint16_t, uint16_t>(source, s16, at);
    EXPECT_EQ(pixel<uint16_t>(w.colour, 0, 0)[0], 49151);
    EXPECT_EQ(pixel<uint16_t>(w.colour, 1, 0)[0], 0);
    EXPECT_EQ(pixel<uint16_t>(w.colour, 2, 0)[0], 49151);
    EXPECT_EQ(pixel<uint16_t>(w.colour, 2, 0)[3], 65535);
}

// ---- the nine instances ------------------------------------------------------------------------

template <class Pair>
class WarperInstances : public WarperFixture
{
};

template <class A, class B>
struct SamplePair
{
    using S = A;
    using T = B;
};

using NinePairs = ::testing::Types<SamplePair<uint8_t, uint8_t>, SamplePair<uint8_t, uint16_t>, SamplePair<uint8_t, float>,
                                   SamplePair<uint16_t, uint8_t>, SamplePair<uint16_t, uint16_t>, SamplePair<uint16_t, float>,
                                   SamplePair<float, uint8_t>, SamplePair<float, uint16_t>, SamplePair<float, float>>;
TYPED_TEST_SUITE(WarperInstances, NinePairs);

TYPED_TEST(WarperInstances, FullScaleSamplesGiveFullScaleOutput)
{
    using S = typename TypeParam::S;
    using T = typename TypeParam::T;
    const ZImage source = makeSource<S>(4, 4, 4, [](int, int, int) { return S(maxOf<S>()); });
    // Nearest, bilinear at a fraction, and both positions negative (rejected, untouched).
    for (int interpolation : {0, 1}) {
        const WarpResult r = replay<S, T>(source, pieceSettings<S, T>(0, 0, interpolation),
                                          {{1.0f, 2.0f}, {1.5f, 2.25f}, {-1.0f, -1.0f}});
        EXPECT_TRUE(r.written);
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(pixel<T>(r.colour, x, 0)[c], T(maxOf<T>())) << "interpolation " << interpolation << " c " << c;
        EXPECT_TRUE(untouched(r.colour, 2, 0));
    }
}

TYPED_TEST(WarperInstances, GreySourcesAreGrey)
{
    using S = typename TypeParam::S;
    using T = typename TypeParam::T;
    const S mid = sizeof(S) == 4 ? S(0.5f) : S(maxOf<S>() / 2);
    const ZImage source = makeSource<S>(4, 4, 1, [&](int, int, int) { return mid; });
    for (int interpolation : {0, 2}) {
        const WarpResult r = replay<S, T>(source, pieceSettings<S, T>(0, 0, interpolation), {{1.0f, 1.0f}});
        const T* p = pixel<T>(r.colour, 0, 0);
        EXPECT_GT(p[0], T(0));
        EXPECT_EQ(p[1], p[0]);
        EXPECT_EQ(p[2], p[0]);
        EXPECT_EQ(p[3], T(maxOf<T>()));
    }
}

// ---- float sources into bytes ------------------------------------------------------------------

TEST_F(WarperTest, FloatSamplesIntoBytesTruncateAndClearNaNAlpha)
{
    const float px[3][4] = {{0.999f, 4.0f, -0.2f, 1.0f}, {kNaN, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, kNaN}};
    const ZImage source = makeSource<float>(4, 1, 4, [&](int x, int, int c) { return x < 3 ? px[x][c] : 0.0f; });
    for (bool ordinary : {true, false}) {
        WarperSettings s = pieceSettings<float, uint8_t>(0, 0, 0);
        s.ordinaryPicture = ordinary;
        const WarpResult r = replay<float, uint8_t>(source, s, {{0.5f, 0.5f}, {1.5f, 0.5f}, {2.5f, 0.5f}}, true);
        const uint8_t* a = pixel<uint8_t>(r.colour, 0, 0);
        EXPECT_EQ(a[0], 254);
        EXPECT_EQ(a[1], 255);
        EXPECT_EQ(a[2], 0);
        EXPECT_EQ(a[3], 255);
        EXPECT_EQ(pixel<uint8_t>(r.weight, 0, 0)[0], 255);
        EXPECT_EQ(pixel<uint8_t>(r.colour, 1, 0)[0], 0);   // NaN colour
        EXPECT_EQ(pixel<uint8_t>(r.colour, 1, 0)[1], 127);
        EXPECT_TRUE(allZero(r.colour, 2, 0)) << "NaN alpha clears the pixel";
        EXPECT_EQ(pixel<uint8_t>(r.weight, 2, 0)[0], 0);
        EXPECT_TRUE(r.written);
    }
}

// ---- sampling: borders, fractions, alpha -------------------------------------------------------

TEST_F(WarperTest, BorderTestFloorsForNearestAndTruncatesForKernels)
{
    // Columns hold 0.4, 0.2, 0.2, ...: a bilinear sample at x = -0.5 takes 1.5 x 0.4 - 0.5 x 0.2.
    const ZImage source = makeSource<float>(8, 8, 3, [](int x, int, int) { return x == 0 ? 0.4f : 0.2f; });
    struct Case { int interpolation; float skip; float x; bool written; };
    const Case cases[] = {
        {0, 0.0f, -0.5f, false}, {1, 0.0f, -0.5f, true}, {2, 0.0f, -0.5f, true},
        {0, 0.0f, -1.0f, false}, {1, 0.0f, -1.0f, false},                         // (-1, -1): not seen
        {0, 2.0f, 5.99f, true},  {1, 2.0f, 5.99f, true},                          // W - m - 0.01
        {0, 2.0f, 6.0f, false},  {1, 2.0f, 6.0f, false},                          // W - m
        {0, 2.0f, 1.99f, false}, {1, 2.0f, 1.99f, false}, {1, 2.0f, 2.0f, true},  // below m
        {9, 0.0f, -0.5f, false}, {-2, 0.0f, -0.5f, false}, {9, 0.0f, 0.5f, true}, // unknown types: nearest
    };
    for (const Case& c : cases) {
        WarperSettings s = pieceSettings<float, float>(0, 0, c.interpolation);
        s.skipCameraBorders = c.skip;
        const float y = c.x == -1.0f ? -1.0f : 2.0f;
        const WarpResult r = replay<float, float>(source, s, {{c.x, y}});
        EXPECT_EQ(r.written, c.written) << "interpolation " << c.interpolation << " x " << c.x;
        EXPECT_EQ(untouched(r.colour, 0, 0), !c.written);
        if (c.written && c.x == -0.5f && c.interpolation == 1) {
            EXPECT_FLOAT_EQ(pixel<float>(r.colour, 0, 0)[0], 1.5f * 0.4f - 0.5f * 0.2f);
        }
    }
}

TEST_F(WarperTest, KernelWindowRepeatsEdgesWithoutWrapping)
{
    // A ramp across the picture: bicubic at ix = 0 repeats column 0 on the left, at ix = W - 2
    // repeats column W - 1 on the right, and never reads the opposite edge.
    const ZImage source = makeSource<float>(8, 4, 3, [](int x, int, int) { return float(x); });
    const WarpResult r = replay<float, float>(source, pieceSettings<float, float>(0, 0, 2), {{0.5f, 1.0f}, {6.5f, 1.0f}});
    // Window (0, 0, 1, 2) and (5, 6, 7, 7) with (-0.0625, 0.5625, 0.5625, -0.0625).
    EXPECT_FLOAT_EQ(pixel<float>(r.colour, 0, 0)[0], 0.5625f * 1.0f - 0.0625f * 2.0f);
    EXPECT_FLOAT_EQ(pixel<float>(r.colour, 1, 0)[0], -0.0625f * 5.0f + 0.5625f * 6.0f + 0.5625f * 7.0f - 0.0625f * 7.0f);
}

TEST_F(WarperTest, HardAlphaThreshold)
{
    const ZImage source = makeSource<float>(4, 4, 4, [](int x, int, int c) {
        return c < 3 ? 0.5f : (x < 2 ? 0.99f : 0.995f);
    });
    struct Case { int interpolation; float x; const char* expect; };
    const Case cases[] = {
        {1, 0.0f, "untouched"}, {1, 2.0f, "opaque"},   // kernel: the alpha test rejects
        {0, 0.5f, "cleared"},   {0, 2.5f, "opaque"},   // nearest: the alpha stage clears
    };
    for (const Case& c : cases) {
        WarperSettings s8 = pieceSettings<float, uint8_t>(0, 0, c.interpolation);
        s8.alphaDiamond = true;
        const WarpResult b = replay<float, uint8_t>(source, s8, {{c.x, 1.0f}}, true);
        WarperSettings s16 = pieceSettings<float, uint16_t>(0, 0, c.interpolation);
        const WarpResult w = replay<float, uint16_t>(source, s16, {{c.x, 1.0f}});
        const std::string expect = c.expect;
        if (expect == "untouched") {
            EXPECT_TRUE(untouched(b.colour, 0, 0));
            EXPECT_TRUE(untouched(b.weight, 0, 0));
            EXPECT_TRUE(untouched(w.colour, 0, 0));
        } else if (expect == "cleared") {
            EXPECT_TRUE(allZero(b.colour, 0, 0));
            EXPECT_EQ(pixel<uint8_t>(b.weight, 0, 0)[0], 0);
            EXPECT_TRUE(allZero(w.colour, 0, 0));
        } else {
            EXPECT_EQ(pixel<uint8_t>(b.colour, 0, 0)[3], 255);
            EXPECT_EQ(pixel<uint8_t>(b.colour, 0, 0)[0], 127);
            EXPECT_GT(pixel<uint8_t>(b.weight, 0, 0)[0], 0);
            EXPECT_EQ(pixel<uint16_t>(w.colour, 0, 0)[3], 65535);
            EXPECT_EQ(pixel<uint16_t>(w.colour, 0, 0)[0], 32767);
        }
    }
}

TEST_F(WarperTest, PatchAlphaOvershoot)
{
    // Alpha columns 0, 1, 1, 1: bicubic halfway between columns 1 and 2 overshoots to 1.0625.
    const ZImage source = makeSource<uint8_t>(8, 4, 4, [](int x, int, int c) {
        return uint8_t(c < 3 ? 100 : (x == 0 ? 0 : 255));
    });
    const std::vector<std::pair<float, float>> at = {{1.5f, 1.0f}};

    WarperSettings s8 = pieceSettings<uint8_t, uint8_t>(0, 0, 2);
    s8.ordinaryPicture = false;
    EXPECT_EQ(pixel<uint8_t>(replay<uint8_t, uint8_t>(source, s8, at).colour, 0, 0)[3], 255);
    WarperSettings s16 = pieceSettings<uint8_t, uint16_t>(0, 0, 2);
    s16.ordinaryPicture = false;
    EXPECT_EQ(pixel<uint16_t>(replay<uint8_t, uint16_t>(source, s16, at).colour, 0, 0)[3], 65535);

    // Float output: the colour transform leaves alpha alone, the positive clamp limits it.
    TestLut model(256);
    WarperSettings sf = pieceSettings<uint8_t, float>(0, 0, 2);
    sf.ordinaryPicture = false;
    sf.colourEqualisation = true;
    sf.colourModel = &model;
    EXPECT_FLOAT_EQ(pixel<float>(replay<uint8_t, float>(source, sf, at).colour, 0, 0)[3], 1.0625f);
    sf.colourEqualisation = false;
    EXPECT_EQ(pixel<float>(replay<uint8_t, float>(source, sf, at).colour, 0, 0)[3], 1.0f);

    // A patch pixel of alpha 0.5 under nearest sampling keeps 127; an ordinary one is cleared.
    const ZImage half = makeSource<float>(4, 4, 4, [](int, int, int c) { return c < 3 ? 0.8f : 0.5f; });
    WarperSettings p = pieceSettings<float, uint8_t>(0, 0, 0);
    p.ordinaryPicture = false;
    EXPECT_EQ(pixel<uint8_t>(replay<float, uint8_t>(half, p, {{1.0f, 1.0f}}).colour, 0, 0)[3], 127);
    p.ordinaryPicture = true;
    EXPECT_TRUE(allZero(replay<float, uint8_t>(half, p, {{1.0f, 1.0f}}).colour, 0, 0));
}

// ---- 8-bit RGB bicubic with colour: the whole pipeline against a plain reference ---------------

namespace {

// The documented arithmetic of one output pixel of an 8-bit RGB source into an 8-bit piece with
// bicubic sampling, the gain, the colour model and the (limited) levels, written out plainly:
// window with repeated edges, row sums then the column sum in kernel order, the sample scale,
// the gain, the two look-ups, truncation. False where no pixel is written.
bool referencePixel(const ZImage& source, float sx, float sy, const float* gain, const ZLut& model,
                    const ZLut& levels, uint8_t* out)
{
    const int W = source.width(), H = source.height();
    if (!(sx > -1.0f && sx < float(W) && sy > -1.0f && sy < float(H)))
        return false;
    const int ix = int(sx), iy = int(sy);
    float wx[4], wy[4];
    kernelBicubic(wx, sx - float(ix));
    kernelBicubic(wy, sy - float(iy));
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
        const int yy = std::min(std::max(iy - 1 + j, 0), H - 1);
        float row[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 4; ++i) {
            const int xx = std::min(std::max(ix - 1 + i, 0), W - 1);
            for (int c = 0; c < 3; ++c)
                row[c] = row[c] + wx[i] * float(pixel<uint8_t>(source, xx, yy)[c]);
        }
        for (int c = 0; c < 3; ++c)
            sum[c] = sum[c] + wy[j] * row[c];
    }
    for (int c = 0; c < 3; ++c) {
        float v = (1.0f / 255.0f) * sum[c] * gain[c];
        v = ZLut::lookUp(model.table[c], model.size, model.low[c], model.high[c], v);
        v = ZLut::lookUp(levels.table[c], levels.size, levels.low[c], levels.high[c], v);
        const float x = 255.0f * v;
        out[c] = x > 0.0f ? uint8_t(uint32_t(x)) : uint8_t(0);
    }
    out[3] = 255;
    return true;
}

} // namespace

// Sources whose rows have no padding (the window's last pixel then ends the buffer on the last
// row) and with padding; positions over the whole picture, its edges and past them; a model and
// levels that bend every channel differently, levels beyond 1; with a gain and without.
TEST_F(WarperTest, BicubicRgbWithColourMatchesThePlainArithmetic)
{
    std::mt19937 rng(125);
    TestLut model(256);
    TestLut levels(1024);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            model.table[c][i] = std::pow(float(i) / 255.0f, 0.6f + 0.3f * float(c));
        for (int i = 0; i < 1024; ++i)
            levels.table[c][i] = 1.1f * float(i) / 1023.0f + 0.02f * float(rng() % 3);
    }
    TestLut limited(levels);
    limited.clampTo(0.0f, 1.0f);
    const struct { int w, h; bool withGain; } cases[] = {{16, 12, true}, {13, 9, false}, {40, 3, true}};
    for (const auto& c : cases) {
        const ZImage source = makeSource<uint8_t>(c.w, c.h, 3, [&](int, int, int) { return uint8_t(rng() >> 24); });
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(64, 48, 2);
        s.colourEqualisation = true;
        s.colourModel = &model;
        s.levels = &levels;
        s.colourModelType = c.withGain ? 8 : 0;
        s.cx = c.w / 2.0;
        s.cy = c.h / 2.0;
        const float gain[3] = {c.withGain ? 1.25f : 1.0f, 1.0f, c.withGain ? 0.75f : 1.0f};
        const auto position = [&](double X, double Y, float& sx, float& sy) {
            sx = float((X - 4.0) * (c.w + 3.0) / 56.0 - 1.6 + 0.01 * Y);
            sy = float((Y - 3.0) * (c.h + 3.0) / 42.0 - 1.6 - 0.01 * X);
        };
        const WarpResult r = warp<uint8_t, uint8_t>(
            source, s,
            [&](double X, double Y, float& sx, float& sy) {
                position(X, Y, sx, sy);
                return true;
            },
            false, false, {gain[0], gain[1], gain[2]});
        ASSERT_TRUE(r.written);
        int written = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                float sx, sy;
                position(x, y, sx, sy);
                uint8_t want[4];
                const uint8_t* got = pixel<uint8_t>(r.colour, x, y);
                if (!referencePixel(source, sx, sy, gain, model, limited, want)) {
                    ASSERT_EQ(got[3], kUntouched) << c.w << " at " << x << ", " << y;
                    continue;
                }
                ++written;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(int(got[k]), int(want[k])) << c.w << " at " << x << ", " << y << " channel " << k;
            }
        EXPECT_GT(written, 64 * 48 / 3) << c.w;
    }
}

// Video frames read the model and levels through one composed table per channel: every written
// byte is within 1 of the two look-ups' and nearly all are equal, including for samples past
// either end of the ranges (bicubic overshoot, strong gains) and a first table that does not
// span [0, 1]. Tables that bend too sharply for it keep the look-ups.
TEST_F(WarperTest, TabulatedColourStaysWithinOneOfTheLookUps)
{
    std::mt19937 rng(7);
    TestLut model(256);
    TestLut levels(1024);
    const auto bend = [&](float levelsGamma) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 256; ++i)
                model.table[c][i] = std::pow(float(i) / 255.0f, 1.0f / (1.8f + 0.4f * float(c)));
            for (int i = 0; i < 1024; ++i)
                levels.table[c][i] = 1.1f * std::pow(float(i) / 1023.0f, levelsGamma) - 0.05f;
        }
    };
    bend(1.0f);
    const ZImage source = makeSource<uint8_t>(200, 150, 3, [&](int x, int y, int c) {
        return (x / 7 + y / 5 + c) % 3 == 0 ? uint8_t(rng() >> 24) : uint8_t((x + 2 * y + 40 * c) % 256);
    });
    const auto map = [](double X, double Y, float& sx, float& sy) {
        sx = float(X * 0.37 + Y * 0.05);
        sy = float(Y * 0.41 - X * 0.03 + 3.0);
        return true;
    };
    const struct { bool withModel; float low, high; } cases[] = {{true, 0.0f, 1.0f}, {false, 0.0f, 1.0f}, {false, 0.1f, 0.9f}};
    for (const auto& c : cases) {
        for (int k = 0; k < 3; ++k) {
            levels.low[k] = c.low;
            levels.high[k] = c.high;
        }
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(480, 320, 2);
        s.colourEqualisation = c.withModel;
        s.colourModel = &model;
        s.levels = &levels;
        s.colourModelType = 8;
        s.cx = 100.0;
        s.cy = 75.0;
        const WarpResult exact = warp<uint8_t, uint8_t>(source, s, map, false, false, {1.3f, 1.0f, 0.8f});
        s.tabulatedColour = true;
        {
            TestWarper<uint8_t, uint8_t> w(source, s);
            EXPECT_TRUE((w.colourStage == &WarperPipeline<uint8_t, uint8_t>::colourTabulated));
        }
        const WarpResult table = warp<uint8_t, uint8_t>(source, s, map, false, false, {1.3f, 1.0f, 0.8f});
        int differing = 0, written = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 480; ++x) {
                const uint8_t* a = pixel<uint8_t>(exact.colour, x, y);
                const uint8_t* b = pixel<uint8_t>(table.colour, x, y);
                ASSERT_EQ(a[3], b[3]) << x << ", " << y;
                if (a[3] == kUntouched)
                    continue;
                ++written;
                for (int k = 0; k < 3; ++k) {
                    ASSERT_LE(std::abs(int(a[k]) - int(b[k])), 1) << c.withModel << " at " << x << ", " << y;
                    differing += a[k] != b[k];
                }
            }
        EXPECT_GT(written, 480 * 320 / 2);
        EXPECT_LT(differing, 3 * written / 100) << c.withModel << " " << c.low;
    }
    // Sharply bent levels after a steep model, and a first table without a usable range, keep
    // the look-ups.
    for (int k = 0; k < 3; ++k) {
        levels.low[k] = 0.0f;
        levels.high[k] = 1.0f;
    }
    bend(0.5f);
    WarperSettings s = pieceSettings<uint8_t, uint8_t>(4, 4, 2);
    s.colourEqualisation = true;
    s.colourModel = &model;
    s.levels = &levels;
    s.tabulatedColour = true;
    {
        TestWarper<uint8_t, uint8_t> w(source, s);
        EXPECT_TRUE((w.colourStage == &WarperPipeline<uint8_t, uint8_t>::colourTransformAndLevels));
    }
    bend(1.0f);
    model.high[1] = model.low[1];
    TestWarper<uint8_t, uint8_t> w(source, s);
    EXPECT_TRUE((w.colourStage == &WarperPipeline<uint8_t, uint8_t>::colourTransformAndLevels));
}

// Video frames sample 8-bit RGB pictures in fixed point: against the float kernel, through the
// row loop, the same pixels are written with the same weights and mask preferences, and every
// colour byte is within 1, for noise, hard edges (the largest overshoot) and flat areas, windows
// at the edges and past them, rows padded or not and a picture whose buffer ends with its last
// pixel, and colour stages of slope 1 (the levels' look-ups) to 4 (levels through the composed
// table) or steeper near black (a model of gamma 1/2.2 through the composed table). Every instruction-set variant gives the same bytes, and the
// float kernel gives the same bytes whether the positions come a row at a time or one by one.
TEST_F(WarperTest, FixedPointSamplingStaysWithinOneOfTheFloatKernel)
{
    std::mt19937 rng(1250);
    TestLut steep(1024), gamma(256);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 1024; ++i)
            steep.table[c][i] = 4.0f * float(i) / 1023.0f - 1.5f;
        for (int i = 0; i < 256; ++i)
            gamma.table[c][i] = std::pow(float(i) / 255.0f, 1.0f / 2.2f);
    }
    enum Colour { Identity, Steep, Gamma };
    enum Pattern { Noise, Edges };
    const struct
    {
        const char* name;
        int w, h, stride;   // stride 0: the picture's own (padded to 4 bytes)
        Pattern pattern;
        Colour colour;
    } cases[] = {
        {"noise, padded rows", 61, 47, 0, Noise, Identity},
        {"noise, rows of 3 w, the buffer ends with the picture", 20, 16, 60, Noise, Identity},
        {"edges, wide padding", 23, 17, 79, Edges, Identity},
        {"edges, levels of slope 4", 40, 30, 0, Edges, Steep},
        {"noise, levels of slope 4", 37, 29, 0, Noise, Steep},
        {"noise, gamma model, composed table", 40, 30, 0, Noise, Gamma},
        {"edges, gamma model, composed table", 33, 21, 100, Edges, Gamma},
    };
    int changedBytes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int stride = c.stride ? c.stride : (3 * c.w + 3) / 4 * 4;
        std::vector<uint8_t> buffer(std::size_t(stride) * std::size_t(c.h), 0xEE);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k)
                    buffer[std::size_t(y) * stride + 3 * x + k] =
                        c.pattern == Noise ? uint8_t(rng() >> 24) : ((x / 2 + y / 3 + k) % 2 ? 255 : 0);
        const ZImage source(c.w, c.h, ZImage::RGB, 8, false, buffer.data(), stride);
        const int outW = 3 * c.w + 7, outH = 3 * c.h + 5;
        WarperSettings s = pieceSettings<uint8_t, uint8_t>(outW, outH, 2);
        s.alphaDiamond = true;
        s.keepPoints = {QPointF(c.w / 2.0, c.h / 2.0)};
        if (c.colour == Steep) {
            s.levels = &steep;
            s.tabulatedColour = true;
        }
        if (c.colour == Gamma) {
            s.colourEqualisation = true;
            s.colourModel = &gamma;
            s.tabulatedColour = true;
        }
        // Over the picture and a little past every edge, slightly turned.
        const auto map = [&](double X, double Y, float& sx, float& sy) {
            sx = float(X * (c.w + 3.4) / outW - 1.7 + 0.013 * Y);
            sy = float(Y * (c.h + 3.4) / outH - 1.7 - 0.011 * X);
            return X != 5.0;   // one column the map rejects
        };
        const WarpResult pixelByPixel = warp<uint8_t, uint8_t>(source, s, map, true, true);
        const WarpResult exact = warp<uint8_t, uint8_t>(source, s, map, true, true, {1.0f, 1.0f, 1.0f}, true);
        ASSERT_TRUE(exact.written);
        EXPECT_TRUE(sameBytes(exact.colour, pixelByPixel.colour));
        EXPECT_TRUE(sameBytes(exact.weight, pixelByPixel.weight));
        EXPECT_TRUE(sameBytes(exact.mask, pixelByPixel.mask));
        s.fixedPointSampling = true;
        WarpResult first;
        for (int variant = 0; variant <= 2; ++variant) {
            SCOPED_TRACE(variant);
            s.fixedPointVariant = variant;
            const WarpResult fixed = warp<uint8_t, uint8_t>(source, s, map, true, true, {1.0f, 1.0f, 1.0f}, true);
            EXPECT_TRUE(sameBytes(fixed.weight, exact.weight));
            EXPECT_TRUE(sameBytes(fixed.mask, exact.mask));
            int written = 0, largest = 0;
            for (int y = 0; y < outH; ++y)
                for (int x = 0; x < outW; ++x) {
                    const uint8_t* a = pixel<uint8_t>(exact.colour, x, y);
                    const uint8_t* b = pixel<uint8_t>(fixed.colour, x, y);
                    ASSERT_EQ(a[3], b[3]) << x << ", " << y;
                    if (a[3] == kUntouched)
                        continue;
                    ++written;
                    for (int k = 0; k < 3; ++k) {
                        largest = std::max(largest, std::abs(int(a[k]) - int(b[k])));
                        changedBytes += variant == 0 && a[k] != b[k];
                    }
                }
            EXPECT_LE(largest, 1);
            EXPECT_GT(written, outW * outH / 2);
            if (variant == 0)
                first = fixed;
            else
                EXPECT_TRUE(sameBytes(fixed.colour, first.colour)) << "variants differ";
        }
    }
    EXPECT_GT(changedBytes, 0) << "the fixed-point kernel was used";
}

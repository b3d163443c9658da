/*
 * Checks the pass that fills a destination picture by sending each of its pixels through a
 * remapper to a point of the source, sampling there and storing the result. Most tests build a
 * ZImage, wrap it in a ZImageCached, call remap() and read the destination back for comparison.
 * The pool size and the thread count are shared settings that must be in place before a pass runs.
 * Beyond the pixel values, many tests check that no pool block stays locked, also after an
 * exception.
 */
#include "kernel/tests/render/RemapTestSupport.h"
#include "render/BilinearSampler.h"
#include "render/PixelBlender.h"
#include "render/ZICRemap.h"
#include "render/ZRemaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using remaptest::cachedSample;
using remaptest::filled;
using remaptest::PoolFixture;
using remaptest::readAll;
using remaptest::sample;
using remaptest::setSample;

// A remapper built from a function, with an optional domain.
class FunctionRemaper : public ZRemaper
{
public:
    // f gets the normalised destination position and overwrites it with the source position, both
    // running from 0 to 1 across a picture. The pass may call it from several threads at once, so
    // f must not change shared state.
    explicit FunctionRemaper(std::function<void(double&, double&)> f, QRectF domain = QRectF(0, 0, 1, 1))
        : m_f(std::move(f)), m_domain(domain)
    {
    }
    QRectF domain() const override { return m_domain; }
    void map(double& x, double& y) const override { m_f(x, y); }

private:
    // The lambdas stored here often refer to locals of the test, so the remapper must not outlive
    // them.
    std::function<void(double&, double&)> m_f;
    QRectF m_domain;
};

void remap(ZImageCached& destination, ZImageCached& source, ZRemaper& remaper)
{
    // The pass gets plain pointers, and both pictures stay with the caller. Tests that need to set
    // blend build their own pass.
    ZICRemap pass(&destination, &source, &remaper);
    pass.run();
}

bool sameBytes(const ZImage& a, const ZImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bytesPerPixel() != b.bytesPerPixel())
        return false;
    // Only the bytes of the pixels are compared, not what may follow them in a line. The
    // comparison is bitwise, so for float pictures 0.0 and -0.0 count as different.
    const std::size_t row = std::size_t(a.width()) * a.bytesPerPixel();
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.line(y), b.line(y), row) != 0)
            return false;
    return true;
}

class ZICRemapTest : public PoolFixture
{
};

TEST_F(ZICRemapTest, IdentityReproducesEveryValue)
{
    struct Case
    {
        int width, height, layout, bits;
    };
    // 256 columns of 8-bit values, or 256 x 256 16-bit values, in every channel.
    const Case cases[] = {
        {256, 3, ZImage::Grey, 8},
        {256, 2, ZImage::RGB, 8},
        {256, 2, ZImage::RGBA, 8},
        {256, 256, ZImage::Grey, 16},
        {256, 256, ZImage::RGBA, 16},
    };
    ResizeExtRemaper identity(0, 0, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << "/" << c.bits);
        ZImage picture(c.width, c.height, c.layout, c.bits, true);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < picture.componentsPerPixel(); ++ch) {
                    // In 8 bits every row runs through all 256 values, and in 16 bits the 256 x
                    // 256 pixels run through all 65536. The offsets for row and channel make
                    // mixed-up lines or channels visible: 8-bit x = 0, y = 1, channel 1 holds 48.
                    const int v = c.bits == 8 ? (x + 37 * ch + 11 * y) % 256 : (y * 256 + x + 4099 * ch) % 65536;
                    setSample(picture, x, y, ch, v);
                }
        ZImageCached source(picture);
        ZImageCached destination(c.width, c.height, c.layout, c.bits);
        remap(destination, source, identity);
        // Each value is scaled to a float and back, and must return to the same integer.
        EXPECT_TRUE(sameBytes(readAll(destination), picture));
    }
    EXPECT_EQ(lockedBlocks(), 0);
}

TEST_F(ZICRemapTest, ConvertsLayoutsAndSampleTypes)
{
    struct Case
    {
        const char* name;
        int sourceLayout, sourceBits;
        // The list's values live as long as the table, because the table is brace-initialised in
        // place. A Case copied out of it would not keep them alive.
        std::initializer_list<double> value;
        int destinationLayout, destinationBits;
        std::vector<double> expected;
        bool blend = false;
    };
    // The factors are rounded to float first and then widened, since the expected float samples
    // come from a float factor.
    const double n8 = 1.f / 255.f;
    const double n16 = 1.f / 65535.f;
    // Some of the numbers: red 100 to grey is 0.299 x 100 = 29.9, stored as 30. 8-bit 128 becomes
    // 128 x 257 = 32896 in 16 bits. Blending 200 by alpha 128 gives 200 x 128 / 255 = 100.4,
    // stored as 100, and alpha itself 128 x 128 / 255 = 64.3, stored as 64.
    const Case cases[] = {
        {"RGB to RGBA gets full alpha", ZImage::RGB, 8, {10, 20, 30}, ZImage::RGBA, 8, {10, 20, 30, 255}},
        {"RGB to RGBA, 16-bit", ZImage::RGB, 16, {1000, 2000, 3000}, ZImage::RGBA, 16, {1000, 2000, 3000, 65535}},
        {"RGB to RGBA float", ZImage::RGB, 8, {10, 20, 255}, ZImage::RGBA, 32, {10 * n8, 20 * n8, 1, 1}},
        {"RGBA copies alpha", ZImage::RGBA, 8, {10, 20, 30, 40}, ZImage::RGBA, 8, {10, 20, 30, 40}},
        {"grey to RGBA", ZImage::Grey, 8, {77}, ZImage::RGBA, 8, {77, 77, 77, 255}},
        {"grey to RGBA, 16-bit", ZImage::Grey, 16, {40000}, ZImage::RGBA, 16, {40000, 40000, 40000, 65535}},
        {"grey to RGB", ZImage::Grey, 8, {77}, ZImage::RGB, 8, {77, 77, 77}},
        {"white RGB to grey", ZImage::RGB, 8, {255, 255, 255}, ZImage::Grey, 8, {255}},
        {"white RGBA to grey", ZImage::RGBA, 16, {65535, 65535, 65535, 0}, ZImage::Grey, 8, {255}},
        {"RGB to grey", ZImage::RGB, 8, {100, 0, 0}, ZImage::Grey, 8, {30}},
        {"16-bit to float", ZImage::Grey, 16, {32768}, ZImage::Grey, 32, {32768 * n16}},
        {"8-bit to 16-bit", ZImage::Grey, 8, {128}, ZImage::Grey, 16, {32896}},
        {"float to 8-bit", ZImage::Grey, 32, {0.5}, ZImage::Grey, 8, {128}},
        {"float out of range to 8-bit", ZImage::RGB, 32, {1.7, -0.3, 0.25}, ZImage::RGB, 8, {255, 0, 64}},
        // Blending by the source's alpha (over a destination of zeros), only for RGBA sources.
        {"blend RGBA", ZImage::RGBA, 8, {200, 100, 0, 128}, ZImage::RGBA, 8, {100, 50, 0, 64}, true},
        {"blend RGBA to grey", ZImage::RGBA, 8, {200, 200, 200, 128}, ZImage::Grey, 8, {100}, true},
        {"blend ignored for RGB", ZImage::RGB, 8, {200, 100, 0}, ZImage::RGBA, 8, {200, 100, 0, 255}, true},
        {"blend ignored for grey", ZImage::Grey, 8, {200}, ZImage::RGBA, 8, {200, 200, 200, 255}, true},
    };
    ResizeExtRemaper identity(0, 0, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All source pixels are equal, so interpolation cannot change the value and only the
        // conversion is tested.
        ZImageCached source(filled(5, 4, c.sourceLayout, c.sourceBits, c.value));
        ZImageCached destination(5, 4, c.destinationLayout, c.destinationBits);
        ZICRemap pass(&destination, &source, &identity);
        pass.blend = c.blend;
        pass.run();
        const ZImage out = readAll(destination);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (std::size_t ch = 0; ch < c.expected.size(); ++ch) {
                    if (c.destinationBits == 32)
                        EXPECT_NEAR(sample(out, x, y, int(ch)), c.expected[ch], 1e-6) << x << "," << y;
                    else
                        EXPECT_EQ(sample(out, x, y, int(ch)), c.expected[ch]) << x << "," << y;
                }
    }
}

TEST_F(ZICRemapTest, VisitsOnlyTheDomainClippedToTheDestination)
{
    // A uniform source of 200 marks the visited pixels; the others keep 0.
    ZImageCached source(filled(4, 4, ZImage::Grey, 8, {200}));
    auto identity = [](double&, double&) {};

    ZImageCached narrow(10, 2, ZImage::Grey, 8);
    // The domain runs from 0.25 to 0.75. Over ten columns its edges are 2.5 and 7.5, which become
    // first column 3 and end column 8, so columns 3 to 7 are written.
    FunctionRemaper middle(identity, QRectF(0.25, 0, 0.5, 1));
    remap(narrow, source, middle);
    const ZImage out = readAll(narrow);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(sample(out, x, y, 0), x >= 3 && x <= 7 ? 200 : 0) << x;

    // A domain beyond the unit square covers the destination and nothing more.
    ZImageCached whole(6, 5, ZImage::Grey, 8);
    // The function clamps its result because a point outside the source is skipped and would leave
    // a 0 behind.
    FunctionRemaper beyond([](double& x, double& y) { x = std::min(std::max(x, 0.0), 1.0); y = std::min(std::max(y, 0.0), 1.0); },
                           QRectF(-0.5, -0.25, 2, 1.75));
    remap(whole, source, beyond);
    const ZImage all = readAll(whole);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(sample(all, x, y, 0), 200);
}

TEST_F(ZICRemapTest, SkipsPointsOutsideTheSource)
{
    // Source columns 100, 200.
    ZImage picture(2, 2, ZImage::Grey, 8, true);
    for (int y = 0; y < 2; ++y) {
        setSample(picture, 0, y, 0, 100);
        setSample(picture, 1, y, 0, 200);
    }
    ZImageCached source(picture);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One point for each destination column: the two source edges, which still count as inside,
    // two points a millionth beyond them, and a NaN in either coordinate.
    const double points[6][2] = {{0, 0.5}, {1, 0.5}, {-0.000001, 0.5}, {1.000001, 0.5}, {nan, 0.5}, {0.5, nan}};
    FunctionRemaper edges([&](double& x, double& y) {
        // The six columns stand at x = 0, 0.2, up to 1, so x * 5 rounded gives back the column as
        // an index into the table.
        const int column = int(std::lround(x * 5));
        x = points[column][0];
        y = points[column][1];
    });
    // The 9 is neither a source value nor 0, so an untouched pixel can be told from a written one.
    ZImageCached destination(filled(6, 1, ZImage::Grey, 8, {9}));
    remap(destination, source, edges);
    const ZImage out = readAll(destination);
    const double expected[6] = {100, 200, 9, 9, 9, 9};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(sample(out, x, 0, 0), expected[x]) << x;

    // One pixel wide and high: the pixel stands for the point (0, 0).
    ZImageCached single(1, 1, ZImage::Grey, 8);
    // With a width of 1 there is no width - 1 to divide by, so the position has to be fixed
    // separately.
    ResizeRemaper same;
    remap(single, source, same);
    EXPECT_EQ(cachedSample(single, 0, 0, 0), 100);
}

TEST(ZICRemapRangeTest, PixelRangesAndTiles)
{
    int c0, c1, r0, r1;
    // The end column and end row are excluded, so the unit square over 10 x 7 pixels gives 0 to 10
    // and 0 to 7.
    ZICRemap::pixelRange(QRectF(0, 0, 1, 1), 10, 7, c0, c1, r0, r1);
    EXPECT_EQ((std::vector<int>{c0, c1, r0, r1}), (std::vector<int>{0, 10, 0, 7}));
    ZICRemap::pixelRange(QRectF(0.25, 0, 0.5, 1), 10, 7, c0, c1, r0, r1);
    EXPECT_EQ((std::vector<int>{c0, c1}), (std::vector<int>{3, 8}));
    // A domain that reaches too far is cut to the picture. Its top at 0.5 x 7 = 3.5 gives first
    // row 4.
    ZICRemap::pixelRange(QRectF(-0.3, 0.5, 2, 2), 10, 7, c0, c1, r0, r1);
    EXPECT_EQ((std::vector<int>{c0, c1, r0, r1}), (std::vector<int>{0, 10, 4, 7}));

    // The side is the pool size divided by two source lines: 4194304 / (2 x 20968) is just above
    // 100 and is cut to 100.
    EXPECT_EQ(ZICRemap::tileSide(4194304, 20968), 100);
    EXPECT_EQ(ZICRemap::tileSide(0, 4000), 0);
    // The size must be formed in 64 bits, since 64 << 30 does not fit an int.
    EXPECT_EQ(ZICRemap::tileSide(qint64(64) << 30, 4000), (qint64(64) << 30) / 8000);

    auto sizes = [](const std::vector<ZICRemap::Tile>& tiles) {
        std::vector<std::vector<int>> out;
        for (const ZICRemap::Tile& t : tiles)
            out.push_back({t.left, t.top, t.right - t.left, t.bottom - t.top});
        return out;
    };
    using Sizes = std::vector<std::vector<int>>;
    // Tiles run left to right, then down, and the last ones are trimmed to the range: 50 columns
    // and 20 rows remain here. The test with the failing row relies on this order.
    EXPECT_EQ(sizes(ZICRemap::tiles(0, 250, 0, 120, 100)),
              (Sizes{{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 50, 100},
                     {0, 100, 100, 20}, {100, 100, 100, 20}, {200, 100, 50, 20}}));
    EXPECT_EQ(sizes(ZICRemap::tiles(3, 8, 2, 9, 100)), (Sizes{{3, 2, 5, 7}}));
    // Without a usable side (a pool never sized) the range is one tile.
    EXPECT_EQ(sizes(ZICRemap::tiles(0, 250, 0, 120, 0)), (Sizes{{0, 0, 250, 120}}));
    EXPECT_EQ(sizes(ZICRemap::tiles(0, 3, 0, 500, 0)), (Sizes{{0, 0, 3, 500}}));
    // A range without columns or without rows gives no tile at all.
    EXPECT_TRUE(ZICRemap::tiles(5, 5, 0, 10, 4).empty());
    EXPECT_TRUE(ZICRemap::tiles(0, 10, 6, 6, 4).empty());
}

TEST_F(ZICRemapTest, AFailingRowStopsAfterItsTile)
{
    // 4 MiB over twice a line of 20968 bytes: tiles of 100 x 100.
    setPool(4);
    parallelThreads = 4;
    ZImageCached source(filled(20968, 2, ZImage::Grey, 8, {200}));
    ZImageCached destination(250, 120, ZImage::Grey, 8);
    // Destination row r arrives as y = r / 119, so y * 119 rounded is the row again and only row
    // 50 throws.
    FunctionRemaper failing([](double&, double& y) {
        if (std::lround(y * 119) == 50)
            throw ZException(QStringLiteral("row refused"), QStringLiteral("test remapper"));
    });
    // The exception must reach the caller with its message and location intact, although the rows
    // are spread over four threads.
    EXPECT_ZTHROW(remap(destination, source, failing), "row refused", "test remapper");
    const ZImage out = readAll(destination);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 250; ++x) {
            // The first tile covers columns and rows 0 to 99. Its other rows are finished, even
            // those below row 50, and no later tile is started.
            const bool written = x < 100 && y < 100 && y != 50;
            ASSERT_EQ(sample(out, x, y, 0), written ? 200 : 0) << x << "," << y;
        }
    // The failed row must have given back its lines too.
    EXPECT_EQ(lockedBlocks(), 0);
}

TEST_F(ZICRemapTest, FinishesWithAPoolThatWasNeverSized)
{
    // The pictures are resident; the pass itself sees a pool without memory (tile side 0).
    ZImageCached source(filled(7, 5, ZImage::Grey, 8, {42}));
    ZImageCached destination(9, 6, ZImage::Grey, 8);
    // Touching a line while the sized pool is still in place gives the destination its memory,
    // which the empty pool could not provide.
    destination.LockLine(0);
    destination.UnlockLine(0);
    ZPoolMemManager* sized = ZPoolMemManager::instance();
    ZPoolMemManager empty;
    // The pool instance is shared by the whole program and now points to a local object. It has to
    // be put back before this function ends, on every path.
    ZPoolMemManager::instance(&empty);
    ResizeRemaper same;
    try {
        remap(destination, source, same);
    } catch (...) {
        // Restored before the exception travels on, or later code would be left with a pointer to
        // the destroyed local pool.
        ZPoolMemManager::instance(sized);
        throw;
    }
    ZPoolMemManager::instance(sized);
    const ZImage out = readAll(destination);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(sample(out, x, y, 0), 42);
}

TEST_F(ZICRemapTest, EmptyOrUnsupportedPicturesAreLeftAlone)
{
    ZImageCached source(filled(4, 4, ZImage::Grey, 8, {1}));
    ZImageCached empty(0, 0, ZImage::Grey, 8);
    ResizeRemaper same;
    remap(empty, source, same);
    ZImageCached destination(filled(3, 3, ZImage::Grey, 8, {5}));
    remap(destination, empty, same);
    // Neither an empty destination nor an empty source raises an error, and the destination keeps
    // its 5.
    EXPECT_EQ(cachedSample(destination, 1, 1, 0), 5);

    // Sample sizes other than 8, 16 and 32 bits.
    ZImageCached twelveBits(3, 3, ZImage::Grey, 12);
    // The odd sample size is tried as source and as destination; both passes return without
    // writing or throwing.
    remap(destination, twelveBits, same);
    remap(twelveBits, source, same);
    EXPECT_EQ(cachedSample(destination, 1, 1, 0), 5);

    // A source layout the sampler has no channel count for.
    ZImageCached otherLayout(3, 3, 0x4, 8);
    try {
        remap(destination, otherLayout, same);
        // Unlike an odd sample size, an unusable source layout must throw, so reaching this line
        // is a failure.
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Bitmap"));
        // Only the beginning of the location is compared, so what follows it may change freely.
        EXPECT_TRUE(e.location().startsWith(QStringLiteral("File: \"ZICRemap\"")));
    }
}

// The pass's row kernel against the point sampler, point by point: scattered points (about a
// tenth outside the source, some not a number, some on the last column and line exactly) over
// rows long enough for several runs of taps and an uneven tail, for each sample type and
// channel count, with and without wrapping across the source's sides.
TEST_F(ZICRemapTest, RowKernelAgreesWithThePointSampler)
{
    parallelThreads = 3;
    struct Case
    {
        int layout, bits;
        bool wrap;
    };
    const Case cases[] = {{ZImage::Grey, 8, false},  {ZImage::Grey, 8, true},   {ZImage::Grey, 16, false},
                          {ZImage::Grey, 32, true},  {ZImage::RGB, 16, false},  {ZImage::RGB, 16, true},
                          {ZImage::RGBA, 32, false}, {ZImage::RGBA, 8, true}};
    const int sw = 37, sh = 23, dw = 203, dh = 9;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The point of destination pixel (c, r): a fixed scatter over [-0.05, 1.05].
    auto point = [&](int c, int r, double& s, double& t) {
        // Depends on c and r alone, and unsigned arithmetic wraps in a defined way, so the
        // remapper and the loop that builds the expected picture get identical points.
        const unsigned h = unsigned(c * 2654435761u) ^ unsigned(r * 40503u + 12345u);
        s = -0.05 + 1.1 * double(h % 10007u) / 10006.0;
        t = -0.05 + 1.1 * double((h / 10007u) % 9973u) / 9972.0;
        // Some columns are forced onto exact edges: 5, 34, 63 and so on to the last source column,
        // 7, 38, 69 and so on to the last line. The NaN comes last and so overrides an edge value
        // of s.
        if (c % 29 == 5)
            s = 1.0;
        if (c % 31 == 7)
            t = 1.0;
        if (c % 37 == 11)
            s = nan;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << "/" << c.bits << (c.wrap ? " wrapping" : ""));
        ZImage picture(sw, sh, c.layout, c.bits, true);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                for (int ch = 0; ch < picture.componentsPerPixel(); ++ch) {
                    const int v = (x * 37 + y * 101 + ch * 53) % 251;
                    // v runs from 0 to 250, so float samples stay within 0 to 1 and 16-bit samples
                    // reach at most 250 x 257 = 64250.
                    setSample(picture, x, y, ch, c.bits == 32 ? v / 250.0 : c.bits == 16 ? v * 257 : v);
                }
        ZImageCached source(picture);
        FunctionRemaper scatter([&](double& x, double& y) {
            // The pixel is recovered from its normalised position by rounding, so small errors in
            // x and y do not reach the scattered point.
            point(int(std::lround(x * (dw - 1))), int(std::lround(y * (dh - 1))), x, y);
        });
        scatter.wrap = c.wrap;
        ZImageCached destination(filled(dw, dh, c.layout, c.bits, {0.5, 0.5, 0.5, 0.5}));
        remap(destination, source, scatter);
        const ZImage out = readAll(destination);

        BilinearSampler sampler;
        sampler.image = &source;
        sampler.width = sw;
        sampler.height = sh;
        sampler.channels = picture.componentsPerPixel();
        sampler.norm = c.bits == 8 ? 1.f / 255.f : c.bits == 16 ? 1.f / 65535.f : 1.f;
        sampler.wrap = c.wrap;
        BilinearSampler::Rows rows(source);
        ZImage expected(dw, dh, c.layout, c.bits, true);
        const ZImage before = filled(dw, dh, c.layout, c.bits, {0.5, 0.5, 0.5, 0.5});
        const float scale = c.bits == 8 ? 255.f : c.bits == 16 ? 65535.f : 1.f;
        const float rounding = c.bits == 32 ? 0.f : 0.5f;
        int outside = 0;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                uint8_t* pixel = expected.line(y) + std::size_t(x) * expected.bytesPerPixel();
                // Each expected pixel starts with what the destination held before the pass,
                // because points outside the source must leave it unchanged.
                std::memcpy(pixel, before.line(y) + std::size_t(x) * before.bytesPerPixel(),
                            std::size_t(expected.bytesPerPixel()));
                double s, t;
                point(x, y, s, t);
                // Written as a negation so that NaN is rejected too: every comparison with NaN is
                // false.
                if (!(s >= 0 && s <= 1 && t >= 0 && t <= 1)) {
                    ++outside;
                    continue;
                }
                float buffer[4] = {0.f, 0.f, 0.f, 1.f};
                const int n = picture.componentsPerPixel();
                if (c.bits == 8) {
                    // The channel count is a template argument, so it is chosen here by hand. Only
                    // the combinations in the table are covered: 1 or 4 channels for 8-bit and
                    // float, 1 or 3 for 16-bit. A new case with another combination needs its own
                    // branch.
                    n == 1 ? sampler.sampleFixed<unsigned char, 1>(rows, buffer, s, t)
                           : sampler.sampleFixed<unsigned char, 4>(rows, buffer, s, t);
                    PixelSet<unsigned char>(n, scale, rounding).write(pixel, buffer);
                } else if (c.bits == 16) {
                    n == 1 ? sampler.sampleFixed<unsigned short, 1>(rows, buffer, s, t)
                           : sampler.sampleFixed<unsigned short, 3>(rows, buffer, s, t);
                    PixelSet<unsigned short>(n, scale, rounding).write(pixel, buffer);
                } else {
                    n == 1 ? sampler.sampleFixed<float, 1>(rows, buffer, s, t)
                           : sampler.sampleFixed<float, 4>(rows, buffer, s, t);
                    PixelSet<float>(n, scale, rounding).write(pixel, buffer);
                }
            }
        rows.release();
        // Of 1827 pixels more than 91 and fewer than 609 must be skipped, so that both the
        // skipping and the sampling are really exercised.
        EXPECT_GT(outside, dw * dh / 20);
        EXPECT_LT(outside, dw * dh / 3);
        // Equality is bitwise for floats as well, so the row kernel must round in the same way as
        // the point sampler.
        EXPECT_TRUE(sameBytes(out, expected));
    }
    EXPECT_EQ(lockedBlocks(), 0);
}

// A rectilinear view of a 4000 x 4000 equirectangular picture gives the same bytes whether the
// pool holds everything or forces tiles and swapping.
TEST_F(ZICRemapTest, SmallPoolMatchesLargePool)
{
    parallelThreads = 8;
    const int sw = 4000, sh = 4000;
    std::vector<uint8_t> band(std::size_t(sw) * 100);
    auto run = [&](int poolMB) {
        // The pool is sized before the pictures of this run exist, and the inner scope destroys
        // them before the next run sizes it again.
        setPool(poolMB);
        ZImage result;
        {
            ZImageCached source(sw, sh, ZImage::Grey, 8);
            for (int y0 = 0; y0 < sh; y0 += 100) {
                for (int y = 0; y < 100; ++y)
                    for (int x = 0; x < sw; ++x)
                        band[std::size_t(y) * sw + x] = uint8_t((x * 7 + (y0 + y) * 13) ^ (x >> 4) ^ ((y0 + y) >> 3));
                // The source is written in 40 bands of 100 lines, so the test needs no second full
                // copy of the picture.
                source.WriteBuffer(band.data(), sw, 100, 1, 0, y0);
            }
            ZImageCached destination(2000, 1500, ZImage::Grey, 8);
            PlanFromEquiRemaper view(30, 10, 90, 70);
            remap(destination, source, view);
            result = readAll(destination);
        }
        return result;
    };
    // The source takes 16000000 bytes and a pool of 14 MiB has 14680064, so the picture alone does
    // not fit. The tile side is 14680064 / 8000 = 1835, less than the 2000 destination columns.
    const ZImage small = run(14);
    EXPECT_GT(2000, ZICRemap::tileSide(qint64(14) << 20, 4000));
    // 128 MiB holds the source and the 3000000 bytes of the destination together.
    const ZImage large = run(128);
    EXPECT_TRUE(sameBytes(small, large));
    // The view reaches across the whole destination.
    EXPECT_NE(sample(large, 0, 0, 0) + sample(large, 1999, 1499, 0), 0);
}

// On several threads the rows of a batch are cut into pieces of columns, which must give the
// bytes of whole rows on one thread, across the wrap seam of the source as well.
TEST_F(ZICRemapTest, ThreadCountDoesNotChangeTheBytes)
{
    const int sw = 2400, sh = 1200;
    ZImage picture(sw, sh, ZImage::RGB, 16, true);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            for (int ch = 0; ch < 3; ++ch)
                setSample(picture, x, y, ch, ((x * 131 + y * 71 + ch * 977) ^ (x >> 3)) & 0xffff);
    ZImageCached source(picture);
    auto run = [&](int threads) {
        parallelThreads = threads;
        // Each run starts from a new destination with the same fill, so pixels the pass leaves
        // alone cannot cause a difference.
        ZImageCached destination(filled(1500, 120, ZImage::RGB, 16, {0.25, 0.5, 0.75, 1.0}));
        PlanFromEquiRemaper view(175, 20, 100, 10); // straddles the seam
        remap(destination, source, view);
        return readAll(destination);
    };
    const ZImage one = run(1);
    const ZImage many = run(7);
    EXPECT_TRUE(sameBytes(one, many));
    EXPECT_EQ(lockedBlocks(), 0);
}

} // namespace

namespace {

// A very wide grey picture through an 8 MiB pool on many threads: each thread holds a
// destination line and two source lines, so the pass takes no more threads than the pool's
// blocks can serve and renders instead of failing with "No more block freeable".
TEST_F(ZICRemapTest, WidePictureThroughASmallPoolRenders)
{
    // A destination line takes 256 KiB and all 120 lines take 30 MiB, so the 8 MiB pool has to
    // swap while the threads hold their lines.
    setPool(8);
    parallelThreads = 16;
    const int w = 262144, h = 120, sw = 4096;
    ZImageCached source(sw, h, ZImage::Grey, 8);
    std::vector<uint8_t> lines(std::size_t(sw) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < sw; ++x)
            lines[std::size_t(y) * sw + x] = uint8_t(x * 3 + y * 5);
    source.WriteBuffer(lines.data(), sw, h, 1, 0, 0);
    ZImageCached destination(w, h, ZImage::Grey, 8);
    // Destination column x reads source column x mod 4096.
    FunctionRemaper tiled([w, sw](double& x, double&) {
        // The rounding recovers the destination column. Column 5000 gives 5000 - 4096 = 904 and x
        // = 904 / 4095, which lands on a source column, so no neighbour is mixed in.
        const double c = std::round(x * (w - 1));
        x = std::fmod(c, double(sw)) / (sw - 1);
    });
    remap(destination, source, tiled);
    EXPECT_EQ(lockedBlocks(), 0);
    for (int y : {0, 61, h - 1}) {
        ZImage row;
        // Single rows are read back, so the check does not need the whole picture in memory.
        destination.ReadRect(0, y, w, 1, row);
        // The step is 3 more than the source width, so each check reads another source column: x =
        // 4099 reads column 3, x = 8198 column 6. The cast wraps at 256 just as it did when the
        // source was filled.
        for (int x = 0; x < w; x += 4099)
            ASSERT_EQ(sample(row, x, 0, 0), uint8_t((x % sw) * 3 + y * 5)) << x << "," << y;
    }
}

} // namespace

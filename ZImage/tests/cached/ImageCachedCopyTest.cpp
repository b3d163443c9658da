// Bilinear resize, whole copies and converting crop copies between cached pictures.

#include "cached/ZImageCached.h"

#include "KernelContext.h"
#include "ZException.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the operations that carry pixels from one cached picture to another: resizing, whole
// copies, handing over the table of blocks, and crop copies that change the format. A typical test
// loads a source with fill, runs one operation and reads the result with samples; both go line by
// line because lines of different blocks need not be adjacent in memory. SetUp replaces the global
// thread counts, the pool and the temporary roots, and TearDown restores the thread counts and the
// roots. Copying threads pin blocks while they work, so thread count and pool size have to fit
// each other.
class CachedCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pool is built for 8 threads; more threads could exhaust it on their own.
        savedThreads = parallelThreads;
        savedCoreThreads = coreThreads;
        parallelThreads = 8;
        coreThreads = 8;
        ZPoolMemManager::instance()->create(16, 8, 1);
        ASSERT_TRUE(temp.isValid());
        savedRoots = ZTempFolderManager::instance()->roots();
        ZTempFolderManager::instance()->setRoots({temp.path()});
    }
    void TearDown() override
    {
        // These settings are global, so leaving them changed would affect tests that run later in
        // the same process.
        ZTempFolderManager::instance()->setRoots(savedRoots);
        parallelThreads = savedThreads;
        coreThreads = savedCoreThreads;
    }

    // A picture whose pixel (x, y) holds the samples given row by row.
    template <typename T>
    static void fill(ZImageCached& image, const std::vector<T>& samples)
    {
        // Counts samples, not bytes; the byte length of a line comes from sizeof(T) below. T
        // therefore has to match the sample width of the picture, which nothing here checks.
        const int perLine = image.width * image.componentsPerPixel;
        // A fatal assertion leaves only this function, not the calling test, and it stops the copy
        // from reading past the end of the vector.
        ASSERT_EQ(int(samples.size()), perLine * image.height);
        for (int y = 0; y < image.height; ++y) {
            uint8_t* p = image.LockLine(y, true);
            std::memcpy(p, samples.data() + std::size_t(y) * perLine, perLine * sizeof(T));
            image.UnlockLine(y);
        }
    }

    template <typename T>
    static std::vector<T> samples(ZImageCached& image)
    {
        const int perLine = image.width * image.componentsPerPixel;
        // The result is packed without line padding, so it compares directly with the vector given
        // to fill.
        std::vector<T> out(std::size_t(perLine) * image.height);
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* p = image.LockLineConst(y);
            std::memcpy(out.data() + std::size_t(y) * perLine, p, perLine * sizeof(T));
            image.UnlockLine(y);
        }
        return out;
    }

    QTemporaryDir temp;
    QStringList savedRoots;
    int savedThreads = 0;
    int savedCoreThreads = 0;
};

// ---- bilinear resize ----------------------------------------------------------------------

struct FloatResizeCase {
    const char* name;
    std::vector<float> source;   // one line of grey samples
    int destinationWidth;
    // Selects what happens beyond the left and right edge: true continues at the opposite side,
    // false repeats the edge pixel.
    bool wraps;
    // With equal widths, column x reads source position x - offsetX. An offset of 0.5 puts column
    // 1 at 0.5, halfway between samples 0 and 1.
    float offsetX;
    std::vector<float> expected;
};

TEST_F(CachedCopyTest, ResizeFloatLineCases)
{
    const float a = 0.1f, b = 0.3f, c = 0.7f, d = 0.9f;
    // Without an offset, column x reads x * source width / destination width. Doubling {a, b}
    // reads 0, 0.5, 1 and 1.5, where the last has no right neighbour and repeats b; halving four
    // samples reads 0 and 2, giving {a, c}. An offset of 8 over 4 columns is two full turns, so
    // wrapping brings back the original line.
    const std::vector<FloatResizeCase> cases = {
        {"identity", {a, b, c, d}, 4, false, 0.0f, {a, b, c, d}},
        {"half pixel, column 0 clamps", {a, b, c, d}, 4, false, 0.5f,
         {a, 0.5f * a + 0.5f * b, 0.5f * b + 0.5f * c, 0.5f * c + 0.5f * d}},
        {"half pixel, column 0 wraps", {a, b, c, d}, 4, true, 0.5f,
         {0.5f * d + 0.5f * a, 0.5f * a + 0.5f * b, 0.5f * b + 0.5f * c, 0.5f * c + 0.5f * d}},
        {"past the right edge repeats", {a, b, c, d}, 4, false, -0.5f,
         {0.5f * a + 0.5f * b, 0.5f * b + 0.5f * c, 0.5f * c + 0.5f * d, d}},
        {"past the right edge wraps", {a, b, c, d}, 4, true, -0.5f,
         {0.5f * a + 0.5f * b, 0.5f * b + 0.5f * c, 0.5f * c + 0.5f * d, 0.5f * d + 0.5f * a}},
        {"doubling", {a, b}, 4, false, 0.0f, {a, 0.5f * a + 0.5f * b, b, b}},
        {"halving", {a, b, c, d}, 2, false, 0.0f, {a, c}},
        {"far offset wraps into the picture", {a, b, c, d}, 4, true, 8.0f, {a, b, c, d}},
    };
    for (const FloatResizeCase& t : cases) {
        SCOPED_TRACE(t.name);
        ZImageCached source(int(t.source.size()), 1, ZImage::Grey, 32);
        fill(source, t.source);
        ZImageCached destination(t.destinationWidth, 1, ZImage::Grey, 32);
        source.ResizeBili(destination, t.wraps, t.offsetX, 0.0f);
        const std::vector<float> got = samples<float>(destination);
        // Fatal, because the loop below indexes the expected values with the size of the result.
        ASSERT_EQ(got.size(), t.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], t.expected[i]) << "column " << i;
    }
}

TEST_F(CachedCopyTest, ResizeSameSizeIsIdentityForEveryType)
{
    // Values run from 0 to 14 * 17 = 238, so none wraps around in 8 bits.
    ZImageCached grey(5, 3, ZImage::Grey, 8);
    std::vector<uint8_t> g(15);
    for (int i = 0; i < 15; ++i)
        g[i] = uint8_t(i * 17);
    fill(grey, g);
    ZImageCached greyOut(5, 3, ZImage::Grey, 8);
    grey.ResizeBili(greyOut, false, 0.0f, 0.0f);
    EXPECT_EQ(samples<uint8_t>(greyOut), g);

    // The largest sample is 35 * 1811 = 63385, which still fits in 16 bits.
    ZImageCached rgb(3, 4, ZImage::RGB, 16);
    std::vector<uint16_t> r(36);
    for (int i = 0; i < 36; ++i)
        r[i] = uint16_t(i * 1811);
    fill(rgb, r);
    ZImageCached rgbOut(3, 4, ZImage::RGB, 16);
    // Wrapping is on, but at offset 0 the last column gives no weight to its wrapped neighbour, so
    // the picture still comes back unchanged.
    rgb.ResizeBili(rgbOut, true, 0.0f, 0.0f);
    EXPECT_EQ(samples<uint16_t>(rgbOut), r);

    ZImageCached rgba(2, 2, ZImage::RGBA, 8);
    // Each alpha is 255 because the resize divides colour by alpha; a partly transparent pixel
    // would not come back unchanged.
    const std::vector<uint8_t> opaque = {1, 2, 3, 255, 40, 50, 60, 255, 7, 8, 9, 255, 200, 100, 0, 255};
    fill(rgba, opaque);
    ZImageCached rgbaOut(2, 2, ZImage::RGBA, 8);
    rgba.ResizeBili(rgbaOut, false, 0.0f, 0.0f);
    EXPECT_EQ(samples<uint8_t>(rgbaOut), opaque);
}

TEST_F(CachedCopyTest, ResizeRenormalisesAlphaRoundsAndSaturates)
{
    // Opaque colour next to a transparent black pixel, doubled horizontally.
    ZImageCached edge(2, 1, ZImage::RGBA, 8);
    fill(edge, std::vector<uint8_t>{200, 100, 50, 255, 0, 0, 0, 0});
    ZImageCached wide(4, 1, ZImage::RGBA, 8);
    // Column 1 is a half and half mix, (100, 50, 25) with alpha 127.5. Dividing by the alpha
    // fraction 0.5 gives 200, 100, 50 and full alpha, so the transparent black does not darken the
    // edge. Columns 2 and 3 read only the transparent pixel and stay zero.
    edge.ResizeBili(wide, false, 0.0f, 0.0f);
    EXPECT_EQ(samples<uint8_t>(wide),
              (std::vector<uint8_t>{200, 100, 50, 255, 200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0}));

    // 254 and 255 mixed 0.4 : 0.6 gives 254.6 -> 255; 0.6 : 0.4 gives 254.4 -> 254.
    ZImageCached pair(2, 1, ZImage::Grey, 8);
    fill(pair, std::vector<uint8_t>{254, 255});
    ZImageCached one(2, 1, ZImage::Grey, 8);
    pair.ResizeBili(one, false, -0.6f, 0.0f);
    // Only column 0 is checked: column 1 reads past the right edge and is clamped.
    EXPECT_EQ(samples<uint8_t>(one)[0], 255);
    pair.ResizeBili(one, false, -0.4f, 0.0f);
    EXPECT_EQ(samples<uint8_t>(one)[0], 254);

    // A colour above its alpha cannot be renormalised into range: it saturates.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        ZImageCached over(1, 1, ZImage::RGBA, bits);
        ZImageCached out(1, 1, ZImage::RGBA, bits);
        if (bits == 8) {
            fill(over, std::vector<uint8_t>{200, 10, 0, 100});
            over.ResizeBili(out, false, 0.0f, 0.0f);
            // 200 / k is 510 and saturates at 255. 10 / k is about 25.5, right on a rounding step,
            // so the expected value repeats the float calculation instead of using a literal.
            // Alpha is divided by itself and comes out as 255.
            const float k = 100.0f / 255.0f;
            EXPECT_EQ(samples<uint8_t>(out), (std::vector<uint8_t>{255, uint8_t(10.0f / k + 0.5f), 0, 255}));
        } else {
            fill(over, std::vector<uint16_t>{60000, 1000, 0, 30000});
            over.ResizeBili(out, false, 0.0f, 0.0f);
            // The same case in 16 bits: 60000 / k is 131070, twice the maximum, and 1000 / k is
            // about 2184.5, again on a rounding step.
            const float k = 30000.0f / 65535.0f;
            EXPECT_EQ(samples<uint16_t>(out), (std::vector<uint16_t>{65535, uint16_t(1000.0f / k + 0.5f), 0, 65535}));
        }
    }
}

TEST_F(CachedCopyTest, ResizeVerticalClampsAndLargePicturesCrossBlocks)
{
    ZImageCached column(1, 2, ZImage::Grey, 32);
    fill(column, std::vector<float>{0.2f, 0.6f});
    ZImageCached tall(1, 4, ZImage::Grey, 32);
    // The four rows read source rows 0, 0.5, 1 and 1.5. The second is the mean of 0.2 and 0.6, and
    // the last repeats the bottom row.
    column.ResizeBili(tall, false, 0.0f, 0.0f);
    const std::vector<float> got = samples<float>(tall);
    EXPECT_FLOAT_EQ(got[0], 0.2f);
    EXPECT_FLOAT_EQ(got[1], 0.4f);
    EXPECT_FLOAT_EQ(got[2], 0.6f);
    EXPECT_FLOAT_EQ(got[3], 0.6f);

    // Halving a picture of many blocks reads two lines per output line.
    ZImageCached big(2000, 1200, ZImage::RGB, 8);   // 6000-byte lines, 174 per block
    for (int y = 0; y < big.height; ++y) {
        uint8_t* p = big.LockLine(y, true);
        // A line holds one value throughout, so the result shows which source line was read, up to
        // multiples of 256.
        std::memset(p, y & 0xff, 6000);
        big.UnlockLine(y);
    }
    ZImageCached half(1000, 600, ZImage::RGB, 8);
    big.ResizeBili(half, false, 0.0f, 0.0f);
    for (int y : {0, 173, 599}) {
        const uint8_t* p = half.LockLineConst(y);
        EXPECT_EQ(p[0], (2 * y) & 0xff) << y;
        EXPECT_EQ(p[2999], (2 * y) & 0xff) << y;
        half.UnlockLine(y);
    }
}

TEST_F(CachedCopyTest, ResizeRefusesMismatchedDestinationAndIgnoresOddSampleTypes)
{
    ZImageCached source(4, 4, ZImage::RGBA, 8);
    ZImageCached greyDestination(2, 2, ZImage::Grey, 8);
    EXPECT_THROW(source.ResizeBili(greyDestination, false, 0, 0), ZException);
    ZImageCached floatDestination(2, 2, ZImage::RGBA, 32);
    EXPECT_THROW(source.ResizeBili(floatDestination, false, 0, 0), ZException);
    // A picture may not be its own destination, even though size and type match.
    EXPECT_THROW(source.ResizeBili(source, false, 0, 0), ZException);

    ZImageCached odd(2, 2, ZImage::Grey, 8);
    // Only the field changes; the blocks were allocated for 8 bits. The value also differs from
    // the destination's 8, yet this call has to return quietly where the mismatches above throw.
    odd.bitsPerComponent = 12;
    ZImageCached untouched(2, 2, ZImage::Grey, 8);
    EXPECT_NO_THROW(odd.ResizeBili(untouched, false, 0, 0));
}

// ---- whole copies -------------------------------------------------------------------------

TEST_F(CachedCopyTest, CopyPlacesDoublesAndEmpties)
{
    ZImageCached source(3, 2, ZImage::Grey, 8);
    fill(source, std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'});

    ZImageCached same(source);
    EXPECT_EQ(same.width, 3);
    EXPECT_EQ(samples<uint8_t>(same), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));

    // The arguments are columns added on the left, lines added on top, and the column to double,
    // with -1 for none. The size grows to 3 + 2 by 2 + 1, and the added cells are zero.
    ZImageCached shifted(source, 2, 1, -1);
    EXPECT_EQ(shifted.width, 5);
    EXPECT_EQ(shifted.height, 3);
    EXPECT_EQ(samples<uint8_t>(shifted),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 'd', 'e', 'f'}));

    const struct {
        int column;
        std::vector<uint8_t> expected;
    } doubling[] = {
        {0, {'a', 'a', 'b', 'c', 'd', 'd', 'e', 'f'}},
        {1, {'a', 'b', 'b', 'c', 'd', 'e', 'e', 'f'}},
        {2, {'a', 'b', 'c', 'c', 'd', 'e', 'f', 'f'}},
    };
    for (const auto& t : doubling) {
        // The chosen column appears twice in each line and the picture grows by one column, from 3
        // to 4.
        ZImageCached doubled(source, 0, 0, t.column);
        EXPECT_EQ(doubled.width, 4);
        EXPECT_EQ(samples<uint8_t>(doubled), t.expected) << "column " << t.column;
    }
    // The last column of a 3 pixel line is 2, so 3 is refused.
    EXPECT_THROW(ZImageCached(source, 0, 0, 3), ZException);

    // Starts with another size, layout and depth, so the assignment has to replace all of them
    // along with the pixels.
    ZImageCached assigned(7, 7, ZImage::RGB, 16);
    assigned = source;
    EXPECT_EQ(assigned.layout, ZImage::Grey);
    EXPECT_EQ(samples<uint8_t>(assigned), samples<uint8_t>(source));
    // Self-assignment must not release the blocks it is about to copy from.
    assigned = assigned;
    EXPECT_EQ(assigned.width, 3);

    ZImageCached empty;
    // Assigning a picture without blocks drops the ones held so far.
    assigned = empty;
    EXPECT_EQ(assigned.blocks, nullptr);
}

TEST_F(CachedCopyTest, CopyOfAPictureLargerThanThePool)
{
    // A block holds 87 lines of 12000 bytes, so the picture needs 23 blocks while the pool has 16;
    // some must be swapped out during fill and copy.
    ZImageCached source(3000, 2000, ZImage::RGBA, 8);   // 24 MB through 16 MiB
    for (int y = 0; y < source.height; ++y) {
        uint8_t* p = source.LockLine(y, true);
        // 97 is no multiple of 4, so the marks fall on all four channels in turn.
        for (int x = 0; x < 12000; x += 97)
            p[x] = uint8_t(x + y);
        source.UnlockLine(y);
    }
    // Each copying thread keeps two blocks locked: the thread count is held to what the 16
    // blocks of the pool can serve.
    const int savedThreads = coreThreads;
    // Four threads with two locked blocks each pin 8 of the 16, which leaves room for swapping.
    coreThreads = 4;
    ZImageCached copy(source);
    coreThreads = savedThreads;
    for (int y = 0; y < copy.height; y += 7) {
        const uint8_t* a = source.LockLineConst(y);
        // The source line is copied out and unlocked before the other picture is locked, so this
        // loop pins one line at a time.
        std::vector<uint8_t> expected(a, a + 12000);
        source.UnlockLine(y);
        const uint8_t* b = copy.LockLineConst(y);
        ASSERT_EQ(std::memcmp(b, expected.data(), 12000), 0) << y;
        copy.UnlockLine(y);
    }
}

// A picture handed over keeps every pixel, those in memory and those swapped out alike, and
// takes no pool block more: the table of blocks moves, nothing is copied. The giver is left
// without blocks, and the taker's old pixels go back to the pool.
TEST_F(CachedCopyTest, TakeFromMovesThePixelsWithoutCopying)
{
    struct Case
    {
        const char* name;
        int width, height;   // RGBA 8-bit
    };
    const Case cases[] = {
        {"within the pool", 500, 300},       // 0.6 MB
        {"larger than the pool", 3000, 2000}, // 24 MB through 16 MiB: part of it swapped out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZPoolMemManager* pool = ZPoolMemManager::instance();
        // A fresh pool for each case; the pictures of the previous round are locals and are gone
        // by now.
        pool->create(16, 8, 1);
        const int lineBytes = c.width * 4;
        // Takes a byte index, not a pixel. Neighbouring lines differ by 13, so exchanged or
        // shifted lines show up as wrong bytes.
        auto value = [](int x, int y) { return uint8_t(x * 7 + y * 13); };
        ZImageCached source(c.width, c.height, ZImage::RGBA, 8);
        for (int y = 0; y < source.height; ++y) {
            uint8_t* p = source.LockLine(y, true);
            for (int x = 0; x < lineBytes; ++x)
                p[x] = value(x, y);
            source.UnlockLine(y);
        }
        ZImageCached taker(64, 64, ZImage::Grey, 16);
        // Touching a line makes the taker hold pixels of its own, which TakeFrom then has to give
        // up.
        taker.LockLine(0, true)[0] = 1;
        taker.UnlockLine(0);
        // Taken after both pictures have been written, so a difference afterwards can only come
        // from the handover.
        const qint32 usedBefore = pool->usedBlockCount();

        taker.TakeFrom(source);
        EXPECT_EQ(pool->usedBlockCount(), usedBefore);
        ASSERT_EQ(taker.width, c.width);
        ASSERT_EQ(taker.height, c.height);
        EXPECT_EQ(taker.componentsPerPixel, 4);
        EXPECT_EQ(taker.bitsPerComponent, 8);
        // Without blocks a line lock answers with null; it does not throw as ReadRect and
        // LockImage do on a released picture.
        EXPECT_EQ(source.LockLine(0, false), nullptr);
        for (int y = 0; y < taker.height; ++y) {
            const uint8_t* p = taker.LockLineConst(y);
            ASSERT_NE(p, nullptr) << y;
            // Wrong bytes are counted and asserted once per line, which keeps a failure to one
            // message.
            int wrong = 0;
            for (int x = 0; x < lineBytes; ++x)
                wrong += p[x] != value(x, y);
            taker.UnlockLine(y);
            ASSERT_EQ(wrong, 0) << "line " << y;
        }
        // The taken picture can be handed on and released like any other.
        ZImageCached next;
        next.TakeFrom(taker);
        // The lock taken here stays open until the unlock on the next statement, so the byte is
        // read while its block is pinned.
        EXPECT_EQ(next.LockLineConst(next.height - 1)[lineBytes - 1], value(lineBytes - 1, next.height - 1));
        next.UnlockLine(next.height - 1);
        next.Release();
        int held = 0;
        for (int i = 0; i < pool->blockCount(); ++i)
            held += pool->block(i)->lockCount.load() >= 0 ? 1 : 0;
        EXPECT_EQ(held, 0);
    }
}

// ---- converting crop copies ---------------------------------------------------------------

TEST_F(CachedCopyTest, CropCopyConvertsGreyIntoFloatRgbaAndClips)
{
    // Pixel (x, y) holds y * 40 + x * 10, which the expected values below rely on.
    ZImageCached grey(4, 3, ZImage::Grey, 8);
    fill(grey, std::vector<uint8_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});
    ZImageCached rgba(5, 4, ZImage::RGBA, 32);
    // 5 * 4 pixels with 4 samples make 80. The value 0.25 marks pixels the copy must leave alone.
    fill(rgba, std::vector<float>(80, 0.25f));

    // (1, 1, 3, 2) to (3, 2): clipped to 2 x 2.
    grey.CropCopyTo(1, 1, 3, 2, &rgba, 3, 2);
    const std::vector<float> got = samples<float>(rgba);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const float* px = &got[std::size_t(y * 5 + x) * 4];
            if (x >= 3 && y >= 2) {
                // Destination (3, 2) takes source (1, 1), hence x - 2 and y - 1: 40 + 10 = 50,
                // scaled to 50 / 255. The comparison is exact, so the factor is written as a
                // multiplication by 1 / 255; a division could differ in the last bit.
                const float g = float((y - 1) * 40 + (x - 2) * 10) * (1.0f / 255.0f);
                EXPECT_EQ(px[0], g) << x << "," << y;
                EXPECT_EQ(px[1], g);
                EXPECT_EQ(px[2], g);
                // Grey has no alpha, so the copy supplies a fully opaque one.
                EXPECT_EQ(px[3], 1.0f);
            } else {
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(px[c], 0.25f) << x << "," << y;
            }
        }

    // Entirely below the destination: nothing happens.
    EXPECT_NO_THROW(grey.CropCopyTo(0, 0, 2, 2, &rgba, 0, 4));
    EXPECT_EQ(samples<float>(rgba), got);
}

TEST_F(CachedCopyTest, CropCopyRefusals)
{
    ZImageCached source(4, 4, ZImage::RGB, 8);
    ZImageCached destination(4, 4, ZImage::RGBA, 16);
    ZImageCached empty;
    ZImageCached odd(4, 4, ZImage::Grey, 8);
    // The field is overwritten after allocation, so the picture has valid blocks and fails on its
    // layout alone.
    odd.layout = 8;
    ZImageCached oddBits(4, 4, ZImage::Grey, 8);
    oddBits.bitsPerComponent = 12;

    struct Case {
        const char* name;
        ZImageCached* from;
        ZImageCached* to;
        int sx, sy, w, h, dx, dy;
        const char* message;
        // The line number expected in the location text of the exception. Several checks share one
        // message, so this number tells which of them refused the call.
        int line;
    };
    // Each case breaks one condition and keeps the other arguments acceptable, so it gets through
    // the earlier checks to its own. The last one asks for columns 2 to 4 of a source that ends at
    // column 3.
    const Case cases[] = {
        {"empty source", &empty, &destination, 0, 0, 1, 1, 0, 0, "Invalid Bitmap", 92},
        {"source bits", &oddBits, &destination, 0, 0, 1, 1, 0, 0, "Invalid Bitmap", 93},
        {"source layout", &odd, &destination, 0, 0, 1, 1, 0, 0, "Invalid Bitmap", 94},
        {"empty destination", &source, &empty, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 96},
        {"destination layout", &source, &odd, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 97},
        {"destination bits", &source, &oddBits, 0, 0, 1, 1, 0, 0, "Invalid Parameter", 98},
        {"dstX", &source, &destination, 0, 0, 1, 1, -1, 0, "Invalid Parameter", 100},
        {"dstY", &source, &destination, 0, 0, 1, 1, 0, -1, "Invalid Parameter", 101},
        {"srcX", &source, &destination, -1, 0, 1, 1, 0, 0, "Invalid Parameter", 102},
        {"srcY", &source, &destination, 0, -1, 1, 1, 0, 0, "Invalid Parameter", 103},
        {"same picture", &source, &source, 0, 0, 1, 1, 1, 1, "Invalid Parameter", 104},
        {"past the source", &source, &destination, 2, 0, 3, 1, 0, 0, "Invalid Parameter", 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.from->CropCopyTo(c.sx, c.sy, c.w, c.h, c.to, c.dx, c.dy);
            // Reached only if the call did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.message));
            EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageCached_Copy\" Line: %1").arg(c.line));
        }
    }

    // Beyond the right edge: the negative width reaches the line copy, which refuses it.
    try {
        // The room left is 4 - 5 = -1 columns. A start below the destination is ignored, as shown
        // above, but a start to the right of it throws.
        source.CropCopyTo(0, 0, 2, 2, &destination, 5, 0);
        ADD_FAILURE() << "accepted";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
    }
}

TEST_F(CachedCopyTest, CopyToConvertsTheWholePicture)
{
    ZImageCached source(3, 2, ZImage::RGB, 16);
    fill(source, std::vector<uint16_t>{0, 257, 514, 65535, 0, 1, 100, 200, 300, 400, 500, 600, 9, 99, 999, 9999, 40000, 65535});
    ZImageCached same;
    // The target is empty at first; CopyTo gives it size and format. With the format unchanged the
    // samples must match bit for bit.
    source.CopyTo(&same, ZImage::RGB, 16);
    EXPECT_EQ(samples<uint16_t>(same), samples<uint16_t>(source));

    ZImageCached grey;
    source.CopyTo(&grey, ZImage::Grey, 8);
    EXPECT_EQ(grey.width, 3);
    EXPECT_EQ(grey.layout, ZImage::Grey);
    // The same samples are put into a plain ZImage and converted there, so the test requires both
    // classes to agree on grey and does not fix the formula itself.
    ZImage reference(3, 2, ZImage::RGB, 16);
    const std::vector<uint16_t> raw = samples<uint16_t>(source);
    for (int y = 0; y < 2; ++y)
        std::memcpy(reference.line(y), raw.data() + y * 9, 18);
    ZImage referenceGrey;
    reference.convertTo(referenceGrey, ZImage::Grey, 8);
    const std::vector<uint8_t> got = samples<uint8_t>(grey);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(got[y * 3 + x], referenceGrey.line(y)[x]) << x << "," << y;

    ZImageCached empty;
    ZImageCached kept(2, 2, ZImage::Grey, 8);
    try {
        empty.CopyTo(&kept, ZImage::Grey, 8);
        ADD_FAILURE() << "accepted";
    } catch (const ZException& e) {
        EXPECT_EQ(e.location(), QStringLiteral("File: \"ZImageCached_Copy\" Line: 81"));
    }
    // The refusal has to come before the target is touched: it keeps its size and its blocks.
    EXPECT_EQ(kept.width, 2);
    EXPECT_NE(kept.blocks, nullptr);

    EXPECT_TRUE(source.IsValid());
    EXPECT_FALSE(empty.IsValid());
    // A width of zero makes the picture invalid, although the height and format are fine.
    EXPECT_FALSE(ZImageCached(0, 3, ZImage::Grey, 8).IsValid());
}

} // namespace

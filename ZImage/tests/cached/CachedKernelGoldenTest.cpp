// Byte-for-byte reference results of the pyramid steps and the two bilinear resizes of cached
// pictures. The inner loops of these operations are tuned for speed (interior runs without
// per-tap tests, separate edge runs, reused temporaries); every such change must leave each
// output byte as it was. The reference hashes below were taken from the straightforward
// per-tap loops over random pictures with random alpha (including exactly transparent and
// nearly transparent float pixels), odd and tiny sizes, wrapped edges and both poles.

#include "ZImage/tests/cached/CachedOpsSupport.h"

#include "KernelContext.h"
#include "cached/ZImageCached.h"
#include "cached/ZImageCachedVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

using namespace cachedtest;

namespace {

// Besides the pool of its base class, this fixture guards two settings that live outside the test
// object: the global thread count and the choice between wide and portable loops. The tests change
// both freely, so TearDown has to put them back or later tests would run with whatever the last
// loop iteration left.
class CachedKernelGoldenTest : public CachedOpsFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp assigns parallelThreads, so it has to run first: the value saved here is
        // the fixture's 8, not the count from before the test.
        CachedOpsFixture::SetUp();
        savedThreads = parallelThreads;
    }
    void TearDown() override
    {
        parallelThreads = savedThreads;
        // No earlier state is saved for this switch. It is simply turned on again, because a test
        // that walks kLoops ends with the portable entry.
        zimg::setPyramidWideLoops(true);
        CachedOpsFixture::TearDown();
    }
    int savedThreads = 1;
};

// The pyramid steps run with the wide vector loops (where the processor has them) and with
// the portable loops.
struct LoopKind {
    bool wide;
    const char* name;
};
// Both kinds are checked against the same hash, so a failure under only one name points to that
// kind of loop.
const LoopKind kLoops[] = {{true, "wide loops"}, {false, "portable loops"}};

struct Fnv {
    // The start value is part of each recorded hash; changing it or the multiplier invalidates all
    // the reference numbers at once.
    uint64_t h = 1469598103934665603ULL;
    void add(const void* data, std::size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            // Xor comes before the multiplication, so the result depends on byte order as well as
            // content; the product wraps modulo 2^64, which is well defined for unsigned integers.
            h ^= p[i];
            h *= 1099511628211ULL;
        }
    }
    void add(const ZImage& img)
    {
        // The dimensions go in ahead of the pixels, so a 2 x 3 and a 3 x 2 picture holding the
        // same bytes hash differently.
        const int dims[2] = {img.width(), img.height()};
        add(dims, sizeof dims);
        // Only width times pixel size is hashed for a line, so bytes after its last pixel cannot
        // influence the result.
        const std::size_t bytes = std::size_t(img.width()) * img.bytesPerPixel();
        for (int y = 0; y < img.height(); ++y)
            add(img.line(y), bytes);
    }
    void add(ZImageCached& img) { add(readAll(img)); }
};

// Random samples: colour anywhere in range (float: also outside 0..1), alpha a quarter exactly
// transparent, a quarter opaque and the rest anywhere (float: some at or just above the
// transparency threshold).
ZImage randomPicture(int w, int h, int layout, int bits, std::mt19937& rng)
{
    ZImage img(w, h, layout, bits, true);
    const int channels = img.componentsPerPixel();
    const double top = bits == 8 ? 255.0 : bits == 16 ? 65535.0 : 1.0;
    // The standard fixes the output of mt19937 but not how this distribution turns it into
    // doubles, so the pictures, and with them the hashes, are tied to the standard library in use.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                double v;
                if (c == 3) {
                    // One draw selects the kind of alpha and a second is taken only for the
                    // "anywhere" kind. The number of draws per pixel therefore varies, and any
                    // change to these branches shifts all samples that follow.
                    const double u = unit(rng);
                    if (u < 0.25)
                        v = 0.0;
                    else if (u < 0.5)
                        v = top;
                    else if (bits == 32 && u < 0.56)
                        v = u < 0.53 ? 0.0005 : 0.0011;
                    else
                        v = bits == 32 ? unit(rng) : double(int(unit(rng) * (top + 1.0)));
                } else {
                    // Float colour covers -0.5 to 1.5. For integers the product is truncated: at 8
                    // bits 0.999 x 256 = 255.7 gives 255, so each value from 0 to 255 is equally
                    // likely.
                    v = bits == 32 ? unit(rng) * 2.0 - 0.5 : double(int(unit(rng) * (top + 1.0)));
                }
                // Covers a draw that rounds up to exactly 1.0, which would give 256 at 8 bits.
                if (bits != 32 && v > top)
                    v = top;
                imgtest::setSample(img, x, y, c, v);
            }
    return img;
}

struct Size {
    int w, h;
};

// The hash functions draw from one generator while walking this list, so adding, removing or
// reordering a size changes the reduce and expand hashes.
const Size kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {6, 5}, {7, 1}, {17, 9}, {64, 33}, {97, 40}};

// Folds 80 reductions, ten sizes times eight flag sets, into one number. The generator is seeded
// from layout and depth and never reseeded inside, so the result does not depend on which cases
// ran before.
uint64_t halfHash(int layout, int bits)
{
    std::mt19937 rng(1000u + unsigned(layout) * 7u + unsigned(bits));
    Fnv hash;
    for (const Size& s : kSizes)
        for (int flags = 0; flags < 8; ++flags) {
            ZImageCached source(randomPicture(s.w, s.h, layout, bits, rng));
            ZImageCached half;
            source.CreateHalf55(half, flags & 1, flags & 2, flags & 4);
            hash.add(half);
        }
    return hash.h;
}

uint64_t doubleHash(int mode, int bits)
{
    std::mt19937 rng(2000u + unsigned(mode) * 7u + unsigned(bits));
    Fnv hash;
    for (const Size& s : kSizes) {
        // Exact double, one less in each direction, and a narrower target with the height
        // unchanged: 5 x 7 gives 10 x 14, 9 x 13 and 7 x 7. The max keeps the last width valid for
        // a 1-pixel source, where 2 - 3 would be -1.
        const Size targets[] = {{2 * s.w, 2 * s.h}, {2 * s.w - 1, 2 * s.h - 1}, {std::max(1, 2 * s.w - 3), s.h}};
        for (const Size& t : targets)
            for (int flags = 0; flags < 8; ++flags) {
                ZImageCached source(randomPicture(s.w, s.h, ZImage::RGBA, bits, rng));
                // The target starts with random content because adding and subtracting combine
                // with what is already there. It is drawn after the source, and that order is part
                // of the hash.
                ZImageCached target(randomPicture(t.w, t.h, ZImage::RGBA, bits, rng));
                source.CreateDouble55(target, mode, flags & 1, flags & 2, flags & 4);
                hash.add(target);
            }
    }
    return hash.h;
}

struct Mapping {
    Size source, target;
    float offsetX, offsetY;
};

// Equal sizes, reductions and enlargements, with offsets of either sign. In the last entry the
// shift of -9.5 exceeds the width of both pictures. The order matters as in kSizes.
const Mapping kMappings[] = {{{5, 4}, {5, 4}, 0.0f, 0.0f},      {{17, 9}, {8, 5}, 0.0f, 0.0f},
                             {{8, 5}, {17, 9}, 0.5f, 0.25f},    {{97, 40}, {36, 15}, -3.25f, 1.5f},
                             {{36, 15}, {97, 40}, 2.75f, -0.5f}, {{1, 1}, {6, 3}, 0.0f, 0.0f},
                             {{64, 33}, {61, 35}, 7.0f, 2.0f},  {{7, 3}, {2, 1}, -9.5f, -4.0f}};

// Hashes sixteen resizes, eight mappings each without and with wrapping, onto targets prefilled
// with random pixels so that the write mode has something to act on.
uint64_t resizeOpHash(int mode, int bits)
{
    std::mt19937 rng(3000u + unsigned(mode) * 7u + unsigned(bits));
    Fnv hash;
    for (const Mapping& m : kMappings)
        for (bool wraps : {false, true}) {
            ZImageCached source(randomPicture(m.source.w, m.source.h, ZImage::RGBA, bits, rng));
            ZImageCached target(randomPicture(m.target.w, m.target.h, ZImage::RGBA, bits, rng));
            source.ResizeBiliOp(target, mode, wraps, m.offsetX, m.offsetY);
            hash.add(target);
        }
    return hash.h;
}

uint64_t resizeHash(int layout, int bits)
{
    std::mt19937 rng(4000u + unsigned(layout) * 7u + unsigned(bits));
    Fnv hash;
    for (const Mapping& m : kMappings)
        for (bool wraps : {false, true}) {
            ZImageCached source(randomPicture(m.source.w, m.source.h, layout, bits, rng));
            // Unlike in resizeOpHash, no random content is drawn for the target, so the generator
            // advances only for the sources.
            ZImageCached target(m.target.w, m.target.h, layout, bits);
            source.ResizeBili(target, wraps, m.offsetX, m.offsetY);
            hash.add(target);
        }
    return hash.h;
}

// Pictures tall and wide enough that a step on one thread works through its temporary in
// several bands.
uint64_t largeHash(int bits)
{
    std::mt19937 rng(5000u + unsigned(bits));
    Fnv hash;
    // Only the two extremes, all switches off and all on, to limit the work on pictures this
    // large.
    for (int flags : {0, 7}) {
        ZImageCached source(randomPicture(2100, 301, ZImage::RGBA, bits, rng));
        ZImageCached half;
        source.CreateHalf55(half, flags & 1, flags & 2, flags & 4);
        hash.add(half);
        // Both expansions read the reduced picture made above, so a changed byte in the reduction
        // can show up in their part of the hash too.
        for (int mode : {ZImageCached::WriteSubtract, ZImageCached::WriteAdd}) {
            ZImageCached target(randomPicture(2100, 301, ZImage::RGBA, bits, rng));
            half.CreateDouble55(target, mode, flags & 1, flags & 2, flags & 4);
            hash.add(target);
        }
    }
    return hash.h;
}

struct Expected {
    int kind; // the layout (reduce, resize) or the write mode (expand, band-wise resize)
    int bits;
    uint64_t hash;
};

// Hashes are compared as text so that a failure prints them as literals in the form used by the
// tables. The padding keeps leading zeros, and 2 + 16 + 3 characters plus the terminator fit in
// the 24 bytes.
std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxULL", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

TEST_F(CachedKernelGoldenTest, ReduceGivesTheReferenceBytes)
{
    const Expected cases[] = {
        {ZImage::RGBA, 8, 0x25b56b72ae79904fULL}, {ZImage::RGBA, 16, 0x91c86797f5a679bfULL}, {ZImage::RGBA, 32, 0xe0bea0522c805e64ULL},
        {ZImage::Grey, 8, 0x56a6ac34aecc162eULL}, {ZImage::Grey, 16, 0xc17f2c0f5fdb1a42ULL}, {ZImage::Grey, 32, 0x61d282a807590fd8ULL},
    };
    for (const LoopKind& loops : kLoops)
        for (int threads : {1, 3}) {
            // halfHash takes neither the loop kind nor the thread count as a parameter, so both
            // must be set before it is called. The expected hash is the same for all four
            // combinations: neither setting may alter a byte.
            zimg::setPyramidWideLoops(loops.wide);
            parallelThreads = threads;
            for (const Expected& c : cases)
                EXPECT_EQ(hex(halfHash(c.kind, c.bits)), hex(c.hash))
                    << "layout " << c.kind << ", " << c.bits << " bits, " << threads << " threads, " << loops.name;
        }
}

TEST_F(CachedKernelGoldenTest, ExpandGivesTheReferenceBytesInEveryMode)
{
    const Expected cases[] = {
        {ZImageCached::WriteReplace, 8, 0x594c78e73d6a1aeaULL},  {ZImageCached::WriteReplace, 16, 0x0c8812c82f008ce9ULL},  {ZImageCached::WriteReplace, 32, 0xf5af3d35337aefcbULL},
        {ZImageCached::WriteAdd, 8, 0xca336c0a6b3b5d3bULL},      {ZImageCached::WriteAdd, 16, 0x1c70a9846c265cdcULL},      {ZImageCached::WriteAdd, 32, 0x498995a55dde17bdULL},
        {ZImageCached::WriteSubtract, 8, 0x26dd6812b71c9031ULL}, {ZImageCached::WriteSubtract, 16, 0xaebea0d25966e0b7ULL}, {ZImageCached::WriteSubtract, 32, 0x160261c3598068bfULL},
    };
    for (const LoopKind& loops : kLoops)
        for (int threads : {1, 3}) {
            zimg::setPyramidWideLoops(loops.wide);
            parallelThreads = threads;
            for (const Expected& c : cases)
                EXPECT_EQ(hex(doubleHash(c.kind, c.bits)), hex(c.hash))
                    << "mode " << c.kind << ", " << c.bits << " bits, " << threads << " threads, " << loops.name;
        }
}

TEST_F(CachedKernelGoldenTest, BilinearResizesGiveTheReferenceBytes)
{
    // In this table the first number is a write mode and the pictures are RGBA; in the second
    // table it is a layout. The loop kind is not varied here, and the thread count stays at the
    // fixture's 8.
    const Expected withMode[] = {
        {ZImageCached::WriteReplace, 8, 0xec4532b7fd96b1cdULL},  {ZImageCached::WriteReplace, 16, 0xe35edef0dcf3a900ULL},  {ZImageCached::WriteReplace, 32, 0xc133e771ece9ffeeULL},
        {ZImageCached::WriteAdd, 8, 0x9c39768c0d403e75ULL},      {ZImageCached::WriteAdd, 16, 0xbeaac02954a4d595ULL},      {ZImageCached::WriteAdd, 32, 0x64781cb754dc794dULL},
        {ZImageCached::WriteSubtract, 8, 0x1859dfb6d186eaffULL}, {ZImageCached::WriteSubtract, 16, 0xa5c90096e4515f1aULL}, {ZImageCached::WriteSubtract, 32, 0x26a353459b736aa5ULL},
    };
    for (const Expected& c : withMode)
        EXPECT_EQ(hex(resizeOpHash(c.kind, c.bits)), hex(c.hash)) << "mode " << c.kind << ", " << c.bits << " bits";
    const Expected plain[] = {
        {ZImage::Grey, 8, 0xeced6dc213320d76ULL}, {ZImage::RGB, 16, 0xacd0566f9bf39912ULL}, {ZImage::RGBA, 8, 0x95f6c843aa40f75dULL}, {ZImage::RGBA, 16, 0xa2cc3934513958f2ULL}, {ZImage::RGBA, 32, 0xb2922be4444e6b30ULL},
    };
    for (const Expected& c : plain)
        EXPECT_EQ(hex(resizeHash(c.kind, c.bits)), hex(c.hash)) << "layout " << c.kind << ", " << c.bits << " bits";
}

TEST_F(CachedKernelGoldenTest, LargePicturesGiveTheReferenceBytes)
{
    // Set before largeHash creates its pictures; one 2100 x 301 RGBA picture takes about 5 MB at
    // 16 bits.
    setPool(256);
    const Expected cases[] = {{ZImage::RGBA, 8, 0xcd90b0c39ddecfbbULL}, {ZImage::RGBA, 16, 0x965622b4fe609a5aULL}};
    for (const LoopKind& loops : kLoops)
        for (int threads : {1, 4}) {
            zimg::setPyramidWideLoops(loops.wide);
            parallelThreads = threads;
            for (const Expected& c : cases)
                EXPECT_EQ(hex(largeHash(c.bits)), hex(c.hash))
                    << c.bits << " bits, " << threads << " threads, " << loops.name;
        }
}

namespace {

// 8-bit pictures whose lines hold long transparent runs (zero samples for grey), as the pieces
// of a fisheye view do: lines empty, covered in the middle, at both ends, at one end, or in
// three runs with gaps just above and below what the wide loops leave out; colours random
// everywhere (transparent pixels too).
ZImage gappedPicture(int w, int h, int layout, std::mt19937& rng)
{
    ZImage img = randomPicture(w, h, layout, 8, rng);
    // Coverage is decided by alpha for RGBA and by the sample itself for grey.
    const int channel = layout == ZImage::RGBA ? 3 : 0;
    std::uniform_int_distribution<int> shift(0, 40);
    for (int y = 0; y < h; ++y) {
        // A new shift for each line moves the ends of its runs, so gap lengths and start columns
        // differ between lines of the same pattern.
        const int s = shift(rng);
        for (int x = 0; x < w; ++x) {
            bool covered = true;
            // The patterns repeat every five lines, so even the 10-line picture contains each of
            // them twice.
            switch (y % 5) {
            case 0: covered = false; break;
            case 1: covered = x >= w / 3 - s && x < 2 * w / 3; break;
            case 2: covered = x < 20 + s || x >= w - 30; break;
            case 3: covered = x < w / 2 + s; break;
            // The first gap is 63 + s pixels wide, 63 to 103, and the second is 70, from column
            // 100 + s to 169 + s. At width 130 the third run would start past the right edge, so
            // it appears only in the wider pictures.
            default: covered = x < 10 || (x >= 10 + 63 + s && x < 100 + s) || x >= 100 + s + 70; break;
            }
            // Only the coverage channel is zeroed, so transparent RGBA pixels keep their random
            // colour. A covered pixel that happens to be 0 is raised to 200, otherwise it would
            // split the run.
            if (!covered)
                imgtest::setSample(img, x, y, channel, 0.0);
            else if (imgtest::sample(img, x, y, channel) == 0.0)
                imgtest::setSample(img, x, y, channel, 200.0);
        }
    }
    return img;
}

// Packs the pixel bytes of all lines without anything that follows them, so two results can be
// compared with a plain vector comparison.
std::vector<uint8_t> bytesOf(ZImageCached& image)
{
    ZImage copy;
    image.ReadRect(0, 0, image.width, image.height, copy);
    std::vector<uint8_t> out;
    for (int y = 0; y < copy.height(); ++y)
        out.insert(out.end(), copy.line(y), copy.line(y) + std::size_t(copy.width()) * copy.bytesPerPixel());
    return out;
}

} // namespace

// The wide loops leave out what reaches only transparent pixels; the portable loops compute
// everything: both must give the same bytes for every way a line can be covered.
TEST_F(CachedKernelGoldenTest, TransparentRunsGiveTheSameBytesWithAndWithoutTheWideLoops)
{
    parallelThreads = 3;
    const Size sizes[] = {{130, 10}, {257, 11}, {300, 15}};
    for (const Size& s : sizes)
        for (int flags = 0; flags < 8; ++flags) {
            for (int layout : {int(ZImage::RGBA), int(ZImage::Grey)}) {
                // Reseeding for each combination makes a failing one reproducible without running
                // those before it.
                std::mt19937 rng(unsigned(7 * s.w + flags + layout));
                const ZImage picture = gappedPicture(s.w, s.h, layout, rng);
                std::vector<uint8_t> results[2];
                // Index 0 holds the portable result and 1 the wide one. Both passes start from the
                // same picture, so any difference comes from the loops alone.
                for (int wide = 0; wide < 2; ++wide) {
                    zimg::setPyramidWideLoops(wide == 1);
                    ZImageCached source(picture);
                    ZImageCached half;
                    source.CreateHalf55(half, flags & 1, flags & 2, flags & 4);
                    results[wide] = bytesOf(half);
                }
                EXPECT_EQ(results[0], results[1]) << "reduce, layout " << layout << ", " << s.w << " x " << s.h
                                                  << ", flags " << flags;
            }
            for (int mode : {int(ZImageCached::WriteReplace), int(ZImageCached::WriteAdd), int(ZImageCached::WriteSubtract)}) {
                std::mt19937 rng(unsigned(11 * s.w + flags + 100 * mode));
                const ZImage coarse = gappedPicture(s.w, s.h, ZImage::RGBA, rng);
                // When the first switch is set the target is one column narrower than double, for
                // example 259 instead of 260 for a 130-pixel source, so odd target widths are
                // covered too.
                const ZImage fine = gappedPicture(2 * s.w - (flags & 1), 2 * s.h, ZImage::RGBA, rng);
                std::vector<uint8_t> results[2];
                for (int wide = 0; wide < 2; ++wide) {
                    zimg::setPyramidWideLoops(wide == 1);
                    ZImageCached source(coarse);
                    // The target is rebuilt from the same picture in each pass, because the call
                    // writes into it; reusing it would make the second pass add to or subtract
                    // from the first one's result.
                    ZImageCached target(fine);
                    source.CreateDouble55(target, mode, flags & 1, flags & 2, flags & 4);
                    results[wide] = bytesOf(target);
                }
                EXPECT_EQ(results[0], results[1]) << "expand, mode " << mode << ", " << s.w << " x " << s.h
                                                  << ", flags " << flags;
            }
        }
}

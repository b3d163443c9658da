/*
 * Checks the two ends of resampling one pixel: the bilinear sampler that turns picture lines into
 * normalised floats, and the writers that turn such a buffer into destination samples. The writers
 * are run through written() on plain vectors and need no picture. The sampler tests build grey
 * pictures in the pool and also count locked blocks, since sampling locks the lines it reads. The
 * last test compares sampling with lines held between calls against sampling that locks anew each
 * time.
 */
#include "render/BilinearSampler.h"
#include "render/PixelBlender.h"
#include "kernel/tests/render/RemapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using remaptest::PoolFixture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Factor and rounding offset from a normalised float to the sample type. Integers add 0.5 before
// the fraction is dropped, so 0.5 becomes 127.5 + 0.5 = 128 in 8 bits; floats pass unchanged.
// Without a general definition, another sample type does not compile.
template <class T>
struct Scales;
template <>
struct Scales<unsigned char> { static constexpr float scale = 255.f, rounding = 0.5f; };
template <>
struct Scales<unsigned short> { static constexpr float scale = 65535.f, rounding = 0.5f; };
template <>
struct Scales<float> { static constexpr float scale = 1.f, rounding = 0.f; };

template <template <class> class Writer, class T>
std::vector<double> written(int channels, std::vector<T> pixel, std::vector<float> buffer)
{
    // The initial pixel matters because the blending writers mix with it. It may hold more values
    // than there are channels, which shows whether a writer goes past its own pixel.
    const Writer<T> writer(channels, Scales<T>::scale, Scales<T>::rounding);
    // Blending takes alpha from index 3, so shorter buffers are padded to four values.
    buffer.resize(4, 0.f);
    writer.write(pixel.data(), buffer.data());
    return std::vector<double>(pixel.begin(), pixel.end());
}

using V = std::vector<double>;

TEST(PixelWriterTest, WritesTheConvertedSample)
{
    struct Case
    {
        const char* name;
        V got, expected;
    };
    using u8 = unsigned char;
    using u16 = unsigned short;
    // Blending half: 100 x 0.5 + 0.6 x 255 x 0.5 = 126.5, and with the rounding offset 127. The
    // alpha case gives 200 x 0.5 + 0.25 x 255 = 163.75, stored as 164.
    const Case cases[] = {
        {"set full and empty", written<PixelSet, u8>(2, {9, 9}, {1.f, 0.f}), V{255, 0}},
        {"set rounds half up", written<PixelSet, u8>(1, {9}, {0.5f}), V{128}},
        {"set 16-bit", written<PixelSet, u16>(1, {9}, {0.5f}), V{32768}},
        {"set float unchanged", written<PixelSet, float>(3, {0, 0, 0}, {0.25f, 1.5f, -0.5f}), V{0.25, 1.5, -0.5}},
        {"set float source out of range", written<PixelSet, u8>(3, {9, 9, 9}, {1.5f, -0.2f, kNaN}), V{255, 0, 0}},
        {"set float source out of range, 16-bit", written<PixelSet, u16>(2, {9, 9}, {2.f, -1.f}), V{65535, 0}},
        {"RGB source keeps preset alpha", written<PixelSet, u8>(4, {0, 0, 0, 0}, {0.f, 0.f, 0.f, 1.f}),
         V{0, 0, 0, 255}},
        {"blend with alpha 0", written<PixelBlend, u8>(1, {100}, {0.6f, 0, 0, 0.f}), V{100}},
        {"blend half", written<PixelBlend, u8>(1, {100}, {0.6f, 0, 0, 0.5f}), V{127}},
        {"blend opaque", written<PixelBlend, u8>(4, {100, 50, 7, 3}, {0.6f, 0.2f, 1.f, 1.f}), V{153, 51, 255, 255}},
        // Alpha is blended like a colour: 200 (1 - a) + a a 255, not 200 (1 - a) + a 255.
        {"blend alpha channel", written<PixelBlend, u8>(4, {0, 0, 0, 200}, {0, 0, 0, 0.5f}), V{0, 0, 0, 164}},
        {"blend to grey", written<PixelBlendToGrey, u8>(1, {100}, {0.6f, 0.6f, 0.6f, 0.5f}), V{127}},
        {"grey of white", written<PixelSetToGrey, u8>(1, {0}, {1.f, 1.f, 1.f}), V{255}},
        {"grey weights", written<PixelSetToGrey, float>(1, {0}, {1.f, 0.f, 0.f}), V{double(0.299f)}},
        {"grey to RGBA 16-bit", written<PixelSetToRGBA, u16>(4, {0, 0, 0, 0}, {0.5f}), V{32768, 32768, 32768, 65535}},
        {"grey to RGBA float", written<PixelSetToRGBA, float>(4, {0, 0, 0, 0}, {0.25f}), V{0.25, 0.25, 0.25, 1}},
        // An RGB destination gets three samples; the fourth value belongs to the next pixel.
        {"grey to RGB", written<PixelSetToRGBA, u8>(3, {0, 0, 0, 77}, {1.f}), V{255, 255, 255, 77}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

class BilinearSamplerTest : public PoolFixture
{
protected:
    // A 3 x 2 picture: row 0 holds 10, 20, 40; row 1 holds 100, 200, 250 (times `factor`).
    template <class S>
    std::unique_ptr<ZImageCached> picture(int bits, double factor)
    {
        ZImage img(3, 2, ZImage::Grey, bits, true);
        const double values[2][3] = {{10, 20, 40}, {100, 200, 250}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                remaptest::setSample(img, x, y, 0, values[y][x] * factor);
        return std::make_unique<ZImageCached>(img);
    }

    static BilinearSampler sampler(ZImageCached* image, float norm, bool wrap)
    {
        // The sampler keeps a plain pointer, so the picture must outlive it. Width and height are
        // taken from the picture itself to match its lines.
        BilinearSampler s;
        s.image = image;
        s.width = image->width;
        s.height = image->height;
        s.channels = 1;
        s.norm = norm;
        s.wrap = wrap;
        return s;
    }
};

TEST_F(BilinearSamplerTest, InterpolatesCornerAlignedPoints)
{
    auto image = picture<unsigned char>(8, 1);
    for (bool wrap : {false, true}) {
        const BilinearSampler s = sampler(image.get(), 1.f / 255.f, wrap);
        // The fourth value is preset and must still be 1 at the end: a grey sample does not touch
        // the alpha slot.
        float out[4] = {0, 0, 0, 1};
        // The right edge reads the last column only, with or without wrap.
        s.sample<unsigned char>(out, 1.0, 0.0);
        EXPECT_EQ(out[0], float(double(1.f / 255.f) * 40)) << wrap;
        s.sample<unsigned char>(out, 1.0, 1.0);
        EXPECT_EQ(out[0], float(double(1.f / 255.f) * 250)) << wrap;
        // Between columns 0 and 1, a quarter down.
        s.sample<unsigned char>(out, 0.25, 0.25);
        // s = 0.25 over three columns is column 0.5, and t = 0.25 over two rows is row 0.25. The
        // rows give 15 and 150, which mix to 11.25 + 37.5 = 48.75.
        const double upper = 10 * 0.5 + 20 * 0.5, lower = 100 * 0.5 + 200 * 0.5;
        EXPECT_EQ(out[0], float(double(1.f / 255.f) * (upper * 0.75 + lower * 0.25))) << wrap;
        EXPECT_EQ(out[3], 1.f);
    }
    EXPECT_EQ(lockedBlocks(), 0);
}

TEST_F(BilinearSamplerTest, ScalesEverySampleType)
{
    auto wide = picture<unsigned short>(16, 257);
    float out[4] = {};
    // Column 0.5 x 2 = 1 of row 1 holds 200, stored as 200 x 257 = 51400.
    sampler(wide.get(), 1.f / 65535.f, false).sample<unsigned short>(out, 0.5, 1.0);
    EXPECT_EQ(out[0], float(double(1.f / 65535.f) * 200 * 257));

    auto real = picture<float>(32, 0.001);
    sampler(real.get(), 1.f, false).sample<float>(out, 0.5, 0.0);
    // The picture stores 0.02 as a float, so the expected value is rounded to float before it is
    // widened.
    EXPECT_EQ(out[0], float(double(float(20 * 0.001))));
    EXPECT_EQ(lockedBlocks(), 0);
}

} // namespace

namespace {

class BilinearRowsTest : public remaptest::PoolFixture
{
};

// The greatest lock count of any pool block.
int deepestLock()
{
    // lockedBlocks() tells how many blocks are locked, this how often. A line locked twice by the
    // same holder shows up here as 2.
    ZPoolMemManager& pool = *ZPoolMemManager::instance();
    int deepest = 0;
    for (int i = 0; i < pool.blockCount(); ++i)
        deepest = std::max(deepest, int(pool.block(i)->lockCount.load()));
    return deepest;
}

TEST_F(BilinearRowsTest, KeepTheLastTwoLinesLockedOnceAndGiveThemBack)
{
    // One line per 1 MiB pool block, so that the locked blocks are the held lines.
    const int W = 1 << 20, H = 6;
    ZImage img(W, H, ZImage::Grey, 8, true);
    for (int y = 0; y < H; ++y)
        for (int x : {0, 1, W / 2, W / 2 + 1, W - 1})
            remaptest::setSample(img, x, y, 0, 10.0 * (y + 1) + x % 3);
    ZImageCached image(img);
    // The counts below rely on this: with several lines in a block, two held lines could appear as
    // one locked block.
    ASSERT_EQ(image.linesPerBlock, 1);
    BilinearSampler s;
    s.image = &image;
    s.width = W;
    s.height = H;
    s.channels = 1;
    s.norm = 1.f;
    {
        BilinearSampler::Rows rows(image);
        // Down the picture, back up, and along one row: every value as a sample that locks its
        // own lines, never more than two lines held, each once.
        const double ts[] = {0.0, 0.1, 0.1, 0.35, 0.5, 0.9, 1.0, 0.62, 0.0, 0.3};
        for (double t : ts)
            for (double x : {0.0, 0.5, 1.0}) {
                float held[4] = {}, alone[4] = {};
                s.sample<unsigned char>(rows, held, x, t);
                // The locks are counted before the second sampler call, so only those held by rows
                // are seen.
                EXPECT_LE(lockedBlocks(), 2) << t;
                EXPECT_EQ(deepestLock(), 1) << t;
                s.sample<unsigned char>(alone, x, t);
                EXPECT_EQ(held[0], alone[0]) << x << " " << t;
            }
        rows.release();
        EXPECT_EQ(lockedBlocks(), 0);
        // Usable again after a release; the destructor gives back what it holds.
        float out[4] = {};
        s.sample<unsigned char>(rows, out, 0.0, 0.5);
        EXPECT_EQ(lockedBlocks(), 2);
    }
    EXPECT_EQ(lockedBlocks(), 0);
}

} // namespace

/*
 * Checks upsampleSolution, which enlarges a small grey solution to the size of a full-resolution
 * guide picture. Each output pixel is a weighted mean of the solution over a 5 x 5 window of
 * coarse pixels, where a weight combines distance in the window with the colour difference between
 * guide and coarse picture. The tests choose pictures for which one of these factors cancels or
 * dominates, then compare with values worked out from the kernel and range table of ZICExpand.
 * Others cover refused input, transparency, a pool smaller than the picture and errors raised
 * while rows are processed.
 */
#include "kernel/tests/render/RemapTestSupport.h"
#include "render/ZICExpand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using remaptest::filled;
using remaptest::PoolFixture;
using remaptest::readAll;
using remaptest::sample;
using remaptest::setPixel;
using remaptest::setSample;

class UpsampleSolutionTest : public PoolFixture
{
protected:
    // Takes ownership of the bare pointer that upsampleSolution returns, so the tests need not
    // free it. With relative set, colours are compared by ratio instead of by difference.
    std::unique_ptr<ZImageCached> run(ZImageCached& guide, const ZImage& solution, const ZImage& coarse,
                                      bool relative = false)
    {
        return std::unique_ptr<ZImageCached>(upsampleSolution(guide, solution, coarse, relative));
    }

    // Offsets run from -2 to 2 and are shifted to 0 to 4, row first: K(1, 0) reads
    // spatialKernel[2][3].
    static double K(int dx, int dy) { return ZICExpand::spatialKernel[dy + 2][dx + 2]; }
    // Index 0 sits in the middle of the 4001 entries, so -2000 to 2000 map to 0 to 4000; R(-100)
    // reads entry 1900.
    static double R(int i) { return ZICExpand::rangeTable()[std::size_t(i + 2000)]; }
};

// Builds the location text expected in an exception. Several checks throw the same message, so the
// number in this text tells which of them refused the input.
QString expandLine(int line)
{
    return QStringLiteral("File: \"ZICExpand\" Line: %1").arg(line);
}

TEST_F(UpsampleSolutionTest, RefusesBadLayoutsInOrder)
{
    ZImageCached greyGuide(filled(4, 4, ZImage::Grey, 8, {1}));
    ZImageCached guide(filled(4, 4, ZImage::RGBA, 8, {1, 1, 1, 255}));
    const ZImage grey = filled(2, 2, ZImage::Grey, 8, {1});
    const ZImage rgb = filled(2, 2, ZImage::RGB, 8, {1, 1, 1});
    const ZImage rgba = filled(2, 2, ZImage::RGBA, 8, {1, 1, 1, 255});
    const ZImage rgba16 = filled(2, 2, ZImage::RGBA, 16, {1, 1, 1, 255});
    const ZImage greyWide = filled(3, 2, ZImage::Grey, 8, {1});
    const ZImage none;
    const std::string p116 = expandLine(116).toStdString(), p117 = expandLine(117).toStdString(),
                      p118 = expandLine(118).toStdString(), p119 = expandLine(119).toStdString();

    // The coarse picture is wrong here too, so the result also shows that the guide is checked
    // first.
    EXPECT_ZTHROW(run(greyGuide, grey, grey), "Invalid Bitmap", p116);
    // Both small pictures have a wrong layout, and the location shows that the coarse one is
    // refused before the solution.
    EXPECT_ZTHROW(run(guide, rgb, rgb), "Invalid Bitmap", p117);
    EXPECT_ZTHROW(run(guide, grey, none), "Invalid Bitmap", p117);
    EXPECT_ZTHROW(run(guide, rgb, rgba), "Invalid Bitmap", p118);
    EXPECT_ZTHROW(run(guide, none, rgba), "Invalid Bitmap", p118);
    // From here on the layouts are right: first the solution is 3 wide against a coarse width of
    // 2, then the coarse picture has 16 bits against the guide's 8.
    EXPECT_ZTHROW(run(guide, greyWide, rgba), "Invalid Parameter", p119);
    EXPECT_ZTHROW(run(guide, grey, rgba16), "Invalid Parameter", p119);
}

TEST_F(UpsampleSolutionTest, OutputHasTheGuideSizeAndTheSolutionType)
{
    for (int guideBits : {8, 16, 32})
        for (int solutionBits : {8, 16, 32}) {
            SCOPED_TRACE(testing::Message() << guideBits << " -> " << solutionBits);
            // The largest value of an integer depth, or 1 for float, stands for full opacity and
            // scales the colours alike.
            const double opaque = guideBits == 8 ? 255 : guideBits == 16 ? 65535 : 1;
            ZImageCached guide(filled(9, 7, ZImage::RGBA, guideBits, {0.2 * opaque, 0.4 * opaque, 0.6 * opaque, opaque}));
            const ZImage coarse = filled(3, 3, ZImage::RGBA, guideBits, {0.2 * opaque, 0.4 * opaque, 0.6 * opaque, opaque});
            const double value = solutionBits == 32 ? 0.3 : 77;
            const ZImage solution = filled(3, 3, ZImage::Grey, solutionBits, {value});
            auto out = run(guide, solution, coarse, guideBits == 32);
            ASSERT_TRUE(out);
            EXPECT_EQ(out->width, 9);
            EXPECT_EQ(out->height, 7);
            EXPECT_EQ(out->layout, ZImage::Grey);
            EXPECT_EQ(out->bitsPerComponent, solutionBits);
            const ZImage pixels = readAll(*out);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x) {
                    const double v = sample(pixels, x, y, 0);
                    // The mean of equal values can round to just below 77, and truncation then
                    // gives 76. For float output the conversion to float absorbs such an error, so
                    // equality is required.
                    if (solutionBits == 32)
                        EXPECT_EQ(v, double(float(value))) << x << "," << y;
                    else
                        EXPECT_TRUE(v == value || v == value - 1) << v; // truncated mean
                }
        }
}

TEST_F(UpsampleSolutionTest, TransparentGuideOrWindowGivesZero)
{
    ZImage guidePicture = filled(4, 4, ZImage::RGBA, 8, {50, 60, 70, 255});
    // This guide pixel is transparent itself, so it must give 0 although opaque coarse pixels lie
    // within its window.
    setPixel(guidePicture, 1, 2, {50, 60, 70, 0});
    ZImageCached guide(guidePicture);
    // Coarse 2 x 2: everything but its top-left pixel is transparent; the full-resolution
    // pixels (2..3, 2..3) centre on coarse (1, 1), whose window still holds (0, 0).
    ZImage coarse = filled(2, 2, ZImage::RGBA, 8, {50, 60, 70, 0});
    setPixel(coarse, 0, 0, {50, 60, 70, 255});
    // With one contributing sample the mean is weight x 128 / weight. Multiplying by a power of
    // two is exact, so truncation cannot turn 128 into 127.
    const ZImage solution = filled(2, 2, ZImage::Grey, 8, {128});
    auto out = run(guide, solution, coarse);
    const ZImage pixels = readAll(*out);
    EXPECT_EQ(sample(pixels, 1, 2, 0), 0);
    EXPECT_EQ(sample(pixels, 0, 0, 0), 128);
    EXPECT_EQ(sample(pixels, 3, 3, 0), 128);

    // No coarse pixel contributes now, so the sum of weights is zero; the output must be 0 and not
    // the result of a division by zero.
    const ZImage hidden = filled(2, 2, ZImage::RGBA, 8, {50, 60, 70, 0});
    auto none = run(guide, solution, hidden);
    const ZImage zero = readAll(*none);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(sample(zero, x, y, 0), 0);
}

// With one colour everywhere the range weight is the same for each sample and cancels out of the
// mean, which leaves the spatial kernel alone.
TEST_F(UpsampleSolutionTest, UniformPictureGivesTheClippedSpatialMean)
{
    const int W = 13, H = 10, w = 7, h = 5;
    ZImageCached guide(filled(W, H, ZImage::RGBA, 16, {1000, 2000, 3000, 65535}));
    const ZImage coarse = filled(w, h, ZImage::RGBA, 16, {1000, 2000, 3000, 65535});
    // A float solution keeps the fractions of the mean, which an integer one would truncate.
    ZImage solution(w, h, ZImage::Grey, 32, true);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
            setSample(solution, u, v, 0, u * 10 + v * v);
    auto out = run(guide, solution, coarse);
    const ZImage pixels = readAll(*out);

    const float rx = float(w) / float(W), ry = float(h) / float(H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The window centre is the scaled position, truncated: x = 12 gives 12 x 7 / 13 =
            // 6.46, so column 6, and y = 9 gives 4.5, so row 4.
            const int cx = int(float(x) * rx), cy = int(float(y) * ry);
            double acc = 0, sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int u = cx + dx, v = cy + dy;
                    // Positions outside are left out, not moved to the edge, and dividing by sum
                    // makes up for the missing weights.
                    if (u < 0 || v < 0 || u >= w || v >= h)
                        continue;
                    acc += K(dx, dy) * sample(solution, u, v, 0);
                    sum += K(dx, dy);
                }
            EXPECT_NEAR(sample(pixels, x, y, 0), acc / sum, 1e-4) << x << "," << y;
        }
    // The corner reads the nine coarse pixels (0..2, 0..2) only.
    double corner = 0, weights = 0;
    for (int v = 0; v <= 2; ++v)
        for (int u = 0; u <= 2; ++u) {
            // The window centre is (0, 0), so a coarse position is also its kernel offset.
            corner += K(u, v) * (u * 10 + v * v);
            weights += K(u, v);
        }
    EXPECT_NEAR(sample(pixels, 0, 0, 0), corner / weights, 1e-5);
}

TEST_F(UpsampleSolutionTest, IntegerMeansAreTruncated)
{
    // One guide pixel over two coarse ones: (127 x 127 + 52 x 130) / 179 = 127.87.
    ZImageCached guide(filled(1, 1, ZImage::RGBA, 8, {90, 90, 90, 255}));
    const ZImage coarse = filled(2, 1, ZImage::RGBA, 8, {90, 90, 90, 255});
    ZImage solution(2, 1, ZImage::Grey, 8, true);
    setSample(solution, 0, 0, 0, 127);
    setSample(solution, 1, 0, 0, 130);
    auto out = run(guide, solution, coarse);
    // Rounding to the nearest integer would give 128, so this value tells truncation from
    // rounding.
    EXPECT_EQ(remaptest::cachedSample(*out, 0, 0, 0), 127);
}

TEST_F(UpsampleSolutionTest, DistantColoursArePracticallyIgnored)
{
    // Black against full red differs by 255 in one channel, which is range index 1000 at 8 bits.
    ZImageCached guide(filled(1, 1, ZImage::RGBA, 8, {0, 0, 0, 255}));
    ZImage coarse = filled(2, 1, ZImage::RGBA, 8, {0, 0, 0, 255});
    setPixel(coarse, 1, 0, {255, 0, 0, 255});
    ZImage solution(2, 1, ZImage::Grey, 32, true);
    setSample(solution, 1, 0, 0, 1.0);
    auto out = run(guide, solution, coarse);
    // out = w1 / (w0 + w1), w1 / w0 = R(1000) / R(0) x K(1, 0) / K(0, 0).
    const double relative = remaptest::cachedSample(*out, 0, 0, 0) / (K(1, 0) / K(0, 0));
    // From the table, 7.6946e-22 / 3.98942 = 1.9288e-22. The second weight is too small to change
    // w0 + w1 in double precision, so the quotient is the plain ratio of the weights.
    EXPECT_NEAR(relative, 1.9288e-22, 0.0005e-22);
}

TEST_F(UpsampleSolutionTest, RelativeComparisonDependsOnTheRatioOnly)
{
    auto upsampleAt = [&](float scale) {
        // The first guide pixel has half the value of the first coarse pixel and equals the second
        // one.
        ZImageCached guide(filled(2, 1, ZImage::RGBA, 32, {0.5 * scale, 0.5 * scale, 0.5 * scale, 1}));
        ZImage coarse = filled(2, 1, ZImage::RGBA, 32, {1.0 * scale, 1.0 * scale, 1.0 * scale, 1});
        setPixel(coarse, 1, 0, {0.5 * scale, 0.5 * scale, 0.5 * scale, 1});
        ZImage solution(2, 1, ZImage::Grey, 32, true);
        setSample(solution, 0, 0, 0, 0.25);
        setSample(solution, 1, 0, 0, 0.75);
        auto out = run(guide, solution, coarse, true);
        return remaptest::cachedSample(*out, 0, 0, 0);
    };
    const double a = upsampleAt(1.f);
    // Doubling a binary float is exact, so the ratios are unchanged and the results must agree bit
    // for bit.
    EXPECT_EQ(a, upsampleAt(2.f));
    // The spatial weights alone would give (127 x 0.25 + 52 x 0.75) / 179 = 0.395. A result above
    // 0.6 shows that the neighbour of matching colour outweighs the nearer pixel.
    EXPECT_GT(a, 0.6);
}

TEST(UpsampleTablesTest, RangeTableAndIndices)
{
    const std::array<double, 4001>& table = ZICExpand::rangeTable();
    auto R = [&](int i) { return table[std::size_t(i + 2000)]; };
    // The values follow a Gaussian with a standard deviation of 100 indices: R(100) / R(0) =
    // 0.6065 = exp(-0.5). They are compared for equality, so the table must hold exactly these
    // rounded constants.
    const struct { int i; double value; } entries[] = {
        {0, 3.98942}, {100, 2.41971}, {-100, 2.41971}, {200, 0.53991}, {500, 1.48672e-05},
        {-500, 1.48672e-05}, {1000, 7.6946e-22}, {2000, 5.52095e-87}, {-2000, 5.52095e-87},
    };
    for (const auto& e : entries)
        EXPECT_EQ(R(e.i), e.value) << e.i;

    double kernelSum = 0;
    for (const auto& row : ZICExpand::spatialKernel)
        for (double k : row)
            kernelSum += k;
    // The fractions are not exact in binary, hence a tolerance for their sum.
    EXPECT_NEAR(kernelSum, 1.0, 1e-15);
    EXPECT_EQ(ZICExpand::spatialKernel[2][2], 127 / 571.0);
    EXPECT_EQ(ZICExpand::spatialKernel[0][1], ZICExpand::spatialKernel[1][0]);

    using ZICExpand::rangeIndex;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A third argument above zero divides the difference, which is then scaled by 1000 and
    // truncated: 25 / 255 gives 98. Zero selects the comparison by ratio, where 0.5 to 1 and 2 to
    // 1 give the same index. Large differences, negative samples in a ratio and not-a-number end
    // at the limits of 2000, so the index stays inside the table.
    const struct { const char* name; int got, expected; } indices[] = {
        {"8-bit difference 25", rangeIndex(25, 0, 255.f), 98},
        {"8-bit difference 255", rangeIndex(255, 0, 255.f), 1000},
        {"8-bit negative", rangeIndex(0, 25, 255.f), -98},
        {"16-bit", rangeIndex(65535, 0, 65535.f), 1000},
        {"float absolute", rangeIndex(0.5f, 0.25f, 1.f), 250},
        {"float beyond the table", rangeIndex(3.f, 0.f, 1.f), 2000},
        {"float beyond the table, negative", rangeIndex(-3.f, 0.f, 1.f), -2000},
        {"relative 0.5 / 1", rangeIndex(0.5f, 1.f, 0.f), 999},
        {"relative 1 / 2", rangeIndex(2.f, 1.f, 0.f), 999},
        {"relative 0 / 1", rangeIndex(0.f, 1.f, 0.f), 1999},
        {"relative equal", rangeIndex(0.3f, 0.3f, 0.f), 0},
        {"relative negative sample", rangeIndex(-1.f, 1.f, 0.f), 2000},
        {"not a number", rangeIndex(nan, 1.f, 1.f), 2000},
    };
    for (const auto& c : indices)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST_F(UpsampleSolutionTest, APictureFarLargerThanThePoolIsUpSampledWithManyThreadsAsked)
{
    // Lines of 1 MiB in a pool of four 1 MiB blocks: however many threads are asked for, only
    // as many run as the pool can serve, and every line is written.
    setPool(4);
    parallelThreads = 64;
    // A line takes 262144 x 4 bytes = 1 MiB, so the guide needs 16 MiB, four times the pool.
    const int W = 262144, H = 16;
    ZImageCached guide(W, H, ZImage::RGBA, 8);
    for (int y = 0; y < H; ++y) {
        // Each line is unlocked before the next is locked, so filling the guide holds one line at
        // a time.
        uint8_t* line = guide.LockLine(y, true);
        for (int x = 0; x < W; ++x) {
            uint8_t* p = line + std::size_t(x) * 4;
            p[0] = 40;
            p[1] = 50;
            p[2] = 60;
            p[3] = 255;
        }
        guide.UnlockLine(y);
    }
    const ZImage coarse = filled(64, 4, ZImage::RGBA, 8, {40, 50, 60, 255});
    const ZImage solution = filled(64, 4, ZImage::Grey, 8, {77});
    std::unique_ptr<ZImageCached> out;
    ASSERT_NO_THROW(out = run(guide, solution, coarse));
    ASSERT_TRUE(out);
    // A lock left behind would keep its block occupied, which a pool of four cannot afford.
    EXPECT_EQ(lockedBlocks(), 0);
    int wrong = 0;
    for (int y = 0; y < H; ++y) {
        const uint8_t* line = out->LockLineConst(y);
        ASSERT_NE(line, nullptr);
        // The first, middle and last columns stand for the whole line; 76 is accepted because the
        // mean is truncated.
        for (int x : {0, W / 2, W - 1})
            wrong += line[x] == 77 || line[x] == 76 ? 0 : 1;
        out->UnlockLine(y);
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(UpsampleSolutionTest, ErrorsInsideTheRowsReachTheCaller)
{
    ZImageCached guide(5, 5, ZImage::RGBA, 8);
    // The size and layout still pass the checks at the start, so the error arises when a row is
    // locked.
    guide.Release(); // geometry without blocks: no line can be locked
    const ZImage coarse = filled(2, 2, ZImage::RGBA, 8, {1, 1, 1, 255});
    const ZImage solution = filled(2, 2, ZImage::Grey, 8, {1});
    // An exception that escapes a worker thread would end the program, so it has to be carried
    // over to the calling thread.
    parallelThreads = 3;
    try {
        run(guide, solution, coarse);
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid Bitmap"));
        EXPECT_TRUE(e.location().contains(QStringLiteral("ZICExpand")));
    }
    // The locks taken before the failure must have been given back as well.
    EXPECT_EQ(lockedBlocks(), 0);
}

} // namespace

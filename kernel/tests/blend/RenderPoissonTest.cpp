// Maximum-weight compositing: the winner per pixel, the alpha options and the seam marks.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderPoisson.h"

#include <cmath>

using namespace rendertest;

namespace {

using RenderPoissonTest = RenderFixture;

// Columns 2 and 3 are covered by the first two pieces, and column 3 is checked for the winner.
// Equal weights, including -1 for both, leave the first piece in place, so the order of the list
// decides a tie.
TEST_F(RenderPoissonTest, HighestScoreWinsAndTiesKeepTheFirst)
{
    for (int bits : {8, 16, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const double f = fullScale(bits);
        struct Case
        {
            int wa, wb;
            double expectedRed;
        };
        for (const Case c : {Case{-1, -1, 0.6}, Case{10, 200, 0.2}, Case{200, 10, 0.6}, Case{7, 7, 0.6}}) {
            Pieces pieces;
            pieces.add(makePiece(0, 0, 4, 2, bits, {0.6 * f, 0, 0, f}, c.wa, 1));
            pieces.add(makePiece(2, 0, 4, 2, bits, {0.2 * f, 0, 0, f}, c.wb, 2));
            // The piece is white, so a compositor that copied its colour despite the alpha of 0
            // would show up in column 6.
            pieces.add(makePiece(6, 0, 2, 2, bits, {f, f, f, 0}, -1, 3));   // alpha 0: never drawn
            ZImageCached output(8, 2, ZImage::RGBA, bits);
            ZICRenderPoisson(&pieces.list, &output, nullptr, nullptr).run();
            // Integer images hold the truncated value, float images the value rounded to float;
            // the expectation repeats that conversion.
            EXPECT_EQ(pixel(output, 1, 1)[0], double(bits == 32 ? float(0.6 * f) : std::floor(0.6 * f)));
            EXPECT_EQ(pixel(output, 3, 1)[0], double(bits == 32 ? float(c.expectedRed * f)
                                                                : std::floor(c.expectedRed * f)))
                << "weights " << c.wa << "/" << c.wb;
            EXPECT_EQ(pixel(output, 3, 1)[3], f);
            EXPECT_EQ(pixel(output, 6, 0), (Pixel{0, 0, 0, 0}));
        }
    }
}

TEST_F(RenderPoissonTest, IndexInAlphaAndTheWrap)
{
    for (int bits : {8, 16, 32}) {
        Pieces pieces;
        // The piece starts at column 8 of a 10-wide output and is 4 wide, so it continues on
        // columns 0 and 1. Its alpha of 1 is small but not 0, which is enough for it to be drawn.
        pieces.add(makePiece(8, 0, 4, 1, bits, {1, 1, 1, 1}, -1, 300));
        ZImageCached output(10, 1, ZImage::RGBA, bits);
        ZICRenderPoisson compositor(&pieces.list, &output, nullptr, nullptr);
        compositor.indexInAlpha = true;
        compositor.run();
        // The index goes into alpha without scaling. In 8 bits only the low byte of 300 fits, 300
        // - 256 = 44, while 16-bit and float samples hold 300 itself.
        const double expected = bits == 8 ? 44 : 300;
        for (int x : {8, 9, 0, 1})
            EXPECT_EQ(pixel(output, x, 0)[3], expected) << bits << " bits, column " << x;
        EXPECT_EQ(pixel(output, 2, 0)[3], 0);
    }
}

// Left half piece 1, right half piece 2 on a 6 x 4 output: the seam runs between columns 2
// and 3 on rows 1 and 2.
TEST_F(RenderPoissonTest, SeamsAreDrawnFromTheRedValueInsideTheBorder)
{
    struct Case
    {
        int bits;
        Pixel left, right, leftMarked, rightMarked;
    };
    // The red value alone picks the direction, and half the range is then added to or taken from
    // all three colours, with clamping. Red 200 is high: 200 - 127 = 73, while 40 and 90 end at 0.
    // Red 100 is low: 100 + 127 = 227, 30 + 127 = 157, and green 240 is raised to 255 although it
    // is bright itself. In 16 bits the step is 32767.
    const Case cases[] = {
        {8, {200, 40, 90, 255}, {100, 240, 30, 255}, {73, 0, 0, 255}, {227, 255, 157, 255}},
        {16, {40000, 1000, 65000, 65535}, {100, 0, 40000, 65535}, {7233, 0, 32233, 65535}, {32867, 32767, 65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        Pieces pieces;
        pieces.add(makePiece(0, 0, 3, 4, c.bits, c.left, -1, 1));
        pieces.add(makePiece(3, 0, 3, 4, c.bits, c.right, -1, 2));
        ZImageCached output(6, 4, ZImage::RGBA, c.bits);
        ZICRenderPoisson compositor(&pieces.list, &output, nullptr, nullptr);
        compositor.markSeams = true;
        compositor.run();
        for (int y = 0; y < 4; ++y) {
            // The first and last row carry no marks although the pieces meet there too.
            const bool inside = y == 1 || y == 2;
            EXPECT_EQ(pixel(output, 2, y), inside ? c.leftMarked : c.left) << "row " << y;
            EXPECT_EQ(pixel(output, 3, y), inside ? c.rightMarked : c.right) << "row " << y;
            // The mark is one pixel wide on each side of the seam, so column 1 keeps its colour.
            EXPECT_EQ(pixel(output, 1, y), c.left);
        }
    }

    Pieces pieces;
    pieces.add(makePiece(0, 0, 3, 4, 32, {0.8, 0.2, 0.6, 1}, -1, 1));
    pieces.add(makePiece(3, 0, 3, 4, 32, {0.4, 0.9, 0.7, 1}, -1, 2));
    ZImageCached output(6, 4, ZImage::RGBA, 32);
    ZICRenderPoisson compositor(&pieces.list, &output, nullptr, nullptr);
    compositor.markSeams = true;
    compositor.run();
    const Pixel left = pixel(output, 2, 1);
    const Pixel right = pixel(output, 3, 2);
    // In float the step is 0.5 and the limits are 0 and 1: 0.8 - 0.5 = 0.3 and 0.2 ends at 0,
    // while 0.4 + 0.5 = 0.9 and 0.9 ends at 1.
    const Pixel expectedLeft{0.3, 0, 0.1, 1}, expectedRight{0.9, 1, 1, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(left[k], expectedLeft[k], 1e-6) << k;
        EXPECT_NEAR(right[k], expectedRight[k], 1e-6) << k;
    }
}

// Marks need a row with neighbours above and below, and an output of two rows has none.
TEST_F(RenderPoissonTest, NoSeamPassOnTwoRowsOrAfterAnAbort)
{
    Pieces pieces;
    pieces.add(makePiece(0, 0, 3, 2, 8, {200, 40, 90, 255}, -1, 1));
    pieces.add(makePiece(3, 0, 3, 2, 8, {100, 240, 30, 255}, -1, 2));
    ZImageCached output(6, 2, ZImage::RGBA, 8);
    ZICRenderPoisson twoRows(&pieces.list, &output, nullptr, nullptr);
    twoRows.markSeams = true;
    twoRows.run();
    EXPECT_EQ(pixel(output, 2, 1), (Pixel{200, 40, 90, 255}));

    Pieces tall;
    tall.add(makePiece(0, 0, 3, 5, 8, {200, 40, 90, 255}, -1, 1));
    tall.add(makePiece(3, 0, 3, 5, 8, {100, 240, 30, 255}, -1, 2));
    ZImageCached untouched(6, 5, ZImage::RGBA, 8);
    // The flag is already set when run() begins, so no row is composited and no step is counted.
    // Row 2 is an inner row, where a seam pass would have left marks.
    std::atomic<bool> abort{true};
    ZICRenderPoisson aborted(&tall.list, &untouched, &abort, nullptr);
    aborted.markSeams = true;
    StepCounter<ZICRenderPoisson> counter(aborted);
    aborted.run();
    EXPECT_EQ(counter.steps.load(), 0);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(pixel(untouched, x, 2), (Pixel{0, 0, 0, 0}));
}

} // namespace

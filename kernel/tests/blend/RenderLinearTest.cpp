// Linear blending: the weighted mean per pixel, the wrap at the right edge, rounding per
// sample type, progress and abort, errors of rows and of pieces.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderLinear.h"

#include <QSignalSpy>

#include <cmath>

using namespace rendertest;

namespace {

// The parameter is the number of bits per sample: 8 and 16 are integers, 32 is float with a full
// scale of 1.0.
class RenderLinearTest : public RenderFixture, public ::testing::WithParamInterface<int>
{
};

// One pixel under one or two pieces. Values are written once on the 8-bit scale and multiplied up
// to the sample type under test.
struct MeanCase
{
    const char* name;
    Pixel a, b;       // 8-bit scale; b.alpha < 0: no second piece
    int wa, wb;       // weight maps (-1: none)
    Pixel expected;   // 8-bit scale
};

TEST_P(RenderLinearTest, WeightedMeanOfTheCoveringPieces)
{
    const int bits = GetParam();
    // Factor from the 8-bit scale: 1 for 8 bits, 257 for 16 and 1/255 for float, so a red of 200
    // becomes 51400 in 16 bits.
    const double s = fullScale(bits) / 255.0;
    // Two rules show here. When the weights of all covering pieces are 0, the result falls back to
    // the plain mean, (200 + 0) / 2 = 100. A piece with alpha 0 does not count at all, even with
    // weight 200 against 40: colour and alpha of the other piece come through unchanged, 128
    // rather than 64.
    const MeanCase cases[] = {
        {"plain mean", {200, 0, 0, 255}, {0, 0, 100, 255}, -1, -1, {100, 0, 50, 255}},
        {"weights 255/0", {200, 0, 0, 255}, {0, 0, 100, 255}, 255, 0, {200, 0, 0, 255}},
        {"weights 0/0", {200, 0, 0, 255}, {0, 0, 100, 255}, 0, 0, {100, 0, 50, 255}},
        {"alpha 128 alone", {10, 20, 30, 128}, {0, 0, 0, -1}, -1, -1, {10, 20, 30, 128}},
        {"beside alpha 0", {10, 20, 30, 128}, {90, 90, 90, 0}, -1, -1, {10, 20, 30, 128}},
        {"beside alpha 0, weighted", {10, 20, 30, 128}, {90, 90, 90, 0}, 40, 200, {10, 20, 30, 128}},
    };
    for (const MeanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        const auto scaled = [&](const Pixel& p) { return Pixel{p[0] * s, p[1] * s, p[2] * s, p[3] * s}; };
        pieces.add(makePiece(0, 0, 4, 3, bits, scaled(c.a), c.wa, 1));
        // Only a negative alpha drops the second piece; alpha 0 must still add one, since two of
        // the cases are about a transparent neighbour.
        if (c.b[3] >= 0)
            pieces.add(makePiece(1, 0, 4, 3, bits, scaled(c.b), c.wb, 2));
        ZImageCached output(6, 3, ZImage::RGBA, bits);
        ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
        // The pieces span columns 0 to 3 and 1 to 4, so column 2 lies under both.
        const Pixel got = pixel(output, 2, 1);
        for (int k = 0; k < 4; ++k) {
            if (bits == 32)
                EXPECT_NEAR(got[k], c.expected[k] * s, 1e-6) << "channel " << k;
            else
                EXPECT_EQ(got[k], std::floor(c.expected[k] * s + 0.5)) << "channel " << k;
        }
    }
}

TEST_P(RenderLinearTest, PieceBeyondTheRightEdgeLandsAtTheLeft)
{
    const int bits = GetParam();
    const double f = fullScale(bits);
    Pieces pieces;
    // Five columns from x = 8 in a width of 10 fill 8 and 9, then go on at 0, 1 and 2.
    pieces.add(makePiece(8, 0, 5, 2, bits, {f, 0, 0, f}));
    ZImageCached output(10, 2, ZImage::RGBA, bits);
    ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
    for (int x = 0; x < 10; ++x) {
        const bool covered = x >= 8 || x < 3;
        EXPECT_EQ(pixel(output, x, 1)[0], covered ? f : 0.0) << "column " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, RenderLinearTest, ::testing::Values(8, 16, 32));

using RenderLinearFixture = RenderFixture;

TEST_F(RenderLinearFixture, RoundsHalfUpForIntegersAndNotAtAllForFloat)
{
    {
        Pieces pieces;
        // Two opaque pieces without weight maps count equally: (65535 + 0) / 2 = 32767.5, which
        // has to go up.
        pieces.add(makePiece(0, 0, 2, 1, 16, {65535, 0, 0, 65535}));
        pieces.add(makePiece(0, 0, 2, 1, 16, {0, 0, 0, 65535}));
        ZImageCached output(2, 1, ZImage::RGBA, 16);
        ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
        EXPECT_EQ(pixel(output, 0, 0)[0], 32768.0);   // 32767.5
    }
    {
        Pieces pieces;
        pieces.add(makePiece(0, 0, 2, 1, 32, {0.3, 0.1, 0.0, 0.5}));
        pieces.add(makePiece(0, 0, 2, 1, 32, {0.4, 0.2, 0.0, 0.25}));
        ZImageCached output(2, 1, ZImage::RGBA, 32);
        ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
        // Alpha acts as the weight of the colour, (0.15 + 0.10) / 0.75 = 0.333, while the
        // resulting alpha is the mean of the two, 0.75 / 2 = 0.375. The sum is worked in float
        // because the comparison is exact.
        const float r = (0.3f * 0.5f + 0.4f * 0.25f) / 0.75f;
        EXPECT_EQ(float(pixel(output, 1, 0)[0]), r);
        EXPECT_EQ(float(pixel(output, 1, 0)[3]), 0.375f);
    }
}

TEST_F(RenderLinearFixture, UncoveredColumnsAndOtherDepthsAreLeftAlone)
{
    Pieces pieces;
    pieces.add(makePiece(2, 0, 2, 4, 8, {50, 60, 70, 255}));
    pieces.add(makePiece(4, 0, 2, 4, 8, {50, 60, 70, 0}));
    ZImageCached output(8, 4, ZImage::RGBA, 8);
    // The output starts with a recognisable colour, so a column that was cleared or blended by
    // mistake would show. Columns 4 and 5 do have a piece, but its alpha is 0 and they must keep
    // the fill too.
    fillImage(output, {1, 2, 3, 4});
    ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
    for (int x = 0; x < 8; ++x) {
        const Pixel expected = x == 2 || x == 3 ? Pixel{50, 60, 70, 255} : Pixel{1, 2, 3, 4};
        EXPECT_EQ(pixel(output, x, 3), expected) << "column " << x;
    }

    // With 24 bits per sample run() returns without an exception and without a single step.
    ZImageCached odd(8, 4, ZImage::RGBA, 24);
    ZICRenderLinear other(&pieces.list, &odd, nullptr, nullptr);
    StepCounter<ZICRenderLinear> counter(other);
    other.run();
    EXPECT_EQ(counter.steps.load(), 0);
}

TEST_F(RenderLinearFixture, ProgressStepsDoNotDependOnTheThreadCount)
{
    struct Case
    {
        int rows, steps;
    };
    // The expected count is the number of rows, capped at 100. 137 is there because it does not
    // divide evenly into 100 steps, and 0 because an empty output must finish without any.
    for (const Case c : {Case{0, 0}, Case{40, 40}, Case{1000, 100}, Case{137, 100}}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.rows << " rows, " << threads << " threads");
            parallelThreads = threads;
            Pieces pieces;
            // Half the rows have no piece; they count all the same.
            if (c.rows > 0)
                pieces.add(makePiece(0, 0, 3, c.rows / 2 + 1, 8, {1, 1, 1, 255}));
            ZImageCached output(3, c.rows, ZImage::RGBA, 8);
            ZICRenderLinear blender(&pieces.list, &output, nullptr, nullptr);
            StepCounter<ZICRenderLinear> counter(blender);
            EXPECT_EQ(blender.nbSteps(), c.steps);
            blender.run();
            EXPECT_EQ(counter.steps.load(), c.steps);
        }
    }
}

TEST_F(RenderLinearFixture, AbortBeforeRunBlendsNothing)
{
    Pieces pieces;
    pieces.add(makePiece(0, 0, 4, 40, 8, {9, 9, 9, 255}));
    ZImageCached output(4, 40, ZImage::RGBA, 8);
    // The flag is already set when run() starts, so not even the first row may be blended or
    // counted. The zeros expected below are what a new image holds before anything is written.
    std::atomic<bool> abort{true};
    ZICRenderLinear blender(&pieces.list, &output, &abort, nullptr);
    QSignalSpy spy(&blender, &ZICRenderAlgorithm::progressStep);
    blender.run();
    EXPECT_EQ(spy.count(), 0);
    for (int y : {0, 39})
        EXPECT_EQ(pixel(output, 1, y), (Pixel{0, 0, 0, 0}));
}

// A sound piece comes first in the list at (0, 0). If the checks were made piece by piece while
// blending, it would leave {5, 5, 5, 255} in the output before the bad one was found; the zero
// pixel at the end rules that out.
TEST_F(RenderLinearFixture, PiecesThatDoNotFitTheOutputAreRefusedBeforeAnyRow)
{
    struct Case
    {
        const char* name;
        int x, width, weightWidth, weightHeight, bits;
    };
    // A weightWidth of 0 means no weight map. Passing the right edge is allowed, but x must lie in
    // 0 to 9 here and the width may not exceed 10, or a wrapped piece would overlap itself.
    const Case cases[] = {
        {"x negative", -1, 4, 0, 0, 8},  {"x at the width", 10, 4, 0, 0, 8},
        {"wider than the output", 0, 11, 0, 0, 8}, {"narrow weight map", 2, 4, 3, 4, 8},
        {"short weight map", 2, 4, 4, 3, 8}, {"other sample type", 2, 4, 0, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        pieces.add(makePiece(0, 0, 4, 4, 8, {5, 5, 5, 255}));
        RenderBuffers* bad = pieces.add(makePiece(c.x, 0, c.width, 4, c.bits, {5, 5, 5, 255}));
        if (c.weightWidth > 0)
            bad->weightImage = new ZImageCached(c.weightWidth, c.weightHeight, ZImage::Grey, 8);
        ZImageCached output(10, 4, ZImage::RGBA, 8);
        try {
            ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "accepted";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
        }
        EXPECT_EQ(pixel(output, 0, 0), (Pixel{0, 0, 0, 0}));
    }
}

class RenderLinearTinyPool : public RenderFixture
{
protected:
    // Four blocks of 1 MiB: the piece takes one, the pinned filler two and the first half of the
    // output the last, so rows 4 to 7 of the output find none free.
    int poolMB() const override { return 4; }
};

TEST_F(RenderLinearTinyPool, FailingLineLockIsReportedOnceAfterTheRegion)
{
    // On one thread the rows run in order, so rows 0 to 3 are finished before row 4 asks for the
    // missing block; the check at the end relies on this.
    parallelThreads = 1;
    // Two one-block pieces side by side and an output of two blocks (1 MiB each): 65536 RGBA8
    // pixels a line, 4 lines a block. The piece on the right sits in the pool's last free
    // block; the second block of the output then needs a victim, every candidate is dirty and
    // the temporary folder is full.
    const int W = 65536;
    Pieces pieces;
    pieces.add(makePiece(0, 0, W / 2, 8, 8, {100, 0, 0, 255}));
    ZImageCached output(W, 8, ZImage::RGBA, 8);
    ZImageCached filler(1048576, 2, ZImage::Grey, 8);   // keeps two blocks pinned
    filler.LockLine(0, true);
    filler.LockLine(1, true);
    // Set only now, so that the allocations and fills above cannot trip over it and the first
    // failure happens inside run().
    noSpace = true;
    try {
        ZICRenderLinear(&pieces.list, &output, nullptr, nullptr).run();
        FAIL() << "no error";
    } catch (const ZException& e) {
        // The error raised by the line lock must reach the caller with its own message and
        // location, not as a general failure of the blender.
        EXPECT_EQ(e.message(), QStringLiteral("No more space in temporary folder"));
        EXPECT_FALSE(e.location().isEmpty());
    }
    // Unpinning the filler and allowing writes again come before the read-back, since pixel()
    // locks lines and may itself need to swap a block out.
    filler.UnlockLine(0);
    filler.UnlockLine(1);
    noSpace = false;
    // The rows of the first output block were written.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(pixel(output, 7, y), (Pixel{100, 0, 0, 255})) << "row " << y;
}

} // namespace

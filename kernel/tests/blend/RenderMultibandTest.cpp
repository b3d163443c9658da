// Multiband blending: level counts, progress on every path, padding of the pieces, the width
// alignment of full panoramas, the logarithm domain of float pieces and blends of constant
// pieces.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICRenderMultiband.h"

#include <QSignalSpy>

#include <cmath>

using namespace rendertest;

namespace {

// Exposes the protected steps.
class Multiband : public ZICRenderMultiband
{
public:
    using ZICRenderMultiband::ZICRenderMultiband;
    using ZICRenderMultiband::enlargePiece;
    // The value can drop during run(), when the width of a full panorama has to be aligned first,
    // so it is read after the run, while levelCount() is checked before it.
    int currentLevels() const { return levels; }
};

using RenderMultibandTest = RenderFixture;

// The expected count is the smallest n of at least 1 for which the side fits in 2^(n + 1): 1000
// fits in 1024 = 2^10 and gives 9, 17 needs 32 = 2^5 and gives 4. Pairs such as 8 and 9 or 16 and
// 17 pin the rounding at a power of two.
TEST_F(RenderMultibandTest, LevelCountFollowsTheMedianSide)
{
    struct Case
    {
        int side, levels;
    };
    for (const Case c : {Case{4, 1}, Case{5, 2}, Case{8, 2}, Case{9, 3}, Case{16, 3}, Case{17, 4}, Case{100, 6},
                         Case{1000, 9}, Case{1024, 9}, Case{4000, 11}}) {
        Pieces pieces;
        pieces.add(std::make_unique<RenderBuffers>());
        // Only the colour image is set, so the count has to come from the size of the piece,
        // without its weights.
        pieces.owned.back()->colourImage = new ZImageCached(c.side, c.side, ZImage::RGBA, 8);
        EXPECT_EQ(ZICRenderMultiband::levelCountFor(pieces.list, 0), c.levels) << "side " << c.side;
    }

    // 1000 x 600: sorted (600, 1000), element 1.
    Pieces one;
    one.add(makePiece(0, 0, 1000, 600, 8, {1, 1, 1, 255}));
    ZImageCached output(1000, 600, ZImage::RGBA, 8);
    ZICRenderMultiband automatic(&one.list, &output, 0, false, false, false, nullptr, nullptr);
    EXPECT_EQ(automatic.levelCount(), 9);
    // 25 steps at 9 levels fit 3 * levels - 2, as does the single step of a one-level blend. The
    // number of pieces does not enter: two pieces at 9 levels are also expected to take 25.
    EXPECT_EQ(automatic.nbSteps(), 25);
    struct Setting
    {
        int setting, levels;
    };
    // A positive setting is a count of its own, capped at the automatic one, so 20 becomes 9. A
    // negative setting is taken off the automatic count, 9 - 2 = 7, and the result stops at 1 when
    // it would go lower, as with -20.
    for (const Setting s : {Setting{3, 3}, Setting{20, 9}, Setting{-2, 7}, Setting{-20, 1}})
        EXPECT_EQ(ZICRenderMultiband::levelCountFor(one.list, s.setting), s.levels) << "setting " << s.setting;

    RenderBuffersList none;
    // Without pieces there is no side to take a median from, and the count falls back to the
    // lowest value.
    EXPECT_EQ(ZICRenderMultiband::levelCountFor(none, 0), 1);
}

// The number of emitted steps has to match nbSteps() even when there is nothing to blend, or a
// progress display that adds them up would stop short of its total.
TEST_F(RenderMultibandTest, EmptyListWritesNothingAndStillCountsItsStep)
{
    RenderBuffersList none;
    ZImageCached output(16, 8, ZImage::RGBA, 8);
    ZICRenderMultiband blender(&none, &output, 0, true, false, false, nullptr, nullptr);
    QSignalSpy spy(&blender, &ZICRenderAlgorithm::progressStep);
    EXPECT_EQ(blender.nbSteps(), 1);
    blender.run();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(pixel(output, 3, 3), (Pixel{0, 0, 0, 0}));
}

TEST_F(RenderMultibandTest, OneLevelIsOneLinearBlend)
{
    Pieces pieces;
    // All four sides are 4, which gives one level. The pieces cover columns 0..3 and 2..5, so they
    // share columns 2 and 3.
    pieces.add(makePiece(0, 0, 4, 4, 8, {200, 0, 0, 255}));
    pieces.add(makePiece(2, 0, 4, 4, 8, {0, 0, 100, 255}));
    ZImageCached output(8, 4, ZImage::RGBA, 8);
    ZICRenderMultiband blender(&pieces.list, &output, 0, false, false, false, nullptr, nullptr);
    ASSERT_EQ(blender.levelCount(), 1);
    QSignalSpy spy(&blender, &ZICRenderAlgorithm::progressStep);
    blender.run();
    EXPECT_EQ(spy.count(), 1);
    // Both pieces cover column 3 with equal weight: red is (200 + 0) / 2 = 100, blue is (0 + 100)
    // / 2 = 50, and alpha stays full.
    EXPECT_EQ(pixel(output, 3, 2), (Pixel{100, 0, 50, 255}));
    // Padding would have moved the piece from column 2 to column 0; a single level needs no border
    // for its filters.
    EXPECT_EQ(pieces.list[1]->x, 2);   // not enlarged
}

// A lone constant piece has nothing to mix with, so splitting it into levels and adding them up
// again has to return its colour, and its uniform weight of 200 must cancel out. The median side
// is 90, which gives 6 automatic levels, so setting 7 runs as 6.
TEST_F(RenderMultibandTest, ConstantPieceComesBackAtEveryLevelCount)
{
    for (int bits : {8, 16, 32}) {
        const double f = fullScale(bits);
        const Pixel colour{0.8 * f, 0.3 * f, 0.55 * f, f};
        for (int setting = 1; setting <= 7; ++setting) {
            for (bool full360 : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, " << setting << " levels, full360 " << full360);
                // The pieces are built anew for each run because run() works on them in place: it
                // can pad and reduce their images and turns float colours into logarithms.
                Pieces pieces;
                pieces.add(makePiece(37, 11, 90, 70, bits, colour, 200));
                // 160 is 5 * 32, and 32 = 2^5 is the column step of the coarsest of 6 levels, so
                // the full360 runs here go through without aligning the width.
                ZImageCached output(160, 96, ZImage::RGBA, bits);
                ZICRenderMultiband blender(&pieces.list, &output, setting, full360, false, false, nullptr, nullptr);
                StepCounter<ZICRenderMultiband> counter(blender);
                blender.run();
                EXPECT_EQ(counter.steps.load(), blender.nbSteps());
                // The piece covers columns 37..126 and rows 11..80. The samples therefore include
                // its first and last column and row, where a mistake in the border handling shows
                // first.
                for (int y : {11, 40, 80})
                    for (int x : {37, 80, 126}) {
                        const Pixel p = pixel(output, x, y);
                        // Integer samples need a tolerance of one unit because the colours are not
                        // whole numbers there: 0.3 * 255 is 76.5. Float samples pass through a
                        // logarithm and an exponential, hence 1e-4.
                        for (int k = 0; k < 3; ++k)
                            EXPECT_NEAR(p[k], colour[k], bits == 32 ? 1e-4 : 1.0) << x << "," << y << " channel " << k;
                        EXPECT_NEAR(p[3], f, bits == 32 ? 1e-4 : 1.0) << x << "," << y;
                    }
                // The coarse levels spread colour past the edge of the piece, but a pixel that no
                // piece covers must still end with an alpha of exactly 0.
                EXPECT_EQ(pixel(output, 5, 5)[3], 0);
            }
        }
    }
}

TEST_F(RenderMultibandTest, TwoConstantPiecesMeetInAMonotoneTransition)
{
    // A over columns 0..599, B over 400..999; feathered weights across the overlap.
    const int W = 1000, H = 500;
    Pieces pieces;
    RenderBuffers* a = pieces.add(makePiece(0, 0, 600, H, 8, {200, 60, 20, 255}, 255));
    RenderBuffers* b = pieces.add(makePiece(400, 0, 600, H, 8, {40, 160, 220, 255}, 255));
    for (int y = 0; y < H; ++y) {
        uint8_t* wa = a->weightImage->LockLine(y, true);
        uint8_t* wb = b->weightImage->LockLine(y, true);
        for (int i = 0; i < 200; ++i) {
            // The two weights add up to 255 in every column of the overlap, since the same
            // truncated quotient is taken from one and given to the other. At i = 0 they are 255
            // and 0, at i = 100 they are 127 and 128, at i = 199 they are 0 and 255.
            wa[400 + i] = uint8_t(255 - i * 255 / 199);
            wb[i] = uint8_t(i * 255 / 199);
        }
        a->weightImage->UnlockLine(y);
        b->weightImage->UnlockLine(y);
    }
    ZImageCached output(W, H, ZImage::RGBA, 8);
    // At five levels one pixel of the coarsest level spans 16 columns. The nearest columns
    // expected to be pure, 300 and 700, lie about 100 columns away from the overlap.
    ZICRenderMultiband blender(&pieces.list, &output, 5, false, false, false, nullptr, nullptr);
    blender.run();
    // The first two rows and the last one are included because the filters run out of neighbours
    // there.
    for (int y : {0, 1, 250, H - 1}) {
        SCOPED_TRACE(testing::Message() << "row " << y);
        // Off the overlap (beyond the reach of the coarsest level) the pieces stay pure.
        for (int x : {0, 1, 100, 300})
            EXPECT_EQ(pixel(output, x, y), (Pixel{200, 60, 20, 255})) << x;
        for (int x : {700, 900, 998, 999})
            EXPECT_EQ(pixel(output, x, y), (Pixel{40, 160, 220, 255})) << x;
        // Across it, red only falls and blue only rises (one step of rounding allowed).
        double red = 255, blue = 0;
        // Each pixel is compared with the extreme reached so far, not with its left neighbour.
        // Otherwise a run of reversals of one unit each would pass although together they form a
        // visible bump.
        for (int x = 0; x < W; ++x) {
            const Pixel p = pixel(output, x, y);
            EXPECT_LE(p[0], red + 1) << x;
            EXPECT_GE(p[2], blue - 1) << x;
            EXPECT_EQ(p[3], 255) << x;
            red = std::min(red, p[0]);
            blue = std::max(blue, p[2]);
        }
    }
}

TEST_F(RenderMultibandTest, EnlargePiecePadsToEvenPositions)
{
    struct Case
    {
        const char* name;
        bool full360;
        int x, width, levelWidth;
        int newX, newWidth;
    };
    // The left side grows by 2 columns, plus 1 when x is odd, so that the new x is even: 5 becomes
    // 2. The right side grows by 2. A flat level cuts the padding at its edges, while a full360
    // level lets x wrap, 0 - 2 becoming 998. Where the padded width would exceed the level, 2 +
    // 1998 + 2 > 2000, the piece is laid out over the whole width from column 0.
    const Case cases[] = {
        {"x 3", false, 3, 100, 1000, 0, 105},
        {"x 5", false, 5, 100, 1000, 2, 105},
        {"x 0", false, 0, 100, 1000, 0, 102},
        {"at the right edge", false, 900, 100, 1000, 898, 102},
        {"full360 x 0 crosses the edge", true, 0, 100, 1000, 998, 104},
        {"full360 x 3", true, 3, 100, 1000, 0, 105},
        {"full360 1990 wide", true, 100, 1990, 2000, 98, 1994},
        {"full360 1998 wide unrolled", true, 100, 1998, 2000, 0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        RenderBuffers* p = pieces.add(makePiece(c.x, 7, c.width, 5, 8, {9, 8, 7, 255}, 33));
        ZImageCached output(c.levelWidth, 20, ZImage::RGBA, 8);
        Multiband blender(&pieces.list, &output, 0, c.full360, false, false, nullptr, nullptr);
        // The step is called directly, without run(), so that the geometry can be checked before
        // any reduction replaces the images.
        blender.enlargePiece(*p, c.levelWidth, 20);
        EXPECT_EQ(p->x, c.newX);
        EXPECT_EQ(p->y, 4);   // 7 - (1 + 2)
        EXPECT_EQ(p->colourImage->width, c.newWidth);
        EXPECT_EQ(p->colourImage->height, 5 + 3 + 2);
        EXPECT_EQ(p->weightImage->width, c.newWidth);
        EXPECT_EQ(pixel(*p->colourImage, c.newWidth / 2, 0)[3], 0.0);   // padding is transparent
        // Three rows were added above, so row 3 is the first row of the original piece.
        EXPECT_EQ(pixel(*p->colourImage, c.newWidth / 2, 3)[3], 255.0);
    }

    // The unrolled piece: pixels 0..1899 on columns 100..1999, 1900..1997 on 0..97, 98 and 99
    // empty.
    Pieces pieces;
    RenderBuffers* p = pieces.add(makePiece(100, 0, 1998, 1, 8, {0, 0, 0, 255}, 10));
    // The red value i % 251 identifies the source pixel, so a shifted copy is noticed. Pixel 0 has
    // red 0 like its surroundings and is told apart by its green and blue.
    for (int i : {0, 1899, 1900, 1997})
        setPixel(*p->colourImage, i, 0, {double(i % 251), 1, 2, 255});
    ZImageCached output(2000, 4, ZImage::RGBA, 8);
    Multiband blender(&pieces.list, &output, 0, true, false, false, nullptr, nullptr);
    blender.enlargePiece(*p, 2000, 4);
    ASSERT_EQ(p->colourImage->width, 2000);
    EXPECT_EQ(p->y, 0);
    // Pixel i belongs on column (100 + i) % 2000: 1899 lands on 1999, 1900 on 0 and 1997 on 97.
    EXPECT_EQ(pixel(*p->colourImage, 100, 0), (Pixel{0, 1, 2, 255}));
    EXPECT_EQ(pixel(*p->colourImage, 1999, 0), (Pixel{1899 % 251, 1, 2, 255}));
    EXPECT_EQ(pixel(*p->colourImage, 0, 0), (Pixel{1900 % 251, 1, 2, 255}));
    EXPECT_EQ(pixel(*p->colourImage, 97, 0), (Pixel{1997 % 251, 1, 2, 255}));
    for (int x : {98, 99}) {
        // The piece is two columns short of a full turn. The gap must stay empty in the weights as
        // well, or it would take part in the blend.
        EXPECT_EQ(pixel(*p->colourImage, x, 0), (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(grey(*p->weightImage, x, 0), 0);
    }
    EXPECT_EQ(grey(*p->weightImage, 97, 0), 10);
}

TEST_F(RenderMultibandTest, FullPanoramaWidthIsAlignedToTheCoarsestLevel)
{
    // 1000 x 600 pieces give 9 levels: an 8000-wide output is no multiple of 256, so the
    // residual is blended at full size and the pyramid runs one level less on a 4096-wide level
    // 0; an 8192-wide output needs nothing.
    struct Case
    {
        int width, levelsAfter;
    };
    for (const Case c : {Case{8000, 8}, Case{8192, 9}}) {
        SCOPED_TRACE(testing::Message() << c.width << " wide");
        Pieces pieces;
        // The piece starts 400 columns before the right edge and is 1000 wide, so its other 600
        // columns wrap onto columns 0..599.
        pieces.add(makePiece(c.width - 400, 0, 1000, 600, 8, {180, 90, 30, 255}, 255));
        pieces.add(makePiece(3000, 0, 1000, 600, 8, {20, 200, 120, 255}, 255));
        ZImageCached output(c.width, 600, ZImage::RGBA, 8);
        Multiband blender(&pieces.list, &output, 0, true, false, false, nullptr, nullptr);
        ASSERT_EQ(blender.levelCount(), 9);
        StepCounter<Multiband> counter(blender);
        blender.run();
        // The step total is the same on both paths: the separate blend of the residual makes up
        // for the level that the pyramid loses.
        EXPECT_EQ(counter.steps.load(), 25);
        // 8000 / 256 is 31.25, so the width is aligned and 8 levels remain; 4096 is a multiple of
        // 128, the step of the coarsest of 8. 8192 / 256 is 32, and all 9 levels stay.
        EXPECT_EQ(blender.currentLevels(), c.levelsAfter);
        // The piece over the right edge comes back on both sides, the other one in its place.
        for (int x : {c.width - 300, c.width - 1, 0, 500}) {
            const Pixel p = pixel(output, x, 300);
            EXPECT_NEAR(p[0], 180, 2) << x;
            EXPECT_NEAR(p[1], 90, 2) << x;
            EXPECT_NEAR(p[3], 255, 1) << x;
        }
        EXPECT_NEAR(pixel(output, 3500, 300)[1], 200, 2);
        EXPECT_EQ(pixel(output, 2000, 300)[3], 0);
    }
}

TEST_F(RenderMultibandTest, FloatPiecesBlendAsLogarithmsAndStayWithinTheirRange)
{
    // Samples 0 and 1e-7 are raised to 1e-5 before the logarithm.
    {
        Pieces pieces;
        RenderBuffers* p = pieces.add(makePiece(0, 0, 4, 4, 32, {0, 1e-7, 0.5, 1}));
        ZImageCached output(4, 4, ZImage::RGBA, 32);
        ZICRenderMultiband(&pieces.list, &output, 1, false, false, false, nullptr, nullptr).run();
        // With one level the piece is not reduced, so after run() its own image still shows the
        // logarithms. Alpha is left out of the conversion. The comparison is made in float because
        // that is the precision of the stored samples.
        const Pixel logs = pixel(*p->colourImage, 1, 1);
        EXPECT_EQ(float(logs[0]), float(std::log(1e-5)));
        EXPECT_EQ(float(logs[1]), float(std::log(1e-5)));
        EXPECT_EQ(float(logs[2]), float(std::log(0.5)));
        EXPECT_EQ(logs[3], 1.0);
        EXPECT_NEAR(pixel(output, 1, 1)[2], 0.5, 1e-6);
    }
    // Sharp edges overshoot in the pyramid; the exponential is clamped to the inputs' range.
    for (double bright : {0.9, 4.0}) {
        Pieces pieces;
        RenderBuffers* p = pieces.add(makePiece(0, 0, 64, 48, 32, {0.05, 0.05, 0.05, 1}, 128));
        // A bright strip four columns wide on a dark ground, with green nearly black inside it,
        // gives steep edges in the logarithm domain.
        for (int y = 0; y < 48; ++y)
            for (int x = 30; x < 34; ++x)
                setPixel(*p->colourImage, x, y, {bright, 0.001, bright, 1});
        pieces.add(makePiece(20, 0, 44, 48, 32, {bright, bright, 0.2, 1}, 128));
        ZImageCached output(64, 48, ZImage::RGBA, 32);
        ZICRenderMultiband(&pieces.list, &output, 0, false, false, false, nullptr, nullptr).run();
        // The upper limit is the brightest input but not less than 1: inputs up to 0.9 may rise to
        // 1.0, inputs up to 4.0 must stay at 4.0.
        const double ceiling = bright < 1.0 ? 1.0 : bright;
        double highest = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const Pixel q = pixel(output, x, y);
                for (int k = 0; k < 3; ++k)
                    highest = std::max(highest, q[k]);
            }
        EXPECT_LE(highest, ceiling * (1 + 1e-6)) << "brightest input " << bright;
        // The lower bound keeps an empty or strongly darkened output from passing the limit above.
        EXPECT_GT(highest, 0.5 * bright);
    }
}

// An output placed in its window as the rectangle coveredArea() names receives exactly the
// whole-window blend's pixels there, and the whole-window blend leaves everything outside it
// transparent black: noisy pieces with ragged alpha and sloping weights, on wrapping windows
// (one the coarsest level divides, one whose width is aligned first), beside the wrap, on a
// pole and across the wrap (the whole width), on a flat window, at 8 and 16 bits.
TEST_F(RenderMultibandTest, OutputPlacedInItsWindowHoldsTheWholeWindowBlend)
{
    struct Box
    {
        int x, y, w, h;
    };
    struct Case
    {
        const char* name;
        int W, H, bits;
        bool full360, bottom, top;
        std::vector<Box> boxes;
        bool wholeWidth;
    };
    const Case cases[] = {
        {"aligned width", 1000, 500, 8, true, false, false, {{300, 180, 130, 100}, {390, 200, 120, 110}}, false},
        {"aligned width, 16 bits", 1000, 500, 16, true, false, false, {{300, 180, 130, 100}, {390, 200, 120, 110}},
         false},
        {"divided width", 1024, 512, 8, true, false, false, {{301, 181, 130, 100}, {391, 203, 120, 110}}, false},
        {"beside the wrap", 1000, 500, 8, true, false, false, {{860, 40, 130, 100}, {4, 60, 120, 90}}, false},
        {"on the nadir", 1024, 512, 8, true, true, true, {{500, 400, 130, 112}, {560, 380, 120, 100}}, true},
        {"across the wrap", 1000, 500, 8, true, false, false, {{930, 200, 130, 100}, {10, 220, 120, 90}}, true},
        {"flat window", 900, 400, 8, false, false, false, {{0, 150, 130, 100}, {100, 170, 120, 110}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 257 maps the 8-bit range onto the 16-bit one exactly: 255 * 257 = 65535.
        const double scale = c.bits == 8 ? 1.0 : 257.0;
        auto makePieces = [&](Pieces& pieces) {
            for (std::size_t k = 0; k < c.boxes.size(); ++k) {
                const Box& b = c.boxes[k];
                RenderBuffers* p = pieces.add(makePiece(b.x, b.y, b.w, b.h, c.bits, {0, 0, 0, 0}, 0, int(k) + 1));
                for (int y = 0; y < b.h; ++y)
                    for (int x = 0; x < b.w; ++x) {
                        // The noise depends only on the piece and the position, so both calls of
                        // makePieces build identical pieces. Two sets are needed because a blend
                        // changes its pieces.
                        const uint32_t n = mixBits(uint32_t(k * 1000003 + y * 4099 + x));
                        // Ragged left and right borders of empty pixels.
                        const bool empty = x < int(n % 5) || b.w - x <= int((n >> 8) % 5);
                        const double a = empty ? 0.0 : 255.0;
                        setPixel(*p->colourImage, x, y,
                                 {double(n & 255) * scale, double((n >> 8) & 255) * scale,
                                  double(80 + 100 * k) * scale, a * scale});
                        // The weight climbs from 1 at the left edge to 253 at most and does not
                        // reach 0, so a pixel is empty through its alpha alone. It stays in the
                        // 8-bit range for 16-bit colours too.
                        setPixel(*p->weightImage, x, y, {double(1 + (x * 254) / b.w), 0, 0, 0});
                    }
            }
        };
        Pieces wholePieces;
        makePieces(wholePieces);
        ZImageCached whole(c.W, c.H, ZImage::RGBA, c.bits);
        ZICRenderMultiband(&wholePieces.list, &whole, 0, c.full360, c.bottom, c.top, nullptr, nullptr).run();

        Pieces placedPieces;
        makePieces(placedPieces);
        // The blender starts without an output because the size of the output follows from
        // coveredArea(). setOutput() then has to come before run().
        ZICRenderMultiband blender(&placedPieces.list, nullptr, 0, c.full360, c.bottom, c.top, nullptr, nullptr);
        const QRect area = blender.coveredArea(c.W, c.H);
        ASSERT_TRUE(QRect(0, 0, c.W, c.H).contains(area));
        // A rectangle close to the whole window would make the comparison below prove little.
        EXPECT_LT(qint64(area.width()) * area.height(), qint64(c.W) * c.H / 2);
        EXPECT_EQ(area.width() == c.W, c.wholeWidth);
        ZImageCached placed(area.width(), area.height(), ZImage::RGBA, c.bits);
        blender.setOutput(&placed, c.W, c.H, area);
        blender.run();

        int differing = 0, outside = 0, covered = 0;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const Pixel expected = pixel(whole, x, y);
                covered += expected[3] > 0;
                if (area.contains(x, y))
                    differing += pixel(placed, x - area.x(), y - area.y()) != expected;
                else
                    outside += expected != Pixel{0, 0, 0, 0};
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(outside, 0);
        // The largest piece has 130 x 112 = 14560 pixels, so more than one piece's worth of pixels
        // must be covered; two empty blends would agree as well.
        EXPECT_GT(covered, 15000);
    }
}

TEST_F(RenderMultibandTest, AbortBeforeRunNormalisesAndConvertsButWritesNothing)
{
    Pieces pieces;
    RenderBuffers* a = pieces.add(makePiece(0, 0, 200, 100, 32, {0.0, 0.5, 0.5, 1}, 100));
    pieces.add(makePiece(100, 0, 200, 100, 32, {0.5, 0.5, 0.5, 1}, 100));
    ZImageCached output(300, 100, ZImage::RGBA, 32);
    std::atomic<bool> abort{true};
    ZICRenderMultiband blender(&pieces.list, &output, 0, false, false, false, &abort, nullptr);
    QSignalSpy spy(&blender, &ZICRenderAlgorithm::progressStep);
    blender.run();
    EXPECT_EQ(spy.count(), 1);
    for (int x : {0, 150, 299})
        EXPECT_EQ(pixel(output, x, 50), (Pixel{0, 0, 0, 0})) << x;
    // The pieces hold their reduced images; weights normalised, colours as logarithms.
    EXPECT_EQ(a->colourImage->width, (200 + 2 + 1) / 2);
    // Only the first piece covers this spot, so its weight of 100 is normalised to the full 255.
    EXPECT_EQ(grey(*a->weightImage, 10, 10), 255);
    // Red was 0, which is raised to 1e-5, and its logarithm is about -11.5.
    EXPECT_LT(pixel(*a->colourImage, 10, 10)[0], -11.0);
}

// Every memory block of the pool is back in the free list: no picture holds one.
bool poolIsFree()
{
    ZPoolMemManager& pool = *ZPoolMemManager::instance();
    for (int i = 0; i < pool.blockCount(); ++i)
        if (pool.block(i)->lockCount.load() != ZPoolMemBloc::freeLockCount)
            return false;
    return true;
}

class RenderMultibandSmallPool : public RenderFixture
{
protected:
    // 8 MB hold the pieces and the output of the failing blend but not its pyramid as well, so the
    // pool has to swap during run().
    int poolMB() const override { return 8; }
};

TEST_F(RenderMultibandSmallPool, FailuresAndAbortsLeaveNoImageBehind)
{
    // A full temporary folder makes the pyramid fail once the pool has to swap: the error
    // leaves run(), and the level images and details made so far are gone with it.
    for (bool full360 : {false, true}) {
        SCOPED_TRACE(testing::Message() << "full360 " << full360);
        {
            Pieces pieces;
            pieces.add(makePiece(0, 0, 700, 500, 8, {200, 10, 10, 255}, 100));
            pieces.add(makePiece(500, 0, 700, 500, 8, {10, 10, 200, 255}, 100));
            ZImageCached output(1100, 500, ZImage::RGBA, 8);
            // The switch is set after the pieces and the output exist, so that the failure falls
            // into run(), and cleared before they are destroyed.
            noSpace = true;
            ZICRenderMultiband blender(&pieces.list, &output, 0, full360, false, false, nullptr, nullptr);
            EXPECT_THROW(blender.run(), ZException);
            noSpace = false;
        }
        // The check stands outside the block: the pieces, the output and the blender must be gone
        // before the pool can be expected to be free.
        EXPECT_TRUE(poolIsFree());
    }

    // Aborted during the run by the first step.
    {
        Pieces pieces;
        pieces.add(makePiece(0, 0, 300, 200, 8, {200, 10, 10, 255}, 100));
        pieces.add(makePiece(200, 0, 300, 200, 8, {10, 10, 200, 255}, 100));
        ZImageCached output(1000, 200, ZImage::RGBA, 8);
        std::atomic<bool> abort{false};
        ZICRenderMultiband blender(&pieces.list, &output, 0, true, false, false, &abort, nullptr);
        // A connection without a context object calls the lambda directly in the emitting thread,
        // so the flag is set before the emit returns. It is atomic because that may be a worker
        // thread.
        QObject::connect(&blender, &ZICRenderAlgorithm::progressStep, [&] { abort = true; });
        blender.run();
    }
    EXPECT_TRUE(poolIsFree());
}

} // namespace

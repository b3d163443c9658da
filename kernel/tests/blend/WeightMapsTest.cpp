// Weight maps: the row query, normalisation and binarisation of the weights of overlapping
// pieces, alpha masks and the column-strip count.

#include "kernel/tests/RenderTestSupport.h"

#include "blend/ZICWeightMaps.h"

#include <cmath>
#include <limits>

using namespace rendertest;

namespace {

using WeightMapsTest = RenderFixture;

// Pieces of one pixel row, all over output columns 0..3, with the given weights; returns the
// weights at column 1 after `op`.
template <class Op>
std::vector<int> weightsAfter(const std::vector<int>& weights, int bits, Op op)
{
    Pieces pieces;
    const double f = fullScale(bits);
    for (int w : weights)
        pieces.add(makePiece(0, 0, 4, 1, bits, {f, f, f, f}, w));
    op(pieces.list, 4, 1);
    std::vector<int> out;
    for (RenderBuffers* p : pieces.list)
        out.push_back(int(grey(*p->weightImage, 1, 0)));
    return out;
}

TEST_F(WeightMapsTest, PiecesAtRowIsHalfOpenAndKeepsTheListOrder)
{
    Pieces pieces;
    RenderBuffers* a = pieces.add(makePiece(0, 10, 2, 5, 8, {1, 1, 1, 255}));
    RenderBuffers* b = pieces.add(makePiece(0, 0, 2, 12, 8, {1, 1, 1, 255}));
    RenderBuffers* c = pieces.add(makePiece(0, 12, 2, 1, 8, {1, 1, 1, 255}));
    EXPECT_EQ(PiecesAtRow(pieces.list, 9), (RenderBuffersList{b}));
    EXPECT_EQ(PiecesAtRow(pieces.list, 11), (RenderBuffersList{a, b}));
    EXPECT_EQ(PiecesAtRow(pieces.list, 12), (RenderBuffersList{a, c}));
    EXPECT_EQ(PiecesAtRow(pieces.list, 14), (RenderBuffersList{a}));
    EXPECT_TRUE(PiecesAtRow(pieces.list, 15).isEmpty());
    EXPECT_TRUE(PiecesAtRow(pieces.list, -1).isEmpty());
}

TEST_F(WeightMapsTest, NormalizeSharesOutTwoHundredFiftyFive)
{
    struct Case
    {
        std::vector<int> in, out;
    };
    const Case cases[] = {
        {{200, 55}, {200, 55}}, {{100, 100}, {128, 128}}, {{255, 255}, {128, 128}}, {{255, 0}, {255, 0}},
        {{1, 0}, {255, 0}},     {{3, 0, 0}, {255, 0, 0}}, {{85, 85, 85}, {85, 85, 85}}, {{0}, {255}},
        {{0, 0}, {127, 127}},   {{0, 0, 0}, {85, 85, 85}}, {{0, 0, 0, 0}, {64, 64, 64, 64}},
    };
    for (int bits : {8, 16, 32})
        for (const Case& c : cases)
            EXPECT_EQ(weightsAfter(c.in, bits, NormalizeWeights), c.out) << "bits " << bits << ", " << c.in.size()
                                                                         << " pieces from " << c.in[0];
}

TEST_F(WeightMapsTest, NormalizeZeroesUncoveredPixelsAndFollowsTheWrap)
{
    // Float alpha 0, negative and not-a-number do not cover.
    Pieces pieces;
    RenderBuffers* a = pieces.add(makePiece(0, 0, 4, 1, 32, {1, 1, 1, 1}, 90));
    setPixel(*a->colourImage, 1, 0, {1, 1, 1, 0});
    setPixel(*a->colourImage, 2, 0, {1, 1, 1, -0.5});
    setPixel(*a->colourImage, 3, 0, {1, 1, 1, std::numeric_limits<double>::quiet_NaN()});
    RenderBuffers* b = pieces.add(makePiece(0, 0, 4, 1, 32, {1, 1, 1, 1}, 30));
    NormalizeWeights(pieces.list, 4, 1);
    EXPECT_EQ(grey(*a->weightImage, 0, 0), 191);
    EXPECT_EQ(grey(*b->weightImage, 0, 0), 64);
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(grey(*a->weightImage, x, 0), 0) << x;
        EXPECT_EQ(grey(*b->weightImage, x, 0), 255) << x;
    }

    // A piece at x = W - 10, 30 wide, meets the piece on columns 0..19 with its pixels 10..29.
    const int W = 100;
    Pieces wrap;
    RenderBuffers* edge = wrap.add(makePiece(W - 10, 0, 30, 2, 8, {1, 1, 1, 255}, 100));
    RenderBuffers* left = wrap.add(makePiece(0, 0, 20, 2, 8, {1, 1, 1, 255}, 100));
    NormalizeWeights(wrap.list, W, 2);
    for (int i : {0, 9})
        EXPECT_EQ(grey(*edge->weightImage, i, 1), 255) << i;
    for (int i : {10, 29})
        EXPECT_EQ(grey(*edge->weightImage, i, 1), 128) << i;
    for (int i : {0, 19})
        EXPECT_EQ(grey(*left->weightImage, i, 1), 128) << i;
}

TEST_F(WeightMapsTest, NormalizeLeavesRowsOutsideTheOutputAlone)
{
    Pieces pieces;
    RenderBuffers* p = pieces.add(makePiece(0, 2, 3, 4, 8, {1, 1, 1, 255}, 40));
    NormalizeWeights(pieces.list, 3, 4);   // rows 2, 3 of the output; piece rows 2, 3 below
    EXPECT_EQ(grey(*p->weightImage, 0, 1), 255);
    EXPECT_EQ(grey(*p->weightImage, 0, 2), 40);
}

TEST_F(WeightMapsTest, BinarizeGivesEachPixelToOnePiece)
{
    struct Case
    {
        std::vector<int> in, out;
    };
    const Case cases[] = {
        {{5, 5}, {0, 255}}, {{0, 0}, {255, 0}}, {{0, 5}, {0, 255}}, {{5, 0}, {255, 0}}, {{7, 3, 7}, {0, 0, 255}},
    };
    for (int bits : {8, 32})
        for (const Case& c : cases)
            EXPECT_EQ(weightsAfter(c.in, bits, BinarizeWeights), c.out) << "bits " << bits;

    // A piece that does not cover a pixel gets 0 there, even as the only one.
    Pieces pieces;
    RenderBuffers* p = pieces.add(makePiece(0, 0, 2, 1, 8, {1, 1, 1, 255}, 9));
    setPixel(*p->colourImage, 1, 0, {1, 1, 1, 0});
    BinarizeWeights(pieces.list, 2, 1);
    EXPECT_EQ(grey(*p->weightImage, 0, 0), 255);
    EXPECT_EQ(grey(*p->weightImage, 1, 0), 0);
}

TEST_F(WeightMapsTest, NothingToDoAndBadPieces)
{
    RenderBuffersList none;
    EXPECT_NO_THROW(NormalizeWeights(none, 10, 10));
    EXPECT_NO_THROW(BinarizeWeights(none, 10, 10));
    EXPECT_EQ(ColumnStripCount(none, 10, 10), 1);

    // A first piece without weight map: nothing changes.
    Pieces plain;
    plain.add(makePiece(0, 0, 2, 1, 8, {1, 1, 1, 255}));
    RenderBuffers* weighted = plain.add(makePiece(0, 0, 2, 1, 8, {1, 1, 1, 255}, 7));
    NormalizeWeights(plain.list, 2, 1);
    EXPECT_EQ(grey(*weighted->weightImage, 0, 0), 7);

    // Checked once, before any row: nothing is rewritten.
    struct Case
    {
        const char* name;
        int x, width, weightWidth;
    };
    for (const Case& c : {Case{"x negative", -1, 4, 4}, Case{"x at W", 10, 4, 4}, Case{"too wide", 0, 11, 11},
                          Case{"small map", 0, 4, 3}}) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        RenderBuffers* good = pieces.add(makePiece(0, 0, 4, 1, 8, {1, 1, 1, 255}, 50));
        RenderBuffers* bad = pieces.add(makePiece(c.x, 0, c.width, 1, 8, {1, 1, 1, 255}));
        bad->weightImage = new ZImageCached(c.weightWidth, 1, ZImage::Grey, 8);
        for (auto op : {NormalizeWeights, BinarizeWeights}) {
            try {
                op(pieces.list, 10, 1);
                ADD_FAILURE() << "accepted";
            } catch (const ZException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
            }
        }
        EXPECT_EQ(grey(*good->weightImage, 0, 0), 50);
    }
}

// One RGBA pixel of `bits` with the alpha, and float masks of one value each.
struct AlphaCase
{
    int bits;
    double alpha;
    std::vector<double> masks;
    bool replace;
    double expected;
};

TEST_F(WeightMapsTest, AlphaMasksReplaceOrCombine)
{
    const AlphaCase cases[] = {
        {8, 37, {0.5}, true, 127},       {8, 0, {0.5, 0.9}, true, 0},  {8, 37, {}, true, 255},
        {16, 1, {}, true, 65535},        {32, 0.2, {}, true, 1},       {32, std::nan(""), {0.5}, true, 0.5},
        {8, 200, {0.5, 0.5}, false, 50}, {8, 200, {}, false, 200},     {16, 1000, {0.25}, false, 250},
        // Masks above 1 saturate instead of wrapping the sample.
        {8, 200, {2.0}, false, 255},     {16, 9, {3.0}, true, 65535},  {8, 200, {-1.0}, false, 0},
    };
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, alpha " << c.alpha << ", replace " << c.replace);
        ZImageCached image(3, 2, ZImage::RGBA, c.bits);
        fillImage(image, {7, 8, 9, c.alpha});
        std::vector<std::unique_ptr<ZImageCached>> owned;
        QVector<ZImageCached*> masks;
        for (double m : c.masks) {
            owned.push_back(std::make_unique<ZImageCached>(3, 2, ZImage::Grey, 32));
            fillImage(*owned.back(), {m, 0, 0, 0});
            masks.append(owned.back().get());
        }
        ApplyAlphaMasks(image, masks, c.replace);
        const Pixel p = pixel(image, 2, 1);
        EXPECT_EQ(p[3], c.expected);
        EXPECT_EQ(p[0], 7);
    }

    ZImageCached image(3, 2, ZImage::RGBA, 8);
    ZImageCached small(2, 2, ZImage::Grey, 32);
    EXPECT_THROW(ApplyAlphaMasks(image, {&small}, true), ZException);
}

TEST_F(WeightMapsTest, ColumnStripCountKeepsStripsWithinTheBudget)
{
    parallelThreads = 8;
    setPool(16);   // budget 16 - 8 = 8 pieces a strip, 0 with weight maps
    const int W = 1000;
    // Ten pieces side by side: two strips hold 5 and 6 (the piece ending at a strip's start
    // counts for it).
    Pieces row;
    for (int k = 0; k < 10; ++k)
        row.add(makePiece(k * 100, 0, 100, 2, 8, {1, 1, 1, 255}));
    EXPECT_EQ(ColumnStripCount(row.list, W, 2), 2);
    // Ten pieces over the whole width: more strips do not help, the search stops at two.
    Pieces stack;
    for (int k = 0; k < 10; ++k)
        stack.add(makePiece(0, 0, W, 2, 8, {1, 1, 1, 255}));
    EXPECT_EQ(ColumnStripCount(stack.list, W, 2), 2);
    // No more pieces than the budget: 1 whatever the geometry.
    stack.list.resize(8);
    EXPECT_EQ(ColumnStripCount(stack.list, W, 2), 1);
}

} // namespace

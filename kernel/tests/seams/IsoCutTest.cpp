// Winner-takes-all weights from the iso-weight maps: ties, coverage per sample type, kept and
// created weight maps, wrap over the right edge, the checks of the list and the loop's errors.

#include "seams/IsoCut.h"
#include "kernel/tests/RenderTestSupport.h"

#include <QSignalSpy>

#include <limits>

using namespace rendertest;

namespace {

// Each test builds pieces with an iso-weight map, runs the cut over them and reads the resulting
// weight maps back as rows of integers. The tables of cases hold one output row each, and the
// tests with several rows check that rows do not influence each other. A list is filled completely
// before the cut gets its pointer, and a progress spy is attached before the run, since the run
// itself emits the steps.
class IsoCutTest : public RenderFixture
{
};

// The length of iso sets the width of the piece, and alpha is indexed by the same columns, so it
// needs at least as many entries. The columns repeat on each of the height rows.
struct IsoPiece
{
    int x;
    std::vector<double> alpha;  // per column, on the 8-bit scale (NaN: a float NaN)
    std::vector<int> iso;       // per column
    int weight = -1;            // every weight byte, -1 for no weight map
    int y = 0;
    int height = 1;
};

RenderBuffers* addIsoPiece(Pieces& pieces, int bits, const IsoPiece& p)
{
    const int w = int(p.iso.size());
    RenderBuffers* piece = pieces.add(makePiece(p.x, p.y, w, p.height, bits, {1, 1, 1, 0}, p.weight));
    // The iso map is 16-bit grey whatever the sample type of the colours, so 65535 is the highest
    // iso-weight a case can give.
    piece->maskPreferenceImage = new ZImageCached(w, p.height, ZImage::Grey, 16);
    const double scale = fullScale(bits) / 255.0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < w; ++x) {
            // Scaling lets one table value serve each sample type; a NaN stays NaN through the
            // multiplication.
            setPixel(*piece->colourImage, x, y, {1, 1, 1, p.alpha[x] * scale});
            setPixel(*piece->maskPreferenceImage, x, y, {double(p.iso[x]), 0, 0, 0});
        }
    return piece;
}

// Needs an existing weight map. Here y counts from the top of the piece, not of the output.
std::vector<int> weightRow(RenderBuffers* piece, int y = 0)
{
    std::vector<int> row;
    for (int x = 0; x < piece->weightImage->width; ++x)
        row.push_back(int(grey(*piece->weightImage, x, y)));
    return row;
}

struct IsoCase
{
    const char* name;
    int bits;
    int width;
    std::vector<IsoPiece> pieces;
    // One row per piece in list order, indexed by the piece's own columns even where it wraps.
    std::vector<std::vector<int>> weights;
};

} // namespace

TEST_F(IsoCutTest, WinnersAtOneRow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> opaque(4, 255.0);
    // In the wrap case the second piece starts at x = 2 of 4, so its columns 0 and 1 lie on output
    // 2 and 3, where 200 beats 100, and its columns 2 and 3 lie on output 0 and 1, where 50 loses.
    // In the kept-weights case the second piece wins columns 2 and 3 but keeps its own 0 there, so
    // winning does not imply 255.
    const IsoCase cases[] = {
        {"equal iso-weights: later piece", 8, 4, {{0, opaque, {100, 100, 100, 100}}, {0, opaque, {100, 100, 100, 100}}},
         {{0, 0, 0, 0}, {255, 255, 255, 255}}},
        {"highest iso-weight", 16, 4, {{0, opaque, {10, 200, 10, 65535}}, {0, opaque, {100, 100, 100, 100}}},
         {{0, 255, 0, 255}, {255, 0, 255, 0}}},
        {"all zero: last covering piece", 8, 4,
         {{0, opaque, {0, 0, 0, 0}}, {0, opaque, {0, 0, 0, 0}}, {0, {0, 255, 255, 255}, {0, 0, 0, 0}}},
         {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 255}}},
        {"alpha 0 everywhere", 8, 4, {{0, {0, 0, 0, 0}, {9, 9, 9, 9}}, {0, {0, 0, 0, 0}, {5, 5, 5, 5}}},
         {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"single piece: 255 where covered", 32, 4, {{0, {0, 255, 1, nan}, {0, 0, 0, 0}}}, {{0, 255, 255, 0}}},
        {"float: negative and NaN alpha do not cover", 32, 4,
         {{0, {255, 255, -1, nan}, {1, 1, 900, 900}}, {0, opaque, {0, 0, 5, 5}}},
         {{255, 255, 0, 0}, {0, 0, 255, 255}}},
        {"integer: any non-zero alpha covers", 16, 2, {{0, {1, 255}, {900, 0}}, {0, {255, 255}, {5, 5}}},
         {{255, 0}, {0, 255}}},
        {"kept weights: winners keep, losers 0", 8, 4,
         {{0, opaque, {200, 200, 0, 0}, 128}, {0, opaque, {0, 0, 200, 200}, 0}},
         {{128, 128, 0, 0}, {0, 0, 0, 0}}},
        {"wrap past the right edge", 8, 4, {{0, opaque, {100, 100, 100, 100}}, {2, opaque, {200, 200, 50, 50}}},
         {{255, 255, 0, 0}, {255, 255, 0, 0}}},
    };
    for (const IsoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        for (const IsoPiece& p : c.pieces)
            addIsoPiece(pieces, c.bits, p);
        IsoCut cut(&pieces.list, c.width, 1, nullptr, nullptr);
        QSignalSpy spy(&cut, &ZICRenderAlgorithm::progressStep);
        cut.run();
        EXPECT_EQ(spy.count(), cut.nbSteps());
        for (int i = 0; i < pieces.list.size(); ++i) {
            // Fatal on purpose, because weightRow dereferences the map.
            ASSERT_TRUE(pieces.list[i]->weightImage);
            EXPECT_EQ(weightRow(pieces.list[i]), c.weights[std::size_t(i)]) << "piece " << i;
        }
    }
}

// Rows are cut independently: pieces that cover only some rows win the rows they are alone on.
TEST_F(IsoCutTest, RowsSeeOnlyTheirCoveringPieces)
{
    parallelThreads = 8;
    Pieces pieces;
    RenderBuffers* a = addIsoPiece(pieces, 8, {0, {255, 255, 255}, {500, 500, 500}, -1, 0, 40});
    // The pieces share output columns 1 and 2 on rows 20 to 39. There 500 beats 100 in column 1
    // and 900 beats 500 in column 2, which gives {255, 255, 0} for a and {0, 255, 255} for b.
    RenderBuffers* b = addIsoPiece(pieces, 8, {1, {255, 255, 255}, {100, 900, 100}, -1, 20, 40});
    IsoCut cut(&pieces.list, 4, 70, nullptr, nullptr);
    cut.run();
    for (int r = 0; r < 60; ++r) {
        SCOPED_TRACE(r);
        if (r < 40)
            EXPECT_EQ(weightRow(a, r), (r < 20 ? std::vector<int>{255, 255, 255} : std::vector<int>{255, 255, 0}));
        if (r >= 20)
            EXPECT_EQ(weightRow(b, r - 20), (r < 40 ? std::vector<int>{0, 255, 255} : std::vector<int>{255, 255, 255}));
    }
}

TEST_F(IsoCutTest, NothingWithoutPiecesOrIsoMap)
{
    RenderBuffersList none;
    IsoCut empty(&none, 4, 1, nullptr, nullptr);
    QSignalSpy emptySpy(&empty, &ZICRenderAlgorithm::progressStep);
    empty.run();
    EXPECT_EQ(emptySpy.count(), 0);

    Pieces pieces;
    // Alpha 255 makes the piece cover its pixels, so the absent iso map is what leaves the run
    // without work. This ends quietly, unlike a list where the first piece has a map and a later
    // one lacks it.
    RenderBuffers* a = pieces.add(makePiece(0, 0, 2, 1, 8, {1, 1, 1, 255}));
    IsoCut cut(&pieces.list, 4, 1, nullptr, nullptr);
    QSignalSpy spy(&cut, &ZICRenderAlgorithm::progressStep);
    cut.run();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(a->weightImage, nullptr);
}

// Every piece is checked against the first before anything is created or written.
TEST_F(IsoCutTest, InconsistentListsAreRefusedUpFront)
{
    const std::vector<double> opaque(2, 255.0);
    struct Case
    {
        const char* name;
        int bits2;
        IsoPiece second;
        bool dropIso;
    };
    // Each row breaks one condition against an 8-bit first piece without weights. Start columns 0
    // to 3 are valid for the output width of 4; running past the right edge is no error by itself,
    // since that wraps, but a width of 5 is refused.
    const Case cases[] = {
        {"no iso map", 8, {0, opaque, {1, 1}}, true},
        {"weight map on one only", 8, {0, opaque, {1, 1}, 255}, false},
        {"other sample type", 16, {0, opaque, {1, 1}}, false},
        {"x negative", 8, {-1, opaque, {1, 1}}, false},
        {"x at the width", 8, {4, opaque, {1, 1}}, false},
        {"wider than the output", 8, {0, std::vector<double>(5, 255.0), {1, 1, 1, 1, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        RenderBuffers* first = addIsoPiece(pieces, 8, {0, opaque, {1, 1}});
        RenderBuffers* second = addIsoPiece(pieces, c.bits2, c.second);
        if (c.dropIso) {
            delete second->maskPreferenceImage;
            // The pointer must be cleared after the delete, as the cut looks at this member.
            second->maskPreferenceImage = nullptr;
        }
        IsoCut cut(&pieces.list, 4, 1, nullptr, nullptr);
        try {
            cut.run();
            FAIL() << "accepted";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Parameter"));
        }
        // The first piece is valid by itself, so a map created here would show that work began
        // before the second piece was checked.
        EXPECT_EQ(first->weightImage, nullptr);
    }
}

// A line that cannot be locked ends the run with one ZException after the loop; the other rows
// are still cut.
TEST_F(IsoCutTest, FailingLineGivesOneErrorAfterTheLoop)
{
    parallelThreads = 8;
    Pieces pieces;
    RenderBuffers* a = addIsoPiece(pieces, 8, {0, {255, 255}, {1, 1}, -1, 0, 30});
    // Rows 0 to 29 belong to a alone and 40 to 69 to b alone, so the failure of b's iso map
    // touches no row that a needs.
    RenderBuffers* b = addIsoPiece(pieces, 8, {0, {255, 255}, {1, 1}, -1, 40, 30});
    b->maskPreferenceImage->Release();
    IsoCut cut(&pieces.list, 2, 70, nullptr, nullptr);
    QSignalSpy spy(&cut, &ZICRenderAlgorithm::progressStep);
    EXPECT_THROW(cut.run(), ZException);
    // A failed run reports no progress step, although the rows of a were cut.
    EXPECT_EQ(spy.count(), 0);
    for (int r = 0; r < 30; ++r)
        EXPECT_EQ(weightRow(a, r), (std::vector<int>{255, 255})) << r;
}

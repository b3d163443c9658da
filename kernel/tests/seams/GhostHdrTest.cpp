// Bracket weights of the anti-ghosting stage: the scores at one cut-grid pixel, the walk over the
// grid (wrap, chunks, abort), the merge into the weight maps and the errors of its two loops.

#include "seams/GhostHdr.h"
#include "kernel/tests/BracketScene.h"
#include "kernel/tests/RenderTestSupport.h"
#include "render/ZICExpand.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include "TestSupport.h"

using namespace rendertest;

namespace {

class GhostHdrTest : public RenderFixture
{
};

// A piece at reduction 1: its reduced colour is its colour image.
RenderBuffers* addPiece(Pieces& pieces, int x, int y, int w, int h, int bits, const Pixel& colour, int weight = -1,
                        int picture = 0)
{
    RenderBuffers* piece = pieces.add(makePiece(x, y, w, h, bits, colour, weight));
    piece->picture = picture;
    piece->previewFactor = 1;
    piece->previewX = x;
    piece->previewY = y;
    piece->previewImage = piece->colourImage;
    return piece;
}

struct Picture
{
    std::array<double, 3> rgb; // on the 8-bit scale
    int weight = -1;           // weight map value, -1 for none
    int picture = 0;
    double alpha = 255.0;      // on the 8-bit scale; NaN for a float NaN
};

struct ScoreCase
{
    const char* name;
    int bits;
    std::vector<Picture> pictures;
    QVector<float> factors;
    std::vector<int> bracket; // the expected bracket weights
};

} // namespace

TEST_F(GhostHdrTest, BracketWeightsAtOnePixel)
{
    const std::array<double, 3> c100{100, 100, 100}, c200{200, 200, 200};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ScoreCase cases[] = {
        {"one picture", 8, {{c100}}, {}, {255}},
        {"two pictures differing", 8, {{c100}, {c200}}, {}, {255, 255}},
        {"three equal", 8, {{c100}, {c100}, {c100}}, {}, {255, 255, 255}},
        {"third differs in every channel", 8, {{c100}, {c100}, {c200}}, {}, {0, 0, 255}},
        {"third differs, 16-bit", 16, {{c100}, {c100}, {c200}}, {}, {0, 0, 255}},
        {"third differs, float", 32, {{c100}, {c100}, {c200}}, {}, {0, 0, 255}},
        {"equal colours, weights 255 255 128", 8, {{c100, 255}, {c100, 255}, {c100, 128}}, {}, {255, 255, 0}},
        {"three, halfway score", 8, {{c100}, {{200, 100, 100}}, {c200}}, {}, {15, 0, 255}},
        {"four, halfway score", 8, {{c100}, {c100}, {{100, 100, 200}}, {{200, 200, 100}}}, {}, {0, 0, 31, 255}},
        {"black against black", 8, {{{0, 0, 0}}, {{0, 0, 0}}, {{0, 0, 0}}}, {}, {255, 255, 255}},
        {"black against one", 8, {{{0, 0, 0}}, {{0, 0, 0}}, {{1, 1, 1}}}, {}, {0, 0, 255}},
        {"factors make the samples equal", 8, {{c100, -1, 0}, {c100, -1, 1}, {c200, -1, 2}}, {2, 2, 1}, {255, 255, 255}},
        {"float ignores the factors", 32, {{c100, -1, 0}, {c100, -1, 1}, {c200, -1, 2}}, {2, 2, 1}, {0, 0, 255}},
        {"picture past the factor list takes 1", 8, {{c100, -1, 0}, {c100, -1, 0}, {c200, -1, 7}}, {2}, {255, 255, 255}},
        {"zero weight is not counted", 8, {{c100, 255}, {c100, 255}, {c200, 0}}, {}, {255, 255, 0}},
        {"zero alpha is not counted", 8, {{c100}, {c100}, {c200, -1, 0, 0.0}}, {}, {255, 255, 0}},
        {"float NaN alpha counts", 32, {{c100}, {c100}, {c200, -1, 0, nan}}, {}, {0, 0, 255}},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        const double scale = fullScale(c.bits) / 255.0;
        for (const Picture& p : c.pictures)
            addPiece(pieces, 0, 0, 1, 1, c.bits, {p.rgb[0] * scale, p.rgb[1] * scale, p.rgb[2] * scale, p.alpha * scale},
                     p.weight, p.picture);
        GhostHdr ghost(&pieces.list, &c.factors, 1, 1, nullptr, nullptr);
        ghost.run();
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            const int w = c.pictures[i].weight;
            const int e = c.bracket[i];
            const int expected = w < 0 ? e : int((double(float(w) * float(e)) + 0.5) / 255.0);
            ASSERT_TRUE(pieces.list[int(i)]->weightImage);
            EXPECT_EQ(grey(*pieces.list[int(i)]->weightImage, 0, 0), expected) << "picture " << i;
        }
    }
}

// A piece past the right edge competes at x + Wr; every row and column, the last ones included,
// is evaluated.
TEST_F(GhostHdrTest, WrappedPieceCompetesOnEveryColumnAndRow)
{
    parallelThreads = 8;
    Pieces pieces;
    RenderBuffers* a = addPiece(pieces, 0, 0, 4, 3, 8, {100, 100, 100, 255});
    RenderBuffers* b = addPiece(pieces, 2, 0, 4, 3, 8, {200, 200, 200, 255});
    RenderBuffers* c = addPiece(pieces, 0, 0, 4, 3, 8, {100, 100, 100, 255});
    GhostHdr ghost(&pieces.list, nullptr, 4, 3, nullptr, nullptr);
    ghost.run();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(grey(*a->weightImage, x, y), 0) << x << "," << y;
            EXPECT_EQ(grey(*c->weightImage, x, y), 0) << x << "," << y;
            EXPECT_EQ(grey(*b->weightImage, x, y), 255) << x << "," << y;
        }
}

// One step per chunk of T rows, emitted on the calling thread, whatever T; none for an empty list.
TEST_F(GhostHdrTest, OneStepPerChunkOfThreadCountRows)
{
    for (int T : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(T);
        parallelThreads = T;
        Pieces pieces;
        addPiece(pieces, 0, 0, 3, 5, 8, {10, 10, 10, 255});
        GhostHdr ghost(&pieces.list, nullptr, 3, 5, nullptr, nullptr);
        EXPECT_EQ(ghost.nbSteps(), (5 + T - 1) / T);
        QSignalSpy spy(&ghost, &ZICRenderAlgorithm::progressStep);
        ghost.run();
        EXPECT_EQ(spy.count(), ghost.nbSteps());

        RenderBuffersList none;
        GhostHdr empty(&none, nullptr, 3, 5, nullptr, nullptr);
        EXPECT_EQ(empty.nbSteps(), (5 + T - 1) / T);
        QSignalSpy emptySpy(&empty, &ZICRenderAlgorithm::progressStep);
        empty.run();
        EXPECT_EQ(emptySpy.count(), 0);
    }
}

// An abort seen after the first chunk leaves the other rows at weight 0; the merge still runs.
TEST_F(GhostHdrTest, AbortAfterTheFirstChunkZeroesTheRest)
{
    parallelThreads = 2;
    Pieces pieces;
    RenderBuffers* a = addPiece(pieces, 0, 0, 3, 6, 8, {10, 10, 10, 255});
    RenderBuffers* b = addPiece(pieces, 0, 0, 3, 6, 8, {10, 10, 10, 255}, 200);
    std::atomic<bool> abort{false};
    GhostHdr ghost(&pieces.list, nullptr, 3, 6, &abort, nullptr);
    QSignalSpy spy(&ghost, &ZICRenderAlgorithm::progressStep);
    QObject::connect(&ghost, &ZICRenderAlgorithm::progressStep, [&] { abort = true; });
    ghost.run();
    EXPECT_EQ(spy.count(), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(grey(*a->weightImage, x, y), y < 2 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(grey(*b->weightImage, x, y), y < 2 ? 200 : 0) << x << "," << y;
        }
}

// With R > 1 the bracket weights come back to full resolution through the guided up-sampling
// (relative for float pieces) and multiply the weight map.
TEST_F(GhostHdrTest, ReducedSolutionsAreUpsampledIntoTheWeights)
{
    for (int bits : {8, 32}) {
        SCOPED_TRACE(bits);
        const double s = fullScale(bits) / 255.0;
        Pieces pieces;
        RenderBuffers* a = pieces.add(makePiece(1, 0, 8, 6, bits, {100 * s, 100 * s, 100 * s, 255 * s}));
        RenderBuffers* b = pieces.add(makePiece(1, 0, 4, 6, bits, {100 * s, 100 * s, 100 * s, 255 * s}, 200));
        RenderBuffers* c = pieces.add(makePiece(1, 0, 8, 6, bits, {200 * s, 200 * s, 200 * s, 255 * s}, 180));
        for (RenderBuffers* p : pieces.list)
            reduce(p, 2);
        ASSERT_EQ(a->previewImage->width, 5);
        ASSERT_EQ(b->previewImage->width, 3);
        GhostHdr ghost(&pieces.list, nullptr, 5, 3, nullptr, nullptr);
        ghost.run();

        // Three pictures on reduced columns 0..2: a and b lose to c; two on columns 3 and 4.
        ZImage solutionA(5, 3, ZImage::Grey, 8, true);
        for (int y = 0; y < 3; ++y)
            for (int x = 3; x < 5; ++x)
                solutionA.line(y)[x] = 255;
        ZImage solutionC(5, 3, ZImage::Grey, 8, true);
        for (int y = 0; y < 3; ++y)
            std::fill(solutionC.line(y), solutionC.line(y) + 5, uint8_t(255));
        const bool relative = bits == 32;
        std::unique_ptr<ZImageCached> ea(
            upsampleSolution(*a->colourImage, solutionA, a->previewImage->LockImage(false), relative));
        a->previewImage->UnlockImage();
        std::unique_ptr<ZImageCached> ec(
            upsampleSolution(*c->colourImage, solutionC, c->previewImage->LockImage(false), relative));
        c->previewImage->UnlockImage();

        int partial = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const double e = grey(*ea, x, y);
                partial += e > 0 && e < 255;
                EXPECT_EQ(grey(*a->weightImage, x, y), e) << x << "," << y;
                const int expectedC = int((double(180.0f * float(grey(*ec, x, y))) + 0.5) / 255.0);
                EXPECT_EQ(grey(*c->weightImage, x, y), expectedC) << x << "," << y;
                if (x < 4)
                    EXPECT_EQ(grey(*b->weightImage, x, y), 0) << x << "," << y;
            }
        EXPECT_GT(partial, 0); // the expansion blends across the seam
    }
}

// A failing line in either loop ends the run with one ZException; a failed computation merges
// nothing.
TEST_F(GhostHdrTest, FailingLinesEndTheRunWithOneError)
{
    parallelThreads = 8;
    {
        Pieces pieces;
        RenderBuffers* a = addPiece(pieces, 0, 0, 4, 20, 8, {10, 10, 10, 255}, 77);
        RenderBuffers* b = addPiece(pieces, 0, 0, 4, 20, 8, {10, 10, 10, 255});
        GhostHdr ghost(&pieces.list, nullptr, 4, 20, nullptr, nullptr);
        b->colourImage->Release(); // geometry without blocks: no line can be locked
        EXPECT_THROW(ghost.run(), ZException);
        EXPECT_EQ(grey(*a->weightImage, 0, 0), 77);
        EXPECT_EQ(b->weightImage, nullptr);
    }
    {
        Pieces pieces;
        RenderBuffers* a = addPiece(pieces, 0, 0, 4, 20, 8, {10, 10, 10, 255}, 77);
        GhostHdr ghost(&pieces.list, nullptr, 4, 20, nullptr, nullptr);
        a->weightImage->Release();
        try {
            ghost.run();
            FAIL() << "no error";
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid Bitmap"));
        }
    }
}

TEST_F(GhostHdrTest, MismatchedPiecesAreRefused)
{
    Pieces pieces;
    addPiece(pieces, 0, 0, 2, 2, 8, {10, 10, 10, 255});
    addPiece(pieces, 0, 0, 2, 2, 16, {10, 10, 10, 255});
    GhostHdr ghost(&pieces.list, nullptr, 2, 2, nullptr, nullptr);
    EXPECT_THROW(ghost.run(), ZException);
    EXPECT_EQ(pieces.list[0]->weightImage, nullptr);
}


// The brackets of one view through the stage alone: where one bracket disagrees with the other
// two it is kept alone, so the moved square shows once and the clipped bracket wins its patch.
TEST_F(GhostHdrTest, SyntheticBracketsKeepTheOddBracket)
{
    parallelThreads = 8;
    const BracketScene scene;
    Pieces pieces;
    for (int b = 0; b < 3; ++b) {
        RenderBuffers* piece = pieces.add(scene.bracket(b));
        reduce(piece, 2);
    }
    // The factors bring every bracket to the scene's scale before the comparison.
    const QVector<float> factors{2.0f, 1.0f, 0.5f};
    GhostHdr ghost(&pieces.list, &factors, BracketScene::W / 2, BracketScene::H / 2, nullptr, nullptr);
    ghost.run();

    auto weight = [&](int b, int x, int y) { return grey(*pieces.list[b]->weightImage, x, y); };
    auto expectWinner = [&](const char* area, int x0, int x1, int y0, int y1, int winner) {
        SCOPED_TRACE(area);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int b = 0; b < 3; ++b) {
                    if (b == winner)
                        ASSERT_GE(weight(b, x, y), 250) << "bracket " << b << " at " << x << "," << y;
                    else
                        ASSERT_LE(weight(b, x, y), 5) << "bracket " << b << " at " << x << "," << y;
                }
    };
    const int m = 4; // the expansion softens the borders of the areas and their weights
    expectWinner("clipped patch", scene.patchX0 + m, scene.patchX1 - m, scene.patchY0 + m, scene.patchY1 - m, 2);
    expectWinner("square's place in two brackets", scene.squareX + m, scene.squareX + scene.side - m,
                 scene.squareY + m, scene.squareY + scene.side - m, 1);
    expectWinner("square's place in the moved bracket", scene.movedX + m, scene.movedX + scene.side - m,
                 scene.squareY + m, scene.squareY + scene.side - m, 1);

    // Brackets, weights, and the weighted blend next to the plain mean (which shows two ghosts),
    // both at the middle bracket's exposure.
    const int W = BracketScene::W, H = BracketScene::H;
    QImage sheet(3 * W, 3 * H, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double blend[3] = {0, 0, 0}, mean[3] = {0, 0, 0}, total = 0;
            for (int b = 0; b < 3; ++b) {
                const Pixel p = pixel(*pieces.list[b]->colourImage, x, y);
                sheet.setPixel(b * W + x, y, qRgb(int(p[0]), int(p[1]), int(p[2])));
                const int w = int(weight(b, x, y));
                sheet.setPixel(b * W + x, H + y, qRgb(w, w, w));
                for (int c = 0; c < 3; ++c) {
                    blend[c] += w * p[c] * factors[b];
                    mean[c] += p[c] * factors[b] / 3.0;
                }
                total += w;
            }
            auto rgb = [](const double* v, double n) {
                return qRgb(int(std::min(255.0, v[0] / n)), int(std::min(255.0, v[1] / n)), int(std::min(255.0, v[2] / n)));
            };
            if (total > 0)
                sheet.setPixel(x, 2 * H + y, rgb(blend, total));
            sheet.setPixel(W + x, 2 * H + y, rgb(mean, 1.0));
        }
    const QString path = ztest::reviewPath(QStringLiteral("GhostHdrBrackets.png"));
    EXPECT_TRUE(sheet.scaled(2 * sheet.size()).save(path)) << path.toStdString();
}

// The cut stage's iso-line and ghost stages: bracketed pictures of one view through the whole
// stage and blend, the order and length of the progress stages, and the exposure scale the
// brackets are compared on.

#include "render/RenderFinalZic.h"

#include "kernel/tests/BracketScene.h"
#include "document/PanoDef.h"
#include "kernel/tests/RenderTestSupport.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <limits>
#include "TestSupport.h"

using namespace rendertest;

namespace {

class RenderFinalGhostTest : public RenderFixture
{
protected:
    static constexpr int W = BracketScene::W;
    static constexpr int H = BracketScene::H;

    void SetUp() override
    {
        RenderFixture::SetUp();
        pano = std::make_unique<PanoDef>(0);
        pano->projectFilename = QDir(temp.path()).filePath("Brackets.pano");
        pano->panoWidth = W;
        pano->panoHeight = H;
        pano->fileDepth = 8;
        pano->cutting = 0;
        pano->blendMode = 1;
        pano->outputPanorama = false;
        pano->outputLayers = 0;
        pano->bracketedGhost = true;
        // Relative exposures of brackets shot at 1/100, 1/50 and 1/25 s: the longest holds the
        // largest samples.
        pano->exposureFactors = {0.5f, 1.0f, 2.0f};
        render = std::make_unique<RenderFinalZic>(pano.get());
        render->outputWidth = W;
        render->outputHeight = H;
        render->reduction = 2;
        for (int b = 0; b < 3; ++b) {
            RenderBuffers* piece = owned.add(scene.bracket(b));
            reduce(piece, 2);
            render->pieces.append(piece);
        }
    }

    void TearDown() override
    {
        render.reset();
        owned = Pieces();
        pano.reset();
        RenderFixture::TearDown();
    }

    const BracketScene scene;
    std::unique_ptr<PanoDef> pano;
    std::unique_ptr<RenderFinalZic> render;
    Pieces owned;
};

} // namespace

// Three brackets of one scene, one of them with the square elsewhere, the longest clipped in a
// bright patch. Compared on one exposure scale, the bracket that disagrees with the other two is
// kept alone: the middle bracket where the square moved (so it shows once, without a ghost), the
// clipped bracket in its patch. Where all agree, the 8-bit rounding of each bracket decides the
// scores, so any mix of the three is a valid result there.
TEST_F(RenderFinalGhostTest, BracketedViewThroughTheCutStageAndBlend)
{
    parallelThreads = 8;
    pano->layers.append(BlendedLayer());
    render->layerPieces = {render->pieces};
    std::vector<Pixel> brackets[3];
    for (int b = 0; b < 3; ++b)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                brackets[b].push_back(pixel(*render->pieces[b]->colourImage, x, y));
    ZImageCached frame(W, H, ZImage::RGBA, 8);
    render->destination = &frame;
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    ASSERT_EQ(render->RenderFinalCut(), 0);
    ASSERT_GE(stages.size(), 1);
    EXPECT_EQ(stages[0].at(2).toString(), QStringLiteral("Antighost"));
    EXPECT_EQ(stages[0].at(1).toInt(), (H / 2 + 7) / 8);
    for (RenderBuffers* piece : render->pieces)
        EXPECT_EQ(piece->previewImage, nullptr);

    auto source = [&](int b, int x, int y) { return brackets[b][std::size_t(y) * W + x]; };
    auto expectArea = [&](const char* area, int x0, int x1, int y0, int y1, int winner) {
        SCOPED_TRACE(area);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Pixel out = pixel(frame, x, y);
                for (int c = 0; c < 3; ++c) {
                    if (winner >= 0) {
                        ASSERT_NEAR(out[c], source(winner, x, y)[c], 1.0) << "at " << x << "," << y << " channel " << c;
                    } else {
                        const double lo = std::min({source(0, x, y)[c], source(1, x, y)[c], source(2, x, y)[c]});
                        const double hi = std::max({source(0, x, y)[c], source(1, x, y)[c], source(2, x, y)[c]});
                        ASSERT_GE(out[c], lo - 1.0) << "at " << x << "," << y << " channel " << c;
                        ASSERT_LE(out[c], hi + 1.0) << "at " << x << "," << y << " channel " << c;
                    }
                }
                ASSERT_EQ(out[3], 255);
            }
    };
    const int m = 4; // the expansion of the bracket weights softens the areas' borders
    expectArea("clipped patch", scene.patchX0 + m, scene.patchX1 - m, scene.patchY0 + m, scene.patchY1 - m, 2);
    expectArea("square's place in two brackets", scene.squareX + m, scene.squareX + scene.side - m,
               scene.squareY + m, scene.squareY + scene.side - m, 1);
    expectArea("square's place in the moved bracket", scene.movedX + m, scene.movedX + scene.side - m,
               scene.squareY + m, scene.squareY + scene.side - m, 1);
    expectArea("agreeing background", scene.patchX1 + m, scene.squareX - m, 2, H - 2, -1);

    // The three brackets above the blended panorama.
    QImage sheet(3 * W, 2 * H, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            for (int b = 0; b < 3; ++b) {
                const Pixel p = source(b, x, y);
                sheet.setPixel(b * W + x, y, qRgb(int(p[0]), int(p[1]), int(p[2])));
            }
            const Pixel p = pixel(frame, x, y);
            sheet.setPixel(W + x, H + y, qRgb(int(p[0]), int(p[1]), int(p[2])));
        }
    const QString path = ztest::reviewPath(QStringLiteral("RenderFinalBrackets.png"));
    EXPECT_TRUE(sheet.scaled(2 * sheet.size()).save(path)) << path.toStdString();
}

// Iso-line seams per layer list on the full grid, then one ghost pass over every piece on the
// cut grid: each stage opens once with its summed steps and emits them before the next opens.
TEST_F(RenderFinalGhostTest, IsoCuttingThenAntighostWithTheirSteps)
{
    parallelThreads = 3;
    pano->cutting = 2;
    pano->blendMode = -1;
    for (int i = 0; i < 3; ++i)
        pano->layers.append(BlendedLayer());
    for (int b = 0; b < 3; ++b) {
        RenderBuffers* piece = render->pieces[b];
        piece->maskPreferenceImage = new ZImageCached(W, H, ZImage::Grey, 16);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                setPixel(*piece->maskPreferenceImage, x, y, {double(b == 0 ? x : W - x), 0, 0, 0});
    }
    // Two lists of pictures and an empty one, which counts its step but emits none.
    render->layerPieces = {{render->pieces[0], render->pieces[1]}, {render->pieces[2]}, {}};

    QStringList log;
    QObject::connect(render.get(), &RenderFinalZic::ProgressNextStage,
                     [&](int, int steps, const QString& title) { log << QStringLiteral("%1 %2").arg(title).arg(steps); });
    QObject::connect(render.get(), &RenderFinalZic::ProgressStep, [&] { log << QStringLiteral("step"); });
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    QSignalSpy steps(render.get(), &RenderFinalZic::ProgressStep);
    ASSERT_EQ(render->RenderFinalCut(), 0);

    ASSERT_EQ(stages.size(), 2);
    EXPECT_EQ(stages[0].at(2).toString(), QStringLiteral("Iso cutting"));
    EXPECT_EQ(stages[0].at(1).toInt(), 3);
    EXPECT_EQ(stages[1].at(2).toString(), QStringLiteral("Antighost"));
    const int ghostSteps = (H / 2 + 2) / 3; // cut-grid rows in chunks of one row per thread
    EXPECT_EQ(stages[1].at(1).toInt(), ghostSteps);
    EXPECT_EQ(steps.size(), 2 + ghostSteps);
    QStringList expected{QStringLiteral("Iso cutting 3"), "step", "step", QStringLiteral("Antighost %1").arg(ghostSteps)};
    for (int i = 0; i < ghostSteps; ++i)
        expected << "step";
    EXPECT_EQ(log, expected);

    // The iso pass gave the first list's pixels to one picture each; the ghost pass then scaled
    // the weights it left, so no pixel of that list is owned twice.
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7) {
            const double a = grey(*render->pieces[0]->weightImage, x, y);
            const double b = grey(*render->pieces[1]->weightImage, x, y);
            EXPECT_TRUE(a == 0 || b == 0) << x << "," << y;
        }
}

// A layer list the iso pass refuses stops the stage before any list is cut.
TEST_F(RenderFinalGhostTest, RefusedIsoListStopsTheStageBeforeAnyCut)
{
    pano->cutting = 2;
    pano->blendMode = -1;
    for (RenderBuffers* piece : render->pieces)
        piece->maskPreferenceImage = new ZImageCached(W, H, ZImage::Grey, 16);
    delete render->pieces[1]->maskPreferenceImage;
    render->pieces[1]->maskPreferenceImage = nullptr;
    render->layerPieces = {{render->pieces[0], render->pieces[1]}, {render->pieces[2]}};
    QSignalSpy steps(render.get(), &RenderFinalZic::ProgressStep);
    EXPECT_THROW(render->RenderFinalCut(), ZException);
    EXPECT_TRUE(steps.isEmpty());
    for (RenderBuffers* piece : render->pieces)
        EXPECT_EQ(piece->weightImage, nullptr);
}

TEST(ExposureScales, BringBracketsToOneScale)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        QVector<float> exposures, scales;
    };
    const Case cases[] = {
        {{0.5f, 1.0f, 2.0f}, {2.0f, 1.0f, 0.5f}},
        {{0.25f, 4.0f}, {4.0f, 0.25f}},
        {{0.0f, -1.0f, inf, nan, 1e-39f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderFinalZic::exposureScales(c.exposures), c.scales);
}

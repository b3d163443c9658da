// The controller's optimiser commands on eight pictures: one table of the seven commands (undo
// name, the options handed to the optimiser, the preview request with and without the GPU
// preview), the final-stage reduction, the lasting change of the full optimisation, the
// viewpoint flags and the small slots around them.

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "optimiser/OptimizePanorama.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// Builds a controller whose document options are unlike a fresh record, so a test can tell which
// of the two a command started from. No pass runs: the tests read what was handed to the optimiser
// and to the preview renderer.
class PanoCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int k = 0; k < 8; ++k)
            f.addPicture({QStringLiteral("/p%1.jpg").arg(k), 1200, 800});
        OptimOptions& o = f.pano->optimOptions;
        // Document options that differ from the reset value everywhere a command looks.
        o.groupingCriteria = 3;
        o.Fscope = 1;
        o.Hscope = 2;
        o.automaticSteps = false;
        o.gaMode = 2;
        o.rmsOnly = o.stopAfterLG = true;
        o.optLG = o.gridLG = o.matrixLG = o.cleanPoints = o.stepGeomAnalysis = true;
        o.optFinal1 = o.optLens1 = true;
        o.optFinal2 = o.optLens2 = false;
        // A fresh record has 50 here, so 7 in the optimiser's options proves that they came from
        // the document.
        o.cbpLimit = 7;
        f.pano->projectFilename = QStringLiteral("/nowhere/x.pano");
        // The controller takes the definition over and f.pano is empty from here on; use
        // pano->document instead. The fixture itself must stay, as it holds the picture records,
        // and it is declared first so that it is destroyed last.
        pano = std::make_unique<Pano>(f.pano.release(), 0);
        pano->SetHistoryName(QString());
    }
    const OptimOptions& given() const { return pano->optimizer->options; }

    PanoFixture f;
    std::unique_ptr<Pano> pano;
};

} // namespace

TEST_F(PanoCommands, EachCommandHandsItsOptionsToTheOptimiser)
{
    // skip marks commands that need no rendered pictures: RenderPieces is off for them, and
    // SkipAll is set when the preview runs without the GPU. Cleaning has two rows, since its mode
    // decides between links and points.
    struct Case
    {
        const char* name;
        std::function<void(Pano&)> call;
        bool skip;
        std::function<void(const OptimOptions&)> check;
    };
    const Case cases[] = {
        {"Create control points",
         [](Pano& p) { p.CtrlPointCreate(2, QRectF(1, 2, 30, 40), 5, QRectF(5, 6, 70, 80)); }, true,
         [](const OptimOptions& o) {
             EXPECT_EQ(o.selectedPictures, QVector<int>({2, 5}));
             EXPECT_EQ(o.neighbourRounds, 0);
             EXPECT_TRUE(o.geoDetectPair);
             // Each rectangle is passed as x, y, width and height, the first picture's before the
             // second's; corner coordinates would put 31 and 42 in place of 30 and 40.
             const double zones[8] = {1, 2, 30, 40, 5, 6, 70, 80};
             EXPECT_TRUE(std::equal(std::begin(zones), std::end(zones), std::begin(o.detectPairParameters)));
             EXPECT_FALSE(o.cleanPoints); // a fresh record
             EXPECT_EQ(o.cbpLimit, 50);
         }},
        {"Geometry analysis", [](Pano& p) { p.CtrlPointGeometryAnalysis(1, 0.5f); }, true,
         [](const OptimOptions& o) {
             EXPECT_TRUE(o.geoAnalyse);
             // The argument wins over the document, whose mode is 2.
             EXPECT_EQ(o.gaMode, 1);
             EXPECT_EQ(o.cbpThreshold, 0.5f);
             EXPECT_FALSE(o.stepGeomAnalysis);
             EXPECT_TRUE(o.selectedPictures.isEmpty());
         }},
        {"Clean bad control points", [](Pano& p) { p.CtrlPointCleanBadPoint(2, 3.5f, 9, 20.0f); }, true,
         [](const OptimOptions& o) {
             // Mode 2 sets cleanLinks and mode 1 sets cleanPoints, never both in these two rows.
             EXPECT_TRUE(o.cleanLinks);
             EXPECT_FALSE(o.cleanPoints);
             EXPECT_EQ(o.cbpMode, 2);
             EXPECT_EQ(o.cbpThreshold, 3.5f);
             EXPECT_EQ(o.cbpLimit, 9);
             EXPECT_EQ(o.cbpLinkThreshold, 20.0f);
         }},
        {"Clean bad control points", [](Pano& p) { p.CtrlPointCleanBadPoint(1, 3.5f, 9, 20.0f); }, true,
         [](const OptimOptions& o) {
             EXPECT_FALSE(o.cleanLinks);
             EXPECT_TRUE(o.cleanPoints);
             EXPECT_EQ(o.cbpMode, 1);
         }},
        {"Optimize control points", [](Pano& p) { p.CtrlPointOptimize(); }, false,
         [](const OptimOptions& o) {
             EXPECT_FALSE(o.rmsOnly);
             EXPECT_FALSE(o.stopAfterLG);
             EXPECT_TRUE(o.optLG); // the document's options as they are
             EXPECT_TRUE(o.optFinal1 && o.optLens1);
         }},
        {"Quick optimize control points", [](Pano& p) { p.CtrlPointQuickOptimize(); }, false,
         [](const OptimOptions& o) {
             // The quick command starts from the document's options, where most of these are true,
             // and has to switch them off.
             EXPECT_FALSE(o.resetPositions || o.rmsOnly || o.stopAfterLG || o.matrixLG || o.gridLG || o.optLG
                          || o.cleanPoints || o.stepGeomAnalysis);
             // optFinal1 and optLens1 are both set in the document; only the lens variant is left
             // after the reduction to a single final stage.
             EXPECT_TRUE(o.optLens1);
             EXPECT_FALSE(o.optFinal1);
             EXPECT_EQ(o.cbpLimit, 7);
         }},
        {"Local geometry analysis", [](Pano& p) { p.CtrlPointLocalGeometryAnalysis({4, 1}); }, true,
         [](const OptimOptions& o) {
             // The pictures keep the order of the call and are not sorted.
             EXPECT_EQ(o.selectedPictures, QVector<int>({4, 1}));
             EXPECT_TRUE(o.otherPictures.isEmpty());
             EXPECT_EQ(o.neighbourRounds, 0);
             EXPECT_TRUE(o.geoAnalyse);
             EXPECT_EQ(o.gaMode, 2); // the document's
         }},
        {"Local optimize control points", [](Pano& p) { p.CtrlPointLocalOptimize({3}, 4); }, false,
         [](const OptimOptions& o) {
             EXPECT_FALSE(o.optLG || o.gridLG || o.matrixLG || o.cleanPoints);
             EXPECT_TRUE(o.optLens1);
             EXPECT_FALSE(o.optFinal1);
             EXPECT_EQ(o.selectedPictures, QVector<int>({3}));
             EXPECT_EQ(o.neighbourRounds, 4);
             // Replaces the document's value of 3, which is why the common check below leaves this
             // command out.
             EXPECT_EQ(o.groupingCriteria, 6);
         }},
    };
    for (int gpu = 0; gpu <= 1; ++gpu) {
        pano->previewUsesGpu = gpu;
        for (const Case& c : cases) {
            // Without the reset, options left by the row before could satisfy the checks of this
            // one.
            pano->optimizer->options.Reset();
            QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
            QSignalSpy updated(pano.get(), &Pano::Updated);
            c.call(*pano);
            SCOPED_TRACE(std::string(c.name) + (gpu ? " (GPU)" : ""));
            EXPECT_EQ(pano->PendingHistoryName(), QLatin1String(c.name));
            EXPECT_EQ(need.count(), 1);
            EXPECT_EQ(updated.count(), 0);
            EXPECT_EQ(pano->history.EntryCount(), 0);
            const PreviewSteps& steps = pano->previewRenderer->requestedSteps;
            // With the GPU preview the pass is not skipped as a whole, even for commands that
            // render no pieces.
            EXPECT_EQ(steps.SkipAll, c.skip && gpu == 0);
            EXPECT_EQ(steps.RenderPieces, !c.skip);
            c.check(given());
            // Commands that start from a fresh record take the document's automatic settings.
            if (std::string(c.name) != "Local optimize control points") {
                EXPECT_EQ(given().groupingCriteria, 3);
            }
            EXPECT_EQ(given().Fscope, 1);
            EXPECT_EQ(given().Hscope, 2);
            EXPECT_FALSE(given().automaticSteps);
        }
    }
    // The full optimisation's change of the document's options lasts.
    EXPECT_FALSE(pano->document->optimOptions.rmsOnly);
    EXPECT_FALSE(pano->document->optimOptions.stopAfterLG);
    // The quick and the local command handed over optLG as false, yet it is still true here: they
    // reduce a copy, not the document's own options.
    EXPECT_TRUE(pano->document->optimOptions.optLG);
}

TEST_F(PanoCommands, FinalStageReductionAndIgnoredPairs)
{
    // The first four fields are the document's stages, the last four what must be left of them.
    // Exactly one stage remains: the second pair beats the first, and within a pair the lens
    // variant beats the plain one. With all four set that is optLens2; with none set optFinal1 is
    // switched on.
    struct Case
    {
        bool f1, l1, f2, l2;
        bool e1, el1, e2, el2;
    };
    const Case cases[] = {
        {false, false, false, false, true, false, false, false},
        {true, true, false, false, false, true, false, false},
        {true, false, true, false, false, false, true, false},
        {true, true, true, true, false, false, false, true},
        {false, false, true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        OptimOptions& d = pano->document->optimOptions;
        d.optFinal1 = c.f1;
        d.optLens1 = c.l1;
        d.optFinal2 = c.f2;
        d.optLens2 = c.l2;
        pano->CtrlPointQuickOptimize();
        EXPECT_EQ(given().optFinal1, c.e1);
        EXPECT_EQ(given().optLens1, c.el1);
        EXPECT_EQ(given().optFinal2, c.e2);
        EXPECT_EQ(given().optLens2, c.el2);
    }

    // A pair with a missing picture does nothing at all.
    pano->SetHistoryName(QStringLiteral("before"));
    // A marker that neither the document's 7 nor a fresh record's 50 would leave in place, so it
    // shows that the optimiser's options were not touched.
    pano->optimizer->options.cbpLimit = 123;
    QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
    pano->CtrlPointCreate(-1, QRectF(), 3, QRectF());
    pano->CtrlPointCreate(3, QRectF(), -1, QRectF());
    EXPECT_EQ(need.count(), 0);
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("before"));
    EXPECT_EQ(given().cbpLimit, 123);
    // The empty slot changes nothing either.
    pano->AddLinksToManuallyLocatedPictures();
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("before"));
    EXPECT_EQ(pano->history.EntryCount(), 0);
}

TEST_F(PanoCommands, ViewpointFlags)
{
    QSignalSpy updated(pano.get(), &Pano::Updated);
    pano->document->rmsValid = true;
    EXPECT_FALSE(pano->GetOptimizeViewpointPictures({}));
    // Updated is sent even though no flag changes, but the RMS value stays valid.
    pano->OptimizeViewpointPictures({2, 4, 99}, false); // already so; a bad index is skipped
    EXPECT_TRUE(pano->document->rmsValid);
    EXPECT_EQ(updated.count(), 1);
    pano->OptimizeViewpointPictures({2, 4}, true);
    EXPECT_FALSE(pano->document->rmsValid);
    // One flagged picture is enough: 4 is on while 1 is off. An empty list gives false.
    EXPECT_TRUE(pano->GetOptimizeViewpointPictures({1, 4}));
    EXPECT_FALSE(pano->GetOptimizeViewpointPictures({1, 3}));

    // All on: picture 0 stays the reference; picture 0 differs every time, so the panorama
    // always needs optimising.
    for (int round = 0; round < 2; ++round) {
        pano->document->rmsValid = true;
        pano->OptimizeViewpointAll(true);
        EXPECT_FALSE(pano->document->rmsValid);
        EXPECT_FALSE(pano->document->cameras[0].optimizeViewpoint);
        EXPECT_TRUE(pano->document->cameras[7].optimizeViewpoint);
    }
    // The flag is copied with the camera but not saved.
    const Camera copy = pano->document->cameras[7];
    EXPECT_TRUE(copy.optimizeViewpoint);
    // Two calls for chosen pictures and two for all of them; each sends the signal once, changed
    // or not.
    EXPECT_EQ(updated.count(), 4);
}

TEST_F(PanoCommands, RmsValidatorAndExifChange)
{
    pano->document->rms = 1.25;
    EXPECT_EQ(pano->RMS(), 1.25);
    // The unary plus turns the lambda into a plain function pointer, so that the stored validator
    // can be compared with it.
    auto validator = +[](OptimizePanorama&) { return 7.0; };
    pano->OptimizationSetValidator(validator);
    EXPECT_EQ(pano->optimizer->runAndValidate, validator);

    QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
    // Only a real change marks the colour constraints as dirty, but both calls ask for a preview
    // with pieces, hence the count of 2.
    for (int changed = 0; changed <= 1; ++changed) {
        pano->document->colorConstraintsDirty = false;
        pano->ValidateExifChange(changed == 1, false);
        EXPECT_EQ(pano->document->colorConstraintsDirty, changed == 1);
        EXPECT_TRUE(pano->previewRenderer->requestedSteps.RenderPieces);
    }
    EXPECT_EQ(need.count(), 2);
    // SetUp cleared the pending name, so this shows that the slot stores none of its own.
    EXPECT_TRUE(pano->PendingHistoryName().isEmpty());
}

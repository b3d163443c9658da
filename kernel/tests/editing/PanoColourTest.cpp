// Colour slots of the editing controller: modes, anchor types, filters, levels and their
// requests, picked points in both coordinate systems, the immediate validations, and colours
// read from the real preview of the pier photographs.

#include "editing/Pano.h"

#include "StitchingKernel.h"
#include "colour/ColorAtPoint.h"
#include "document/PanoDef.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "optimiser/OptimizePanorama.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// A controller over three pictures without files; no pass is run.
class PanoColour : public ::testing::Test
{
public:
    // The members are public because the case lambdas reach the fixture through a PanoColour
    // reference, which a derived test class could not do with protected members.
    void SetUp() override { build(3); }

    // Replaces the controller by a new one over the given number of pictures, so each table row
    // starts from the same state. The old controller goes first, while the records it was built on
    // still exist; these pile up until the fixture ends.
    void build(int pictures)
    {
        pano.reset();
        PanoFixture fresh;
        for (int i = 0; i < pictures; ++i)
            fresh.addPicture({QStringLiteral("/c/p%1.jpg").arg(i), 400, 300});
        // The colour slots run parallel to the pictures, one per index.
        fresh.pano->colors.resize(pictures);
        fresh.pano->projectFilename = QStringLiteral("/c/x.pano");
        // The definition refers to the pictures by plain pointer, so their records must move out
        // of the local fixture before it is destroyed.
        for (auto& r : fresh.records)
            records.push_back(std::move(r));
        pano = std::make_unique<Pano>(fresh.pano.release(), 0);
        doc = pano->document;
        // A known starting point: a test can tell a change by the modified flag, and a newly
        // stored name by its difference from "Before".
        doc->modified = false;
        pano->SetHistoryName(QStringLiteral("Before"));
    }

    // Gives the slots their types from index 0 on; the list must not be longer than the number of
    // pictures.
    void setTypes(std::initializer_list<int> types)
    {
        int i = 0;
        for (int t : types)
            doc->colors[i++].setType(t);
    }
    QVector<int> types() const
    {
        QVector<int> v;
        for (const ColorTrf& c : doc->colors)
            v.append(c.type());
        return v;
    }
    // The steps stored for the next pass. As no pass runs here, they stay as the last command left
    // them.
    const PreviewSteps& request() const { return pano->previewRenderer->requestedSteps; }

    // Declared before the controller so that it is destroyed after it. doc is a plain view of the
    // controller's document and must be fetched again after each build.
    std::vector<std::unique_ptr<ImageDef>> records;
    std::unique_ptr<Pano> pano;
    PanoDef* doc = nullptr;
};

TEST_F(PanoColour, ModesAnchorsAndFlags)
{
    // Each row runs setup, act and check, then the common comparisons of the fields below. setup
    // and check may be null.
    struct Case
    {
        const char* name;
        std::function<void(PanoColour&)> setup;
        std::function<void(Pano&)> act;
        std::function<void(PanoColour&)> check;
        QString pendingName; // empty: the name stored before
        bool colourEq;       // the stored request asks for a colour equalisation
        int needed;          // NeedRenderingPreview count
        int updated;         // Updated count
        bool dirty;
    };
    // The undo names differ in case: this one belongs to changes of chosen pictures, "Change
    // anchor type" to the change of all anchors.
    const QString anchors = QStringLiteral("Change Anchor Type");
    // A type combines a base in the low three bits with the options 8 and 16; base 0 marks an
    // anchor. Type 10 is 2 + 8, so an anchor that takes the options only becomes 8.
    const Case cases[] = {
        {"mode 1 keeps the per-layer setting",
         [](PanoColour& t) { t.doc->colorEqPerLayer = 0; t.setTypes({0, 1, 0}); },
         [](Pano& p) { p.ColorCorrectionSetMode(1); },
         [](PanoColour& t) {
             EXPECT_EQ(t.doc->colorEqMode, 1);
             EXPECT_EQ(t.doc->colorEqPerLayer, 0);
             // Called without a layer mode, the command leaves both the per-layer setting and the
             // slot types alone.
             EXPECT_EQ(t.types(), (QVector<int>{0, 1, 0}));
         },
         QStringLiteral("LDR color correction"), true, 1, 0, true},
        {"layer mode 1 re-initialises even when already 1",
         [](PanoColour& t) { t.doc->colorEqPerLayer = 1; t.doc->initialAnchors = 5; },
         [](Pano& p) { p.ColorCorrectionSetMode(2, 1); },
         [](PanoColour& t) { EXPECT_EQ(t.types(), (QVector<int>{7, 7, 7})); },
         QStringLiteral("HDR color correction"), true, 1, 0, true},
        {"mode 0 asks for no equalisation", nullptr,
         [](Pano& p) { p.ColorCorrectionSetMode(0); }, nullptr,
         QStringLiteral("No color correction"), false, 1, 0, true},
        {"mode 7 is stored without a name", nullptr,
         [](Pano& p) { p.ColorCorrectionSetMode(7); },
         [](PanoColour& t) { EXPECT_EQ(t.pano->ColorCorrectionGetMode(), 7); },
         QString(), true, 1, 0, true},
        {"all anchors take the whole type", [](PanoColour& t) { t.setTypes({0, 0, 0}); },
         [](Pano& p) { p.ColorCorrectionSetAllAnchorsType(2 + 8); },
         [](PanoColour& t) { EXPECT_EQ(t.types(), (QVector<int>{10, 10, 10})); },
         QStringLiteral("Change anchor type"), true, 1, 0, true},
        {"with one corrected picture the anchors take the options only",
         [](PanoColour& t) { t.setTypes({0, 1, 0}); },
         [](Pano& p) { p.ColorCorrectionSetAllAnchorsType(2 + 8); },
         [](PanoColour& t) { EXPECT_EQ(t.types(), (QVector<int>{8, 10, 8})); },
         QStringLiteral("Change anchor type"), true, 1, 0, true},
        {"colour brings exposure along", nullptr,
         [](Pano& p) { p.ColorCorrectionSetAnchorType(1, 4); },
         [](PanoColour& t) {
             // Type 4 is stored as 4 + 2 = 6. The starting anchors of 5 in the layer-mode row come
             // out as 7 in the same way.
             EXPECT_EQ(t.doc->colors[1].type(), 6);
             EXPECT_EQ(t.pano->ColorCorrectionGetAnchorType({1}), 6);
         },
         anchors, true, 1, 0, true},
        {"a list applies in order, repeats again, outsiders skipped",
         [](PanoColour& t) { t.setTypes({0, 0, 0}); },
         [](Pano& p) { p.ColorCorrectionSetAnchorType(std::vector<int>{2, -1, 3, 2}, 1 + 16); },
         [](PanoColour& t) { EXPECT_EQ(t.types(), (QVector<int>{0, 0, 17})); },
         anchors, true, 1, 0, true},
        {"indices -1 and n change nothing, yet name and ask",
         [](PanoColour& t) { t.setTypes({1, 2, 3}); },
         [](Pano& p) {
             // Three calls with nothing valid to change still make three requests, but the
             // document is not marked as modified.
             p.ColorCorrectionSetAnchorType(-1, 4);
             p.ColorCorrectionSetAnchorType(3, 4);
             p.ColorCorrectionSetAnchorType(std::vector<int>{-1, 3}, 4);
         },
         [](PanoColour& t) { EXPECT_EQ(t.types(), (QVector<int>{1, 2, 3})); },
         anchors, true, 3, 0, false},
        {"without automatic update only Updated",
         [](PanoColour& t) { t.doc->autoCCUpdate = 0; },
         [](Pano& p) {
             // With autoCCUpdate at 0 each call sends Updated instead of asking for a preview. The
             // stored request still has the equalisation set, and the name of the later call
             // replaces the earlier one.
             p.ColorCorrectionSetAnchorType(0, 1);
             p.ColorCorrectionSetAllAnchorsType(2);
         },
         nullptr, QStringLiteral("Change anchor type"), true, 0, 2, true},
        {"colour optimize", nullptr, [](Pano& p) { p.ColorCorrectionUpdate(); }, nullptr,
         QStringLiteral("Color optimize"), true, 1, 0, false},
        {"flags: none, then only the first",
         [](PanoColour& t) { t.doc->autoCCAutoLevel = 0; t.doc->autoCCUpdate = 0; },
         [](Pano& p) {
             // An omitted flag is left as it is, and so is one passed as -1: the later call with
             // -1 and 3 changes the second flag only.
             p.ColorCorrectionFlags();
             p.ColorCorrectionFlags(1);
         },
         [](PanoColour& t) {
             EXPECT_EQ(t.doc->autoCCAutoLevel, 1);
             EXPECT_EQ(t.doc->autoCCUpdate, 0);
             t.pano->ColorCorrectionFlags(-1, 3);
             EXPECT_EQ(t.doc->autoCCUpdate, 3);
         },
         QString(), false, 0, 0, false},
        {"filters are bits; the pending request stays", nullptr,
         [](Pano& p) {
             p.ColorLevelAuto(1, 0.25f, 0.5f);
             p.FilterSetEnable(3, true);
         },
         [](PanoColour& t) {
             // A filter query asks whether all given bits are set. With flags 3, query 0 is true
             // as it asks for nothing. After bit 1 is cleared the flags are 2, and query 3 fails
             // because 2 & 3 is not 3.
             EXPECT_EQ(t.doc->filterFlags, 3);
             EXPECT_TRUE(t.pano->IsFilterEnabled(0));
             EXPECT_TRUE(t.pano->IsFilterEnabled(2));
             t.pano->FilterSetEnable(1, false);
             EXPECT_EQ(t.doc->filterFlags, 2);
             EXPECT_FALSE(t.pano->IsFilterEnabled(3));
             // Switching filters asked for a preview twice since ColorLevelAuto, yet its mode and
             // clip values are still in the stored request.
             EXPECT_TRUE(t.request().ColorAuto);
             EXPECT_EQ(t.request().ColorAutoMode, 1);
             EXPECT_EQ(t.request().ColorClipW, 0.25f);
             EXPECT_EQ(t.request().ColorClipB, 0.5f);
         },
         QString(), false, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(3);
        if (c.setup)
            c.setup(*this);
        // The spies start after setup and live through check, so signals sent by check count as
        // well. The filter row expects 3 for that reason: two calls in act and one in check.
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        QSignalSpy updated(pano.get(), &Pano::Updated);
        c.act(*pano);
        if (c.check)
            c.check(*this);
        EXPECT_EQ(pano->PendingHistoryName(),
                  c.pendingName.isEmpty() ? QStringLiteral("Before") : c.pendingName);
        EXPECT_EQ(request().ColorEq, c.colourEq);
        EXPECT_EQ(need.count(), c.needed);
        EXPECT_EQ(updated.count(), c.updated);
        EXPECT_EQ(doc->modified, c.dirty);
        // These commands only leave a name for a later entry; none writes to the history itself.
        EXPECT_EQ(pano->history.EntryCount(), 0);
    }
}

TEST_F(PanoColour, SharedAnchorType)
{
    // The options are combined as a bitwise and: 8 and 8 + 16 share 8. The base part isn't: 6 and
    // 3 give 3, where an and would give 2, and 7 and 3 give 0.
    struct Case
    {
        std::vector<int> types;
        std::vector<int> list;
        int shared;
    };
    const Case cases[] = {
        {{6, 3}, {0, 1}, 3},
        {{7 + 8, 3 + 8 + 16}, {0, 1}, 0 + 8},
        {{0 + 8, 2 + 24}, {0, 1}, 2 + 8},   // an anchor narrows the options only
        {{0, 0}, {0, 1}, 0},
        {{6, 2}, {}, 2},                    // an empty list covers every picture
        {{6, 2}, {5, -1}, 0xFFFF},          // no valid entry
    };
    for (const Case& c : cases) {
        build(int(c.types.size()));
        for (size_t i = 0; i < c.types.size(); ++i)
            doc->colors[int(i)].setType(c.types[i]);
        EXPECT_EQ(pano->ColorCorrectionGetAnchorType(c.list), c.shared) << c.types[0];
    }
    // An empty list is passed by reference and comes back holding every index. The document is
    // still that of the last row, with types 6 and 2, hence the result 2.
    std::vector<int> filled;
    EXPECT_EQ(doc->GetAnchorType(filled), 2);
    EXPECT_EQ(filled, (std::vector<int>{0, 1}));
    build(0);
    // Without pictures the result is 65535, the same as the 0xFFFF for a list with no valid entry.
    EXPECT_EQ(pano->ColorCorrectionGetAnchorType({}), 65535);
}

TEST_F(PanoColour, LevelFilterBlendAndDisplayRequests)
{
    QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
    QSignalSpy updated(pano.get(), &Pano::Updated);

    pano->ColorLevelAuto(0);
    EXPECT_TRUE(request().ColorAuto);
    EXPECT_EQ(request().ColorAutoMode, 0);
    // The clip values that apply when the caller gives only the mode.
    EXPECT_EQ(request().ColorClipW, 0.0005f);
    EXPECT_EQ(request().ColorClipB, 0.0005f);
    EXPECT_TRUE(request().Blend);

    // ColorLevelAuto runs first in each round so that Blend and ColorAuto are set; the slot has to
    // replace that request, not add to it.
    for (auto slot : {&Pano::FilterUpdate, &Pano::ColorLevelUpdate}) {
        pano->ColorLevelAuto(0);
        (pano.get()->*slot)();
        EXPECT_FALSE(request().Blend);
        EXPECT_FALSE(request().ColorAuto);
        EXPECT_FALSE(request().RenderPieces);
    }

    pano->ColorCorrectionSetExpoScaler(0.3);
    // The argument is a double and the field a float, so the comparison needs 0.3f; 0.3 would not
    // be equal.
    EXPECT_EQ(doc->colorDtScaler, 0.3f);
    EXPECT_TRUE(request().Blend);
    pano->ColorCorrectionSetShowOverExposed(true);
    EXPECT_TRUE(doc->showOverExposed);
    EXPECT_TRUE(request().Blend);
    EXPECT_FALSE(request().ColorEq);
    // One from the first ColorLevelAuto, two in each of the two loop rounds, and one each from the
    // scaler and the over-exposure switch: 1 + 4 + 2 = 7.
    EXPECT_EQ(need.count(), 7);

    // Sends Updated only: no preview request, no undo name and no modified flag.
    pano->BlendSettingsUpdate();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(need.count(), 7);
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Before"));
    EXPECT_FALSE(doc->modified);

    doc->hdrAvailable = true;
    EXPECT_TRUE(pano->IsHDRIAvailable());
}

TEST_F(PanoColour, ValidationsRecordAtOnce)
{
    // Unlike the update slots, these write a history entry straight away, mark the document as
    // modified and ask for no preview.
    const std::pair<void (Pano::*)(), const char*> cases[] = {
        {&Pano::FilterValidation, "Filter"},
        {&Pano::ColorlevelValidation, "Colour levels"},
        {&Pano::ExposureWeightsValidation, "Exposure fusion"},
        {&Pano::BlendSettingsValidation, "Blend settings"},
    };
    int entries = 0;
    for (const auto& c : cases) {
        doc->modified = false;
        QSignalSpy updated(pano.get(), &Pano::Updated);
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        (pano.get()->*c.first)();
        // The count goes on across the rows, so each validation must add exactly one entry.
        EXPECT_EQ(pano->history.EntryCount(), ++entries);
        EXPECT_EQ(pano->GetHistoryList().last(), QStringLiteral(">>>") + QLatin1String(c.second));
        EXPECT_TRUE(doc->modified);
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(need.count(), 0);
        // The pending name has been used up by the entry, so "Before" is gone.
        EXPECT_TRUE(pano->PendingHistoryName().isEmpty());
    }
}

TEST_F(PanoColour, ColourModelsPreparedForTheMode)
{
    // Replaces the third picture by an HDR one, so that one document holds both input gammas: 1.0
    // for this picture and 2.2 for the others. The record list keeps it alive.
    records.push_back(makePicture(QStringLiteral("/c/sky.EXR")));
    records.back()->isHdr = true;
    doc->pictures[2] = records.back().get();
    struct Case
    {
        int mode;
        int depth;
        int active;
        float gain, gammaOut;
    };
    // Mode 0 switches the models on only for 32-bit output. Mode 1 alone takes its gain from
    // colorDtScaler, 0.5 here, and mode 2 alone has an output gamma of 1.
    const Case cases[] = {
        {0, 8, 0, 1.0f, 2.2f},
        {0, 32, 1, 1.0f, 2.2f},
        {1, 8, 1, 0.5f, 2.2f},
        {2, 8, 1, 1.0f, 1.0f},
        {3, 8, 1, 1.0f, 2.2f},
    };
    doc->colorDtScaler = 0.5f;
    for (const Case& c : cases) {
        doc->colorEqMode = c.mode;
        doc->fileDepth = c.depth;
        doc->PrepareColorModels();
        for (int i = 0; i < 3; ++i) {
            const ColorTrf& m = doc->colors[i];
            EXPECT_EQ(m.lutMode, c.active) << c.mode << " " << c.depth;
            EXPECT_EQ(m.gain, c.gain) << c.mode;
            EXPECT_EQ(m.gammaOut, c.gammaOut) << c.mode;
            EXPECT_EQ(m.gammaIn, i == 2 ? 1.0f : 2.2f);
        }
    }
}

// A float RGBA preview whose red is the column and green the row, opaque.
ZImage coordinatePicture(int w, int h)
{
    // With these ramps a colour tells where it was read. The mean over 3 x 3 pixels is the centre
    // itself: at column 2 red is (1 + 2 + 3) / 3 = 2.
    ZImage image(w, h, ZImage::RGBA, 32, true);
    for (int y = 0; y < h; ++y) {
        float* p = reinterpret_cast<float*>(image.line(y));
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = float(x);
            p[1] = float(y);
            p[3] = 1.0f;
        }
    }
    return image;
}

TEST_F(PanoColour, PickedPointsFollowTheWidthRatioOnTheGpu)
{
    struct Case
    {
        int gpu;
        int x, y;
        int W;       // output width (the output height differs on purpose)
        int w;       // preview width, 0: no preview image
        int levelX, levelY;
        int colourX, colourY; // -1: no colour
    };
    // With the GPU preview a point is divided by r = W / w. At r = 4, 10 and 7 become 2.5 and
    // 1.75: the level request rounds them to 3 and 2, the colour lookup truncates them to 2 and 1.
    // At r = 1.5, 10 becomes 6.67 and gives 7 or 6.
    const Case cases[] = {
        {0, 10, 7, 400, 100, 10, 7, 10, 7},      // preview pixels pass unchanged
        {1, 10, 7, 400, 100, 3, 2, 2, 1},        // r = 4: rounded, then truncated
        {1, 10, 9, 300, 200, 7, 6, 6, 6},        // r = 1.5
        {1, 394, 150, 400, 100, 99, 38, 98, 37},
        {1, 10, 7, 0, 100, 10, 7, 10, 7},        // no output width: unchanged
        {1, 10, 7, 400, 0, 10, 7, -1, -1},       // no preview image: unchanged, no colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gpu << " " << c.x << "," << c.y << " " << c.W
                                        << "/" << c.w);
        pano->previewUsesGpu = c.gpu;
        doc->panoWidth = c.W;
        // The height gives another ratio than the width, 133 / 100 against 400 / 100, so a y
        // scaled by the height would miss the expected value.
        doc->panoHeight = c.W / 3;
        pano->previewKernelImage = c.w ? coordinatePicture(c.w, c.w) : ZImage();
        pano->SetDarkPointColor(c.x, c.y);
        EXPECT_TRUE(request().HistoDarkPoint);
        EXPECT_FALSE(request().HistoWhitePoint);
        EXPECT_TRUE(request().Blend);
        EXPECT_EQ(request().pointX, c.levelX);
        EXPECT_EQ(request().pointY, c.levelY);
        pano->SetWhitePointColor(c.x, c.y);
        // The dark and the white point exclude each other: picking one clears the request for the
        // other.
        EXPECT_FALSE(request().HistoDarkPoint);
        EXPECT_TRUE(request().HistoWhitePoint);
        EXPECT_EQ(request().pointX, c.levelX);
        EXPECT_EQ(request().pointY, c.levelY);
        float r = -1, g = -1, b = -1;
        const bool found = pano->GetColorAtPoint(c.x, c.y, r, g, b);
        // Without a preview image the lookup returns false, and the components are not looked at.
        EXPECT_EQ(found, c.colourX >= 0);
        if (found) {
            EXPECT_EQ(r, float(c.colourX));
            EXPECT_EQ(g, float(c.colourY));
        }
    }
}

TEST(ColourAtPoint, BordersTransparencyAndAlphaCount)
{
    ZImage image = coordinatePicture(6, 5);
    float r, g, b;
    ASSERT_TRUE(colorAtPoint(image, 1, 1, r, g, b));
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 1.0f);
    // The colour is a mean over 3 x 3 pixels, so a point on the border of the 6 x 5 image has no
    // full neighbourhood and is refused like one outside.
    const int outside[][2] = {{0, 2}, {5, 2}, {2, 0}, {2, 4}, {-3, 2}, {2, 99}};
    for (const auto& at : outside)
        EXPECT_FALSE(colorAtPoint(image, at[0], at[1], r, g, b)) << at[0] << "," << at[1];

    // Two transparent neighbours: all nine colours summed, divided by the seven opaque ones.
    auto pixel = [&](int x, int y) { return reinterpret_cast<float*>(image.line(y)) + 4 * x; };
    pixel(1, 1)[3] = 0.0f;
    pixel(3, 2)[3] = 0.0f;
    ASSERT_TRUE(colorAtPoint(image, 2, 2, r, g, b));
    // Columns 1 to 3 over three rows sum to 3 x (1 + 2 + 3) = 18, and rows 1 to 3 give the same
    // for green. Leaving out the colours of the transparent pixels would give another sum.
    EXPECT_FLOAT_EQ(r, 18.0f / 7.0f);
    EXPECT_FLOAT_EQ(g, 18.0f / 7.0f);
    // A transparent centre.
    EXPECT_FALSE(colorAtPoint(image, 3, 2, r, g, b));
    EXPECT_FALSE(colorAtPoint(ZImage(), 2, 2, r, g, b));
}

// The pier with the real CPU preview.
class PanoColourPier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
        // Skipping before savedSize is set matters: TearDown runs after a skip too, and the 0
        // tells it that there is nothing to restore.
        if (!QFile::exists(script))
            GTEST_SKIP() << "no pier photographs at " << script.toStdString();
        savedSize = defaultPanoDatas().previewPanoSize;
        // A process-wide setting, lowered to make the preview small; it must be put back for the
        // tests that follow.
        defaultPanoDatas().previewPanoSize = 200;
        QString error;
        PanoDef base(0);
        ASSERT_TRUE(pier::load(script, 2284, 986, base, records, error)) << error.toStdString();
        base.projectFilename = QStringLiteral("/nowhere/pier.pano");
        base.layerGroupMode = 0; // the script's one layer, as a loaded project keeps it
        // The controller gets a clone because base is local to this method. The records belong to
        // the fixture and outlive both.
        pano = std::make_unique<Pano>(base.Clone(), 0);
    }
    void TearDown() override
    {
        // The controller goes first, before the global size changes back and before the records
        // are destroyed.
        pano.reset();
        if (savedSize)
            defaultPanoDatas().previewPanoSize = savedSize;
    }

    int savedSize = 0;
    pier::RecordList records;
    std::unique_ptr<Pano> pano;
};

TEST_F(PanoColourPier, ColoursAndDarkPointFromThePreview)
{
    // Called directly on the test's thread, so the preview image can be read as soon as it
    // returns.
    pano->run();
    const ZImage& image = pano->previewKernelImage;
    ASSERT_FALSE(image.isEmpty());
    ASSERT_EQ(pano->PreviewUsesGpu(), 0);
    const int w = image.width(), h = image.height();
    auto px = [&](int x, int y) { return reinterpret_cast<const float*>(image.line(y)) + 4 * x; };

    // A pixel whose neighbourhood is covered, and a transparent one.
    int cx = -1, cy = -1, tx = -1, ty = -1;
    // The outermost rows and columns are left out because each candidate needs its eight
    // neighbours.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            bool covered = true;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    covered = covered && px(x + i, y + j)[3] > 0.0f;
            // Takes the first covered pixel past a third of the width and height, which keeps it
            // away from the top left of the panorama.
            if (covered && cx < 0 && x > w / 3 && y > h / 3) {
                cx = x;
                cy = y;
            }
            if (px(x, y)[3] == 0.0f && tx < 0) {
                tx = x;
                ty = y;
            }
        }
    ASSERT_GE(cx, 0);
    ASSERT_GE(tx, 0);
    // Dividing by nine is right only because the search made sure that all nine pixels are opaque.
    float mean[3] = {0, 0, 0};
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int c = 0; c < 3; ++c)
                mean[c] += px(cx + i, cy + j)[c];
    for (float& m : mean)
        m /= 9.0f;
    float r, g, b;
    ASSERT_TRUE(pano->GetColorAtPoint(cx, cy, r, g, b));
    EXPECT_FLOAT_EQ(r, mean[0]);
    EXPECT_FLOAT_EQ(g, mean[1]);
    EXPECT_FLOAT_EQ(b, mean[2]);
    // Columns 0 and w - 1 have no full neighbourhood and yield no colour.
    EXPECT_FALSE(pano->GetColorAtPoint(0, cy, r, g, b));
    EXPECT_FALSE(pano->GetColorAtPoint(w - 1, cy, r, g, b));
    EXPECT_FALSE(pano->GetColorAtPoint(tx, ty, r, g, b));

    // The first pass levelled with neutral levels, which bring the range down to 0..1 (v /
    // range), so the next pass picks its dark point from the same colours times the range.
    pano->SetDarkPointColor(cx, cy);
    pano->run();
    const ColorHistogram& levels = pano->document->colorHistogram;
    const float picked[3] = {levels.rusermin, levels.gusermin, levels.busermin};
    // The mean is scaled back up by the range, shifted by hmin and divided by the range again. A
    // mean of 0.25 with range 2 and hmin 0.1 would give (0.5 - 0.1) / 2 = 0.2.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(picked[c], (mean[c] * levels.range - levels.hmin) / levels.range, 1e-4) << c;
    // Rules out a picked point that is practically black, for which the comparison above would say
    // little.
    EXPECT_GT(levels.rusermin + levels.gusermin + levels.busermin, 0.01f);
}

} // namespace

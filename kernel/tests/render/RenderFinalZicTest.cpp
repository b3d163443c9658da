/*
 * Runs the cut and blend stages of the final renderer on a 40 by 20 project small enough to check
 * by hand. The fixture builds four layers, three overlapping grey-weighted pieces and one red
 * patch, and hands the renderer pointers to pieces it goes on owning itself. Tests change a few
 * project or renderer settings, call a stage, then look at pixels, weights, emitted progress
 * stages and files in the temporary folder. The renderer keeps its state between calls, so several
 * tests run a stage twice to see what the first run left behind. Weight products, kept seam
 * lookup, constraint points and the writer queue are also called directly.
 */
#include "render/RenderFinalZic.h"

#include "document/MaskPoint.h"
#include "document/PanoDef.h"
#include "kernel/tests/RenderTestSupport.h"
#include "ZImageVirtualLayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

using namespace rendertest;

namespace {

// Records the wrap width and scale every seam finder is built with.
class RecordingRender : public RenderFinalZic
{
public:
    using RenderFinalZic::RenderFinalZic;
    // One entry per seam finder, in the order they are built; entry i of wraps and entry i of
    // scales belong to the same finder.
    QVector<int> wraps;
    QVector<float> scales;
    QVector<int> stepTotals;

protected:
    // The base class still builds the finder, so the stage works on a real one; the override notes
    // the arguments and sets cycleCount to zero before handing it over.
    StitchingCut* makeStitchingCut(RenderBuffersList* list, int wrapWidth, float distanceScale) override
    {
        wraps.append(wrapWidth);
        scales.append(distanceScale);
        StitchingCut* cut = RenderFinalZic::makeStitchingCut(list, wrapWidth, distanceScale);
        cut->cycleCount = 0;
        return cut;
    }
};

// The renderer holds raw pointers to the project and to the pieces in owned and patches, so these
// must outlive any stage a test runs.
class RenderFinalZicTest : public RenderFixture
{
protected:
    static constexpr int W = 40;
    static constexpr int H = 20;

    // Pieces are 20 columns wide and start at 0, 10 and 20, so A covers 0 to 19, B 10 to 29 and C
    // 20 to 39: neighbours share ten columns, A and C none. Their red values 60, 100 and 140 tell
    // them apart.
    void SetUp() override
    {
        RenderFixture::SetUp();
        pano = std::make_unique<PanoDef>(0);
        pano->projectFilename = QDir(temp.path()).filePath("Trip.pano");
        pano->panoWidth = W;
        pano->panoHeight = H;
        pano->fileType = "tif";
        pano->fileDepth = 8;
        pano->cutting = 0;
        pano->blendMode = 1;
        pano->outputPanorama = false;
        pano->outputLayers = 1;
        for (const char* name : {"A", "B", "C", "PATCH"}) {
            BlendedLayer layer;
            layer.name = name;
            pano->layers.append(layer);
        }
        // B and PATCH are switched off as output layers. B then gets no file, while the patch
        // layer is still written whenever layer output is on, which the first test relies on.
        pano->layers[1].output = 0;
        pano->layers[3].output = 0;
        render = std::make_unique<RecordingRender>(pano.get());
        render->outputWidth = W;
        render->overwrite = true;
        render->outputHeight = H;
        // One list per layer. The fourth, for the patch layer, stays empty because the patch
        // travels in patchPieces instead.
        render->layerPieces.resize(4);
        // One picture per layer: a grey piece each, and a red opaque patch.
        for (int i = 0; i < 3; ++i) {
            RenderBuffers* piece = owned.add(makePiece(i * 10, 0, 20, H, 8, {60.0 + 40 * i, 50, 50, 255}, 255));
            piece->picture = i;
            render->pieces.append(piece);
            render->layerPieces[i].append(piece);
        }
        RenderBuffers* patch = patches.add(makePiece(2, 2, 4, 4, 8, {255, 0, 0, 255}));
        patch->picture = 3;
        render->patchPieces = patches.list;
    }

    void TearDown() override
    {
        // Images go back to the pool before the fixture replaces it.
        render.reset();
        // The renderer is gone by now, so nothing still points at the pieces when their images are
        // released.
        owned = Pieces();
        patches = Pieces();
        pano.reset();
        RenderFixture::TearDown();
    }

    QString path(const QString& name) const { return QDir(temp.path()).filePath(name); }

    // Argument 2 of ProgressNextStage is the title; argument 1, used in other tests, is the number
    // of steps.
    QStringList stageTitles(QSignalSpy& spy) const
    {
        QStringList titles;
        for (const QList<QVariant>& call : spy)
            titles << call.at(2).toString();
        return titles;
    }

    // Page labels and mean red values of a multi-page file (ImageMagick).
    static QStringList pages(const QString& file)
    {
        // Prints one line per page, the label and then 1 if the page has any red or 0 if it has
        // none. If the program cannot be started the result is a single empty string, so a check
        // on the page count fails rather than passing by accident.
        QProcess p;
        p.start("identify", {"-format", "%[label]|%[fx:mean.r>0]\\n", file});
        p.waitForFinished(-1);
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().split('\n');
    }

    std::unique_ptr<PanoDef> pano;
    std::unique_ptr<RecordingRender> render;
    Pieces owned, patches;
};

// Three files mean three pairs of stages, for A, C and PATCH. No Trip.tif appears because
// outputPanorama is off.
TEST_F(RenderFinalZicTest, FlaggedLayersThenThePatchLayerEachToAFile)
{
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    EXPECT_EQ(render->RenderFinalCut(), 0);
    EXPECT_TRUE(QFileInfo::exists(path("Trip_A.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("Trip_B.tif")));
    EXPECT_TRUE(QFileInfo::exists(path("Trip_C.tif")));
    EXPECT_TRUE(QFileInfo::exists(path("Trip_PATCH.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("Trip.tif")));
    EXPECT_EQ(stageTitles(stages), QStringList({"Blending", "Writing file", "Blending", "Writing file", "Blending",
                                                "Writing file"}));
    ZImage patchLayer;
    patchLayer.load(path("Trip_PATCH.tif"), ZImage::RGBA);
    // Skips three rows and three four-byte pixels, landing on the first channel of pixel (3, 3).
    // The patch covers 2 to 5 both ways, so this is its red.
    EXPECT_EQ(patchLayer.data()[(3 * patchLayer.bytesPerLine()) + 3 * 4], 255);
}

// The four pages are the panorama, A, C and PATCH. The count is fixed when the file is created, so
// the emptied layer C must still fill its page, recognised by a red mean of 0.
TEST_F(RenderFinalZicTest, EmbedAllWithDeferredWriterPutsThePanoramaFirst)
{
    render->layerPieces[2].clear(); // layer C is empty: a zero page keeps the count
    pano->outputPanorama = true;
    ZImageVirtualLayer file;
    file.create(path("all.tif"), "tiff", 4);
    render->layerFile = &file;
    // Without its thread the writer only queues pictures until its run() is called, so the pages
    // are there after the stage only if the stage drains the queue itself.
    render->writer.threaded = false;
    EXPECT_EQ(render->RenderFinalCut(), 0);
    // The file has to be closed before another program reads its pages.
    file.close();
    const QStringList got = pages(path("all.tif"));
    ASSERT_EQ(got.size(), 4) << got.join(',').toStdString();
    EXPECT_EQ(got[0], "Trip|1");
    EXPECT_TRUE(got[1].endsWith("Trip_A.tif|1")) << got[1].toStdString();
    EXPECT_TRUE(got[2].endsWith("Trip_C.tif|0")) << got[2].toStdString();
    EXPECT_TRUE(got[3].endsWith("Trip_PATCH.tif|1")) << got[3].toStdString();
}

TEST_F(RenderFinalZicTest, DestinationReceivesThePatchedPanoramaAndNoFile)
{
    pano->outputLayers = 0;
    ZImageCached frame(W, H, ZImage::RGBA, 8);
    render->destination = &frame;
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    EXPECT_EQ(render->RenderFinalCut(), 0);
    // Piece A has red 60 at this place, so 255 can come only from the patch.
    EXPECT_EQ(pixel(frame, 3, 3)[0], 255);
    EXPECT_EQ(pixel(frame, 30, 10)[3], 255);
    EXPECT_FALSE(stageTitles(stages).contains("Writing file"));
    EXPECT_TRUE(QDir(temp.path()).entryList({"*.tif"}).isEmpty());
}

// Column 25 lies where B and C overlap, so each mode has two pieces to combine there.
TEST_F(RenderFinalZicTest, EveryBlendModeFillsTheOutputAndMultibandKeepsSharedPieces)
{
    pano->outputPanorama = true;
    ZImageCached frame(W, H, ZImage::RGBA, 8);
    for (int mode : {1, 2, 0, 3, 4}) {
        pano->blendMode = mode;
        render->destination = &frame;
        fillImage(frame, {0, 0, 0, 0});
        // The same pieces feed the next mode in the loop. A blend that worked in place on their
        // colours would spoil the later runs, so one pixel is compared before and after.
        const Pixel before = pixel(*render->pieces[0]->colourImage, 5, 5);
        EXPECT_EQ(render->RenderFinalCut(), 0) << mode;
        EXPECT_GT(pixel(frame, 25, 10)[3], 0) << mode;
        EXPECT_EQ(pixel(*render->pieces[0]->colourImage, 5, 5), before) << mode;
    }
    // Modes 0 to 4 are accepted; the next number up must be refused with an exception rather than
    // leave the output unfilled.
    pano->blendMode = 5;
    EXPECT_THROW(render->RenderFinalCut(), ZException);
}

// The expected counts fit the whole part of log2 of the side: 6 for 100 and 5 for 50. A setting of
// -2 takes two off, giving 3; 9 is held at the 5 the size allows; -7 stops at 1.
TEST_F(RenderFinalZicTest, SeamCacheRecordsMultibandLevelsWithoutBlending)
{
    struct Case { int side, setting, levels; };
    const Case cases[] = {{100, 0, 6}, {50, -2, 3}, {50, 9, 5}, {50, -7, 1}};
    for (const Case& c : cases) {
        Pieces pieces;
        pieces.add(makePiece(0, 0, c.side, c.side, 8, {10, 10, 10, 255}));
        render->pieces = pieces.list;
        render->outputWidth = c.side;
        render->outputHeight = c.side;
        pano->outputLayers = 0;
        pano->outputPanorama = true;
        pano->blendMode = 2;
        pano->multibandLevel = c.setting;
        SeamCache cache;
        // With fullRender off the blend only records the level count, so no file may appear even
        // though outputPanorama is on.
        cache.fullRender = false;
        cache.cpuData.resize(1);
        render->seamCache = &cache;
        EXPECT_EQ(render->RenderFinalBlend(), 0);
        EXPECT_EQ(cache.levelCount, c.levels) << c.side << " " << c.setting;
        // The cache lives for one pass of the loop, so the renderer must let go of it before it is
        // destroyed.
        render->seamCache = nullptr;
    }
    EXPECT_TRUE(QDir(temp.path()).entryList({"*.tif"}).isEmpty());
}

TEST_F(RenderFinalZicTest, SeamsPassAndAbortStopBeforeSaving)
{
    pano->outputLayers = 0;
    pano->outputPanorama = true;
    // Mode -1 ends the stage after the seams: it returns 0 and writes nothing.
    pano->blendMode = -1;
    EXPECT_EQ(render->RenderFinalCut(), 0);
    pano->blendMode = 1;
    // The handler runs inside the emit, so the flag is already up when the blending stage begins
    // its work. The stage then returns 1 and must not save.
    QObject::connect(render.get(), &RenderFinalZic::ProgressNextStage, [this](int, int, const QString& title) {
        if (title == "Blending")
            render->abortFlag = true;
    });
    EXPECT_EQ(render->RenderFinalCut(), 1);
    EXPECT_TRUE(QDir(temp.path()).entryList({"*.tif"}).isEmpty());
}

TEST_F(RenderFinalZicTest, PatchesAlphaOverWithWrap)
{
    // Case one: 200 * 128/255 + 100 * 127/255 is about 150.2, stored as 150 over an opaque ground.
    // A patch of alpha 0 changes nothing, and over an empty ground the patch is taken as it is,
    // with its own alpha of 10.
    struct Case { Pixel patch, under, expected; };
    const Case cases[] = {
        {{200, 200, 200, 128}, {100, 100, 100, 255}, {150, 150, 150, 255}},
        {{200, 200, 200, 0}, {100, 100, 100, 255}, {100, 100, 100, 255}},
        {{200, 90, 30, 10}, {100, 100, 100, 0}, {200, 90, 30, 10}},
    };
    for (const Case& c : cases) {
        Pieces list;
        list.add(makePiece(1, 1, 2, 2, 8, c.patch));
        render->patchPieces = list.list;
        ZImageCached out(4, 4, ZImage::RGBA, 8);
        fillImage(out, c.under);
        render->RenderFinalPatches(&out);
        EXPECT_EQ(pixel(out, 2, 2), c.expected);
        EXPECT_EQ(pixel(out, 0, 0), c.under);
    }
    Pieces wide;
    // Starting at 900 and 300 wide in an output of 1000, the patch covers 900 to 999 and goes on
    // at 0 to 199. The columns checked are the ends of both runs and their outer neighbours.
    wide.add(makePiece(900, 0, 300, 1, 16, {65535, 65535, 65535, 65535}));
    render->patchPieces = wide.list;
    ZImageCached out(1000, 2, ZImage::RGBA, 16);
    fillImage(out, {1000, 1000, 1000, 65535});
    render->RenderFinalPatches(&out);
    for (int x : {0, 199, 900, 999})
        EXPECT_EQ(pixel(out, x, 0)[0], 65535) << x;
    for (int x : {200, 899})
        EXPECT_EQ(pixel(out, x, 0)[0], 1000) << x;
    EXPECT_EQ(pixel(out, 0, 1)[0], 1000);

    // A patch reaching past the bottom and wider than the output is clipped to it.
    Pieces big;
    // Only rows 2 and 3 of the output can take the patch, and its nine columns are more than the
    // six there are. Row 1 lies above it and keeps its value.
    big.add(makePiece(2, 2, 9, 5, 8, {40, 40, 40, 255}));
    render->patchPieces = big.list;
    ZImageCached small(6, 4, ZImage::RGBA, 8);
    fillImage(small, {1, 1, 1, 255});
    render->RenderFinalPatches(&small);
    EXPECT_EQ(pixel(small, 1, 3)[0], 40); // column 5 of the patch wrapped to 1
    EXPECT_EQ(pixel(small, 1, 1)[0], 1);
}

TEST_F(RenderFinalZicTest, SeamTransferMultipliesTheResampledTile)
{
    pano->blendMode = -1;
    // One list of kept tiles per picture; an empty list means the picture had no share in the kept
    // seams, so its weight becomes zero.
    render->seamTiles.resize(3);
    // Picture 0: a tile of 128 covering its piece; picture 1: none; picture 2: piece without weight.
    RenderBuffers tileSource;
    tileSource.x = 0;
    tileSource.colourImage = new ZImageCached(20, H, ZImage::RGBA, 8);
    tileSource.weightImage = new ZImageCached(20, H, ZImage::Grey, 8);
    fillImage(*tileSource.weightImage, {128, 0, 0, 0});
    // The tile takes over the weight image and the source's pointer is cleared, so the image has
    // one owner.
    render->addKeptSeamPiece(render->seamTiles[0], &tileSource);
    EXPECT_EQ(tileSource.weightImage, nullptr);
    // 128 * 200 / 255 is 100.39, which gives the 100 expected below.
    fillImage(*render->pieces[0]->weightImage, {200, 0, 0, 0});
    delete render->pieces[2]->weightImage;
    render->pieces[2]->weightImage = nullptr;
    render->seamTiles[2] = {};
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    EXPECT_EQ(render->RenderFinalCut(), 0);
    EXPECT_EQ(stageTitles(stages), QStringList({"Antighost"}));
    EXPECT_EQ(grey(*render->pieces[0]->weightImage, 10, 10), 100);
    EXPECT_EQ(grey(*render->pieces[1]->weightImage, 10, 10), 0);
    // A piece that came without a weight image gets one filled with zeros, so later steps find an
    // image there.
    ASSERT_NE(render->pieces[2]->weightImage, nullptr);
    EXPECT_EQ(grey(*render->pieces[2]->weightImage, 10, 10), 0);
}

// The pair 200 and 200 separates the two ways of rounding: 40000 / 255 is 156.86, which must give
// 156. A factor of 255 leaves the weight as it is and 0 clears it.
TEST_F(RenderFinalZicTest, WeightProductIsTruncatedNotRounded)
{
    const int cases[][3] = {{128, 200, 100}, {200, 200, 156}, {255, 77, 77}, {0, 255, 0}, {254, 254, 253}};
    ZImageCached weight(5, 1, ZImage::Grey, 8), factor(5, 1, ZImage::Grey, 8);
    for (int i = 0; i < 5; ++i) {
        setPixel(factor, i, 0, {double(cases[i][0]), 0, 0, 0});
        setPixel(weight, i, 0, {double(cases[i][1]), 0, 0, 0});
    }
    RenderFinalZic::multiplyWeights(&weight, &factor, "RenderFinalCut");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(grey(weight, i, 0), cases[i][2]) << i;
    // The factor must have the weight's size; one column less is refused with an exception.
    ZImageCached other(4, 1, ZImage::Grey, 8);
    EXPECT_THROW(RenderFinalZic::multiplyWeights(&weight, &other, "RenderFinalCut"), ZException);
}

// Rectangles are in fractions of the panorama. The tile from 0.9 to 1.1 runs over the right edge,
// so shifted by a full turn it lies from -0.1 to 0.1 and meets a piece at the left. The rectangle
// passed in is replaced by the tile's shifted one, even where the tile has no image.
TEST(KeptSeamPieces, TilePastTheRightEdgeMeetsAPieceAtTheLeft)
{
    KeptSeamPieceList list = {{nullptr, QRectF(0.3, 0, 0.1, 1)}, {nullptr, QRectF(0.9, 0, 0.2, 1)}};
    QRectF r(0.0, 0.2, 0.05, 0.1);
    RenderFinalZic::findKeptSeamPiece(list, r);
    EXPECT_DOUBLE_EQ(r.x(), 0.9 - 1.0);
    EXPECT_DOUBLE_EQ(r.width(), 0.2);
    ZImageCached mask;  // only its address is looked at
    list[1].image = &mask;
    QRectF seam(0.02, 0.2, 0.05, 0.1);
    EXPECT_EQ(RenderFinalZic::findKeptSeamPiece(list, seam), &mask);
    EXPECT_DOUBLE_EQ(seam.x(), 0.9 - 1.0);
    // Nothing met: none, and the rectangle stays.
    QRectF none(0.5, 0, 0.05, 1);
    EXPECT_EQ(RenderFinalZic::findKeptSeamPiece(list, none), nullptr);
    EXPECT_EQ(none, QRectF(0.5, 0, 0.05, 1));
    QRectF empty(0, 0, 1, 1);
    EXPECT_EQ(RenderFinalZic::findKeptSeamPiece({}, empty), nullptr);
}

// A code is the list position plus one, so that position 0 can still carry a sign: picture 7 at
// position 2 gives 3, or -3 when the mark's last value is 1. Picture 5 has no position and is
// dropped. Coordinates are divided by the reduction, 40 / 4 = 10.
TEST(ConstraintPoints, CodesFollowListPositionsAndTheCutGrid)
{
    const QMap<int, int> positions = {{7, 2}, {4, 0}};
    const QVector<MaskPoint> marks = {{7, 40, 20, 1}, {7, 40, 20, 0}, {5, 10, 10, 0}, {4, 400, 8, 0}, {4, 401, 8, 2}};
    const QVector<ConstraintPoint> points = RenderFinalZic::constraintPointsFor(marks, positions, 400, 100, 4);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].code, -3);
    EXPECT_EQ(points[1].code, 3);
    EXPECT_DOUBLE_EQ(points[1].x, 10.0);
    EXPECT_EQ(points[2].code, 1); // on the right edge: kept; one pixel beyond: dropped
    EXPECT_DOUBLE_EQ(points[2].x, 100.0);
}

TEST_F(RenderFinalZicTest, GraphCutStageWrapsOnFullTurnOnly)
{
    pano->cutting = 1;
    pano->blendMode = -1;
    render->outputWidth = 1000;
    // The wrap width is counted on the cut grid, 1000 / 4 = 250. The expected distance scale also
    // fits these numbers: 1000 / 2000 / 4 = 0.125.
    render->reduction = 4;
    pano->optimalWidth = 2000;
    for (auto& list : render->layerPieces)
        for (RenderBuffers* p : list)
            p->previewImage = p->colourImage;
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    QSignalSpy steps(render.get(), &RenderFinalZic::ProgressStep);
    EXPECT_EQ(render->RenderFinalCut(), 0);
    // A finder is built for each of the four lists, the empty patch list included.
    ASSERT_EQ(render->wraps.size(), 4);
    EXPECT_EQ(render->wraps[0], 250);
    EXPECT_FLOAT_EQ(render->scales[0], 0.125f);
    ASSERT_EQ(stages.size(), 1);
    // Three lists of one piece (2 steps each) and the empty patch list, which reports 1 and emits none.
    EXPECT_EQ(stages[0].at(1).toInt(), 7);
    EXPECT_EQ(steps.size(), 6);
    for (RenderBuffers* p : render->pieces)
        EXPECT_EQ(p->previewImage, nullptr);
    // The view no longer spans the full turn, so its edges do not meet and the wrap width must be
    // 0. The first run cleared the preview pointers, so they are set again before the second.
    pano->xnMax = 0.5;
    for (RenderBuffers* p : render->pieces)
        p->previewImage = p->colourImage;
    render->RenderFinalCut();
    EXPECT_EQ(render->wraps.last(), 0);
}

// Without weight images the coverage has to come from the coordinate maps: a pair inside the
// picture counts as 255, the pair of -1 at (3, 4) as 0.
TEST_F(RenderFinalZicTest, SeamCacheStoresCoverageThenRestoresWithoutSeamStages)
{
    pano->blendMode = -1;
    SeamCache cache;
    for (RenderBuffers* p : render->pieces) {
        delete p->weightImage;
        p->weightImage = nullptr;
        SeamCacheEntry entry;
        entry.coordinateMap = new ZImageCached(20, H, ZImage::RGBA, 32); // four floats, two used
        fillImage(*entry.coordinateMap, {0.5, 0.5, 0, 0});
        setPixel(*entry.coordinateMap, 3, 4, {-1, -1, 0, 0});
        cache.cpuData.append(entry);
    }
    render->seamCache = &cache;

    // An aborted run must not mark the cache as ready, or the next run would restore seams that
    // were never finished.
    render->abortFlag = true;
    EXPECT_EQ(render->RenderFinalCut(), 0);
    EXPECT_FALSE(cache.seamsReady);
    render->abortFlag = false;

    EXPECT_EQ(render->RenderFinalCut(), 0);
    ASSERT_TRUE(cache.seamsReady);
    // After storing, the weights are in the cache and the pieces have none; the later run has to
    // put them back.
    EXPECT_EQ(render->pieces[0]->weightImage, nullptr);
    EXPECT_EQ(grey(*cache.cpuData[1].storedWeight, 3, 4), 0);
    EXPECT_EQ(grey(*cache.cpuData[1].storedWeight, 5, 4), 255);

    render->seamTiles.resize(3); // would zero every weight if the transfer ran
    render->seamTiles[0].append({nullptr, QRectF()});
    QSignalSpy stages(render.get(), &RenderFinalZic::ProgressNextStage);
    EXPECT_EQ(render->RenderFinalCut(), 0);
    EXPECT_TRUE(stages.isEmpty());
    ASSERT_NE(render->pieces[1]->weightImage, nullptr);
    EXPECT_EQ(grey(*render->pieces[1]->weightImage, 3, 4), 0);
    EXPECT_EQ(grey(*render->pieces[1]->weightImage, 6, 6), 255);
}

// The cache claims to be ready but holds one entry for three pieces. Its 5 by 5 weight differs in
// size from the pieces, so a width of 20 shows that the entries were made anew.
TEST_F(RenderFinalZicTest, FilledCacheOfAnotherPieceCountIsRebuilt)
{
    pano->blendMode = -1;
    SeamCache cache;
    cache.cpuData.resize(1);
    cache.cpuData[0].storedWeight = new ZImageCached(5, 5, ZImage::Grey, 8);
    cache.seamsReady = true;
    render->seamCache = &cache;
    EXPECT_EQ(render->RenderFinalCut(), 0);
    ASSERT_TRUE(cache.seamsReady);
    ASSERT_EQ(cache.cpuData.size(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(cache.cpuData[i].storedWeight, nullptr);
        EXPECT_EQ(cache.cpuData[i].storedWeight->width, 20);
        EXPECT_EQ(grey(*cache.cpuData[i].storedWeight, 4, 4), 255);
    }
}

TEST_F(RenderFinalZicTest, WriteErrorsLeaveTheStageAsExceptions)
{
    // A separate file that cannot be written.
    pano->outputLayers = 0;
    pano->outputPanorama = true;
    pano->projectFilename = path("missing/folder/Trip.pano");
    EXPECT_THROW(render->RenderFinalCut(), ZException);

    // A queued picture whose file is not open fails when the queue is drained.
    ZImageVirtualLayer closed;
    ZicWriter writer;
    writer.threaded = false;
    ZImageCached image(4, 4, ZImage::RGBA, 8);
    // Pushing to a writer without a thread does not touch the file, so the closed file causes no
    // error yet.
    writer.pushBlock(&image, &closed, "page", false, 0, 72.0f, 0, PictureMetadata());
    EXPECT_EQ(writer.queued(), 1);
    EXPECT_FALSE(writer.isRunning());
    // The failure does not leave run(); it is kept, and the queue is emptied all the same.
    writer.run();
    EXPECT_EQ(writer.queued(), 0);
    // Taking the error throws it and forgets it, so the second call finds nothing to throw.
    EXPECT_THROW(writer.takeError(), ZException);
    EXPECT_NO_THROW(writer.takeError());
}

} // namespace

// Picture-set slots of the editing controller: adding, removing, orphans, moving and copying to
// a new panorama, refreshing, merging, and the pier split in two and merged again beside
// Hugin's pto_merge.

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/PierProject.h"
#include "optimiser/OptimizePanorama.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <set>
#include <tuple>

namespace {

// Each controller test starts from three pictures, one link and one blended layer, calls
// picture-set slots and then checks the document, the preview layers, the signals and the pending
// history name together. Slots that drop pictures send a table from old to new indexes, and the
// preview layers must follow the same renumbering. The last test leaves the controller out: it
// splits a real project with a shared picture, merges the halves both here and with pto_merge, and
// compares the exported scripts by picture names and rounded points.
class PanoPictures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            fixture.addPicture({QStringLiteral("/q/p%1.jpg").arg(i), 400, 300});
        fixture.pano->colors.resize(3);
        // Only pictures 0 and 1 are linked, so picture 2 is an orphan from the start.
        fixture.link(0, 1, {{1, 2, 3, 4}});
        BlendedLayer layer;
        for (int i = 0; i < 3; ++i)
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        fixture.pano->layers = {layer};
        fixture.pano->projectFilename = QStringLiteral("/q/x.pano");
        // release() leaves fixture.pano null, so from here on the document is reached through doc
        // or the controller.
        pano = std::make_unique<Pano>(fixture.pano.release(), 0);
        doc = pano->document;
        doc->modified = false;
        for (int i = 0; i < 3; ++i) {
            PreviewLayer l;
            // The x position serves as a tag: after a removal it tells which original picture a
            // preview layer belonged to.
            l.x = i;
            pano->previewLayers.append(l);
        }
        // The pending name is cleared last, so a name found later was set by the slot under test.
        pano->SetHistoryName(QString());
    }

    QVector<int> previewXs() const
    {
        QVector<int> v;
        for (const PreviewLayer& l : pano->previewLayers)
            v.append(l.x);
        return v;
    }
    const PreviewSteps& request() const { return pano->previewRenderer->requestedSteps; }

    PanoFixture fixture;
    std::unique_ptr<Pano> pano;
    PanoDef* doc = nullptr;
};

TEST_F(PanoPictures, AddingSkipsNullsAndPicturesPresent)
{
    auto fresh = makePicture(QStringLiteral("/q/new.jpg"));
    setFocal35mm(*fresh, 35.0);
    for (int gpu : {0, 1}) {
        pano->previewUsesGpu = gpu;
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        QSignalSpy updated(pano.get(), &Pano::Updated);
        QSignalSpy reindexed(pano.get(), &Pano::DeleteReindexing);
        const int before = doc->pictures.size();
        // The list holds a null, a picture already present and the new one twice. The first pass
        // goes from 3 to 4 pictures, and the second stays at 4 because the new picture is then
        // present too.
        pano->LinkAddPicture({nullptr, doc->pictures[0].data(), fresh.get(), fresh.get()}, 5);
        EXPECT_EQ(doc->pictures.size(), gpu == 0 ? before + 1 : before); // then present
        EXPECT_EQ(pano->previewLayers.size(), doc->pictures.size());
        // A preview layer added for a new picture must hold an image object, though an empty one.
        ASSERT_TRUE(pano->previewLayers.last().image);
        EXPECT_TRUE(pano->previewLayers.last().image->isEmpty());
        EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Add images"));
        EXPECT_TRUE(doc->modified);
        EXPECT_TRUE(request().RenderPieces);
        EXPECT_EQ(need.count(), 1);
        // Updated comes only with the GPU preview, while the redraw request comes in both modes.
        EXPECT_EQ(updated.count(), gpu);
        // New pictures go at the end, so the existing indexes keep their meaning and no
        // renumbering is sent.
        EXPECT_EQ(reindexed.count(), 0);
    }
    EXPECT_EQ(doc->OrphanPictures(), (QList<int>{2, 3}));
}

TEST_F(PanoPictures, RemovalSlots)
{
    QSignalSpy reindexed(pano.get(), &Pano::DeleteReindexing);
    QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
    // Three entries are put in so that the later check for an empty list proves that the removal
    // cleared them.
    pano->previewRenderer->pictureRanges.resize(3);

    // An empty list must be a complete no-op, without a signal, a history name or a modified mark.
    pano->LinkRemovePictures({});
    EXPECT_EQ(reindexed.count(), 0);
    EXPECT_EQ(need.count(), 0);
    EXPECT_TRUE(pano->PendingHistoryName().isEmpty());
    EXPECT_FALSE(doc->modified);

    // The repeated 1 counts once and 9 is out of range, so exactly one picture goes.
    pano->LinkRemovePictures({1, 1, 9});
    ASSERT_EQ(reindexed.count(), 1);
    // The table is read by old index and -1 means removed: old 0 stays 0, old 1 is gone, old 2
    // becomes 1.
    EXPECT_EQ(reindexed[0][0].value<QVector<int>>(), (QVector<int>{0, -1, 1}));
    EXPECT_EQ(previewXs(), (QVector<int>{0, 2}));
    EXPECT_TRUE(pano->previewRenderer->pictureRanges.empty());
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Remove images"));
    EXPECT_TRUE(request().RenderPieces);
    EXPECT_TRUE(doc->modified && doc->colorConstraintsDirty);

    // Orphans: the link (0, 1) went with picture 1, so neither picture left has a link.
    doc->linkPointCounts.insert(1, 1, 2); // a row of its own: not an orphan
    // Picture 0 has no row and goes. The other one moves from index 1 to 0 and its count moves
    // with it, from (1, 1) to (0, 0).
    pano->LinkRemoveOrphanPictures();
    ASSERT_EQ(reindexed.count(), 2);
    EXPECT_EQ(reindexed[1][0].value<QVector<int>>(), (QVector<int>{-1, 0}));
    EXPECT_EQ(previewXs(), (QVector<int>{2}));
    EXPECT_EQ(doc->linkPointCounts.valueCopy(0, 0), 2);
    pano->LinkRemoveOrphanPictures(); // still a row of its own: nothing
    EXPECT_EQ(reindexed.count(), 2);
    EXPECT_EQ(doc->pictures.size(), 1);
}

TEST_F(PanoPictures, RemovalWithNewLayers)
{
    QSignalSpy reindexed(pano.get(), &Pano::DeleteReindexing);
    BlendedLayer first, second;
    first.images = {LayerImageEntry(2, 1, 1, 1), LayerImageEntry(0, 1, 0, 1)};
    second.images = {LayerImageEntry(1, 1, 1, 1)};
    // The new layers use the indexes from before the removal and are renumbered with it: {2, 0}
    // becomes {1, 0}, in the same order. The second layer held only picture 1, so it stays in the
    // list but empty.
    pano->LinkRemovePicturesLayers({1}, {first, second});
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Remove images and layers"));
    ASSERT_EQ(doc->layers.size(), 2);
    EXPECT_EQ(doc->layers[0].images, (QVector<LayerImageEntry>{LayerImageEntry(1, 1, 1, 1), LayerImageEntry(0, 1, 0, 1)}));
    EXPECT_TRUE(doc->layers[1].images.isEmpty());
    EXPECT_EQ(reindexed.count(), 1);

    // Without pictures: the layers alone; without layers: a plain removal.
    pano->LinkRemovePicturesLayers({}, {second});
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Layers"));
    EXPECT_EQ(doc->layers.size(), 1);
    EXPECT_EQ(reindexed.count(), 1);
    pano->LinkRemovePicturesLayers({0}, {});
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Remove images"));
    EXPECT_EQ(reindexed.count(), 2);
}

TEST_F(PanoPictures, MoveAndCopyToANewPanorama)
{
    QSignalSpy reindexed(pano.get(), &Pano::DeleteReindexing);
    QSignalSpy updated(pano.get(), &Pano::Updated);
    pano->previewRenderer->pictureRanges.resize(3);

    PanoDef* moved = nullptr;
    // Unlike LinkRemovePictures, an empty list is not a no-op here: the caller gets a panorama
    // without pictures, the document is marked modified and an identity table is sent.
    pano->MoveToNewPanorama({}, moved);
    std::unique_ptr<PanoDef> ownedMoved(moved);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->pictures.isEmpty());
    EXPECT_EQ(doc->pictures.size(), 3);
    EXPECT_TRUE(doc->modified);
    ASSERT_EQ(reindexed.count(), 1);
    EXPECT_EQ(reindexed[0][0].value<QVector<int>>(), (QVector<int>{0, 1, 2}));

    pano->MoveToNewPanorama({0, 1}, moved);
    // The slot only overwrites the raw pointer, so the caller owns each result. This reset frees
    // the empty panorama from the first call.
    ownedMoved.reset(moved);
    EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Move images to new panorama"));
    EXPECT_EQ(moved->pictures.size(), 2);
    EXPECT_EQ(moved->linkPointCounts.valueCopy(0, 1), 1);
    EXPECT_EQ(doc->pictures.size(), 1);
    EXPECT_EQ(previewXs(), (QVector<int>{2}));
    EXPECT_EQ(reindexed[1][0].value<QVector<int>>(), (QVector<int>{-1, -1, 0}));
    EXPECT_EQ(pano->previewRenderer->pictureRanges.size(), 3u); // left to the renderer
    EXPECT_TRUE(request().RenderPieces);
    EXPECT_EQ(updated.count(), 0);

    // A copy records its entry at once and leaves the document.
    PanoDef* copied = nullptr;
    // After the move a single picture is left, the original number 2, now at index 0.
    pano->CopyToNewPanorama({0}, copied);
    std::unique_ptr<PanoDef> ownedCopy(copied);
    ASSERT_TRUE(copied);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(pano->GetHistoryList().last(), QStringLiteral(">>>Copy images to new panorama"));
    EXPECT_EQ(copied->pictures.size(), 1);
    // Writing to the copy shows that its cameras and colours are not shared with the document.
    copied->cameras[0].f = 7.0;
    copied->colors[0].setType(6);
    EXPECT_NE(doc->cameras[0].f, 7.0);
    EXPECT_NE(doc->colors[0].type(), 6);
    EXPECT_EQ(reindexed.count(), 2);
}

TEST_F(PanoPictures, RefreshAsksForColoursAndRmsOnly)
{
    for (int mode : {0, 2}) {
        doc->colorEqMode = mode;
        // Both flags start cleared, so finding them set proves that the refresh set them.
        doc->colorConstraintsDirty = doc->colorEqDirty = false;
        // The value 3 is a marker: it must reach the optimiser's options, which shows they are
        // taken from the document's, while rmsOnly is set on the optimiser's side alone.
        doc->optimOptions.FocalHandling = 3;
        QSignalSpy updated(pano.get(), &Pano::Updated);
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        pano->RefreshImageDef();
        EXPECT_TRUE(doc->colorConstraintsDirty && doc->colorEqDirty);
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(need.count(), 1);
        EXPECT_TRUE(pano->optimizer->options.rmsOnly);
        EXPECT_EQ(pano->optimizer->options.FocalHandling, 3);
        EXPECT_FALSE(doc->optimOptions.rmsOnly);
        EXPECT_TRUE(request().RenderPieces);
        // The colour step is requested only when the document's mode is not 0.
        EXPECT_EQ(request().ColorEq, mode != 0);
        EXPECT_TRUE(pano->PendingHistoryName().isEmpty());
    }
}

TEST_F(PanoPictures, MergingInOrder)
{
    // The second panorama shares a picture with the first merged one.
    PanoFixture one, two;
    // Pictures match by file name, whatever the folder or letter case. This p0.jpg is the
    // document's own p0.jpg, and N1.JPG below is n1.jpg, so only n1 and n2 are new and the count
    // goes from 3 to 5.
    one.addPicture({QStringLiteral("/o/p0.jpg"), 400, 300});
    one.addPicture({QStringLiteral("/o/n1.jpg"), 400, 300});
    two.addPicture({QStringLiteral("/t/N1.JPG"), 400, 300});
    two.addPicture({QStringLiteral("/t/n2.jpg"), 400, 300});
    for (PanoFixture* f : {&one, &two})
        f->pano->colors.resize(2);
    for (int gpu : {0, 1}) {
        pano->previewUsesGpu = gpu;
        doc->modified = false;
        QSignalSpy updated(pano.get(), &Pano::Updated);
        QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
        QSignalSpy reindexed(pano.get(), &Pano::DeleteReindexing);
        const int before = doc->pictures.size();
        // The null in the middle is skipped without ending the merge. Both sources stay with their
        // fixtures and are merged again in the second pass, which adds nothing.
        pano->MergePanoramas({one.pano.get(), nullptr, two.pano.get()});
        EXPECT_EQ(doc->pictures.size(), gpu == 0 ? before + 2 : before);
        EXPECT_EQ(pano->previewLayers.size(), doc->pictures.size());
        EXPECT_EQ(pano->PendingHistoryName(), QStringLiteral("Merge panorama"));
        EXPECT_EQ(doc->modified, gpu == 1);
        EXPECT_EQ(updated.count(), gpu);
        EXPECT_EQ(need.count(), 1);
        EXPECT_EQ(reindexed.count(), 0);
        EXPECT_TRUE(request().RenderPieces);
    }
    // Indexes 0 to 2 are the document's own, n1 takes 3 and n2 takes 4, so the panoramas were
    // merged in list order.
    EXPECT_EQ(QFileInfo(doc->pictures[4]->filePath).fileName(), QStringLiteral("n2.jpg"));
}

// --- the pier split in two and merged again, beside pto_merge ----------------------------

using ControlPoint = std::tuple<QString, QString, long, long, long, long>;

struct ScriptContent
{
    QStringList pictures; // file names in order
    // Being a set, it ignores the order of the points and counts a repeated point once, while the
    // picture list above keeps its order.
    std::set<ControlPoint> points;
};

// Picture file names and control points (by picture names, lower index first, positions
// rounded) of a PanoTools script.
bool readScript(const QString& path, ScriptContent& out)
{
    PanoToolsReader reader;
    if (!reader.Read(path))
        return false;
    for (const PanoToolsImageFile& file : reader.imageFiles)
        out.pictures.append(QFileInfo(file.filePath).fileName());
    for (const auto& pair : reader.controlPointGrid) {
        for (const PanoToolsControlPoint& c : pair.second) {
            // Both indexes are checked before they are used on the name list, and one bad index
            // fails the whole read.
            if (c.first < 0 || c.second < 0 || c.first >= out.pictures.size() || c.second >= out.pictures.size())
                return false;
            // Names stand in for indexes so that points from two scripts can be compared. Rounding
            // to whole pixels absorbs small differences in the written decimals: 100.4 and 99.8
            // both give 100.
            ControlPoint p{out.pictures[int(c.first)], out.pictures[int(c.second)], std::lround(c.x),
                           std::lround(c.y), std::lround(c.X), std::lround(c.Y)};
            // Both directions of a point get one form. A point from 2 to 0 with (5, 6) and (7, 8)
            // is stored as 0 to 2 with (7, 8) and (5, 6).
            if (c.first > c.second)
                p = {out.pictures[int(c.second)], out.pictures[int(c.first)], std::lround(c.X),
                     std::lround(c.Y), std::lround(c.x), std::lround(c.y)};
            out.points.insert(p);
        }
    }
    return true;
}

TEST(PanoMergePier, SplitAndMergedAgainAsPtoMergeDoes)
{
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    if (!QFile::exists(script))
        GTEST_SKIP() << "no pier photographs at " << script.toStdString();
    // Missing photographs skip the test, but a missing pto_merge fails it.
    const QString ptoMerge = QStandardPaths::findExecutable(QStringLiteral("pto_merge"));
    ASSERT_FALSE(ptoMerge.isEmpty()) << "pto_merge (hugin-tools) is needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The pier with the script's control points in both directions.
    pier::RecordList records;
    PanoDef pier(0);
    QString error;
    // The local variable has the same name as the namespace, but a name before :: is looked up
    // only among namespaces, types and templates, so this still finds the namespace function.
    ASSERT_TRUE(pier::load(script, 2284, 986, pier, records, error)) << error.toStdString();
    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    int linked = 0;
    for (const PanoToolsPair* pair : reader.linkedPairs) {
        // Pairs without points are left out, so they get no table entries and do not count as
        // linked.
        if (pair->link.pointCount() == 0)
            continue;
        PanoLink mirror;
        mirror.append(pair->link, true);
        pier.links.insert(pair->first, pair->second, pair->link);
        pier.links.insert(pair->second, pair->first, mirror);
        pier.linkPointCounts.insert(pair->first, pair->second, pair->link.pointCount());
        pier.linkPointCounts.insert(pair->second, pair->first, pair->link.pointCount());
        ++linked;
    }
    ASSERT_GE(linked, 2);

    PanoDef* first = nullptr;
    PanoDef* second = nullptr;
    // Picture 1 goes into both halves and is the one the merge has to recognise: 2 + 2 pictures
    // must give 3.
    pier.ExtractPictures({0, 1}, first);
    pier.ExtractPictures({1, 2}, second);
    std::unique_ptr<PanoDef> a(first), b(second);
    const QString pathA = dir.filePath(QStringLiteral("a.pto"));
    const QString pathB = dir.filePath(QStringLiteral("b.pto"));
    // Both halves must be exported before the merge below, which changes the first one in place.
    ASSERT_TRUE(a->ExportPanoTools(pathA, true));
    ASSERT_TRUE(b->ExportPanoTools(pathB, true));

    const QString peerPath = dir.filePath(QStringLiteral("peer.pto"));
    QProcess process;
    // With error output joined to standard output, the failure message below shows everything
    // pto_merge printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ptoMerge, {QStringLiteral("-o"), peerPath, pathA, pathB});
    // The -1 means no time limit. The call returns false if the program could not be started.
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();

    // The second half is merged into the first, in the order of the command line above, because
    // the picture lists are compared in order.
    a->MergePanorama(b.get());
    const QString oursPath = dir.filePath(QStringLiteral("ours.pto"));
    ASSERT_TRUE(a->ExportPanoTools(oursPath, true));

    ScriptContent ours, peer;
    ASSERT_TRUE(readScript(oursPath, ours));
    ASSERT_TRUE(readScript(peerPath, peer));
    EXPECT_EQ(ours.pictures.size(), 3);
    EXPECT_EQ(ours.pictures, peer.pictures);
    // Two empty sets would compare equal, so this check keeps the next one from passing without
    // any points.
    EXPECT_FALSE(ours.points.empty());
    EXPECT_EQ(ours.points, peer.points);
    pier.pictures.clear();
}

} // namespace

// Mask slots of the editing controller on the pier photographs: edits without undo names, one
// entry per validation, and marks that stay on the scene through another projection, a crop,
// and a save and reload.

#include "editing/Pano.h"

#include "StitchingKernel.h"
#include "camera/ZProjection.h"
#include "document/PanoDef.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/document/ProjectFileSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// The fixture loads the pier photographs into a panorama definition, gives a clone of it to the
// controller and keeps a pointer to the controller's own document. The test places marks through
// the controller, notes the scene direction under each one, and compares later readings with those
// directions after the view changes and after a save and reload. The default preview size is
// shared by the whole process, so it is changed before the controller is built and put back after
// the controller is gone.
class PanoMaskPier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
        if (!QFile::exists(script))
            GTEST_SKIP() << "no pier photographs at " << script.toStdString();
        ASSERT_TRUE(dir.isValid());
        // TearDown runs even when SetUp skips or fails, so savedSize stays 0 until this point and
        // the shared default is not overwritten with 0.
        savedSize = defaultPanoDatas().previewPanoSize;
        defaultPanoDatas().previewPanoSize = 200;
        QString error;
        PanoDef base(0);
        ASSERT_TRUE(pier::load(script, 2284, 986, base, records, error)) << error.toStdString();
        base.projectFilename = dir.filePath(QStringLiteral("pier.pano"));
        base.layerGroupMode = 0;
        base.modified = false; // as a loaded project comes
        pano = std::make_unique<Pano>(base.Clone(), 0);
        doc = pano->document;
    }
    void TearDown() override
    {
        pano.reset();
        if (savedSize)
            defaultPanoDatas().previewPanoSize = savedSize;
    }

    QTemporaryDir dir;
    int savedSize = 0;
    pier::RecordList records;
    std::unique_ptr<Pano> pano;
    PanoDef* doc = nullptr;
};

struct Direction
{
    double lon, lat;
};

TEST_F(PanoMaskPier, MarksStayOnTheSceneAndValidateAsOneEntry)
{
    // The history count now has a base of 1, which the mark edits must leave alone and the
    // validation raises to 2.
    pano->run(); // records the loaded state
    ASSERT_EQ(pano->history.EntryCount(), 1);
    const double W = doc->panoWidth, H = doc->panoHeight;

    // Three marks on pictures that see their output pixels.
    const QPointF at[] = {{0.5 * W, 0.5 * H}, {0.3 * W, 0.45 * H}, {0.7 * W, 0.55 * H}};
    const MaskPoint::Type kinds[] = {MaskPoint::Keep, MaskPoint::RemoveStack, MaskPoint::Remove};
    QVector<Direction> scene;
    QSignalSpy updated(pano.get(), &Pano::Updated);
    QSignalSpy need(pano.get(), &Pano::NeedRenderingPreview);
    for (int k = 0; k < 3; ++k) {
        // The lookup takes whole pixels while the mark keeps its fractional position. The check
        // for an empty list must come first, since last() needs at least one element.
        const QVector<int> seen = pano->GetPictureIndexesAtCoordinates(int(at[k].x()), int(at[k].y()));
        ASSERT_FALSE(seen.isEmpty()) << k;
        pano->AddMaskPoint(at[k], seen.last(), kinds[k]);
        Direction d;
        pano->PanoXYtoThetaPhi(at[k].x(), at[k].y(), d.lon, d.lat);
        scene.append(d);
    }
    // Indexes 9 and -1 name none of the three marks, so the list must stay as it is. Both calls
    // still emit Updated, which gives 3 + 2 = 5.
    pano->MoveMaskPoint(9, QPointF(1, 1));
    pano->RemoveMaskPoint(-1);
    EXPECT_EQ(updated.count(), 5);
    EXPECT_EQ(need.count(), 0);
    EXPECT_FALSE(doc->modified);
    EXPECT_TRUE(pano->PendingHistoryName().isEmpty());
    EXPECT_EQ(pano->history.EntryCount(), 1);

    QVector<MaskPoint> read = pano->GetMaskPoints();
    ASSERT_EQ(read.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(read[k].x, at[k].x(), 1e-6);
        EXPECT_NEAR(read[k].y, at[k].y(), 1e-6);
        EXPECT_EQ(read[k].type, int(kinds[k]));
    }
    // The probe starts 3 pixels right of and 2 above mark 0. The call writes through its
    // arguments: index goes from -1 to 0 and the probe lands on the mark itself.
    QPointF probe(at[0].x() + 3, at[0].y() - 2);
    int index = -1, picture = read[0].image;
    ASSERT_TRUE(pano->FoundClosestMaskPoint(probe, index, picture));
    EXPECT_EQ(index, 0);
    EXPECT_NEAR(probe.x(), at[0].x(), 1e-6);

    pano->MaskValidation();
    EXPECT_EQ(pano->history.EntryCount(), 2);
    EXPECT_EQ(pano->GetHistoryList().last(), QStringLiteral(">>>Mask edition"));
    EXPECT_TRUE(doc->modified);
    EXPECT_EQ(updated.count(), 6);

    // Another projection and a crop: every mark is read where its scene point now is.
    auto expectOnScene = [&](const PanoDef& d, const char* when, double tolerance) {
        // Marks are read in output pixels of the definition passed in and turned back into
        // directions by that same definition, so its size, crop and projection cancel out.
        const QVector<MaskPoint> marks = d.GetMaskPoints();
        ASSERT_EQ(marks.size(), 3) << when;
        for (int k = 0; k < 3; ++k) {
            double lon, lat;
            d.PanoXYtoThetaPhi(marks[k].x, marks[k].y, lon, lat);
            EXPECT_NEAR(lon, scene[k].lon, tolerance) << when << " " << k;
            EXPECT_NEAR(lat, scene[k].lat, tolerance) << when << " " << k;
        }
    };
    PanoDef* d = nullptr;
    pano->Lock(&d, nullptr);
    // The definition holds its projection by raw pointer, so the old one is deleted by hand and
    // release() hands over the new one, all between Lock and Unlock.
    delete d->projectionObject;
    d->projectionObject = ZProjection::make(ZProjection::CYLINDRICAL).release();
    d->xnMin += 0.05;
    d->xnMax -= 0.1;
    d->ynMin += 0.02;
    d->panoWidth = 1500;
    d->panoHeight = 700;
    pano->Unlock();
    expectOnScene(*doc, "projection and crop", 1e-9);

    // Saved and read back (the file keeps six significant digits).
    const QString path = dir.filePath(QStringLiteral("masks.pano"));
    ASSERT_TRUE(pano->SaveAs(path, false));
    std::unique_ptr<PanoDef> loaded = projecttest::load(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->maskPoints.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(loaded->maskPoints[k].image, doc->maskPoints[k].image);
        EXPECT_EQ(loaded->maskPoints[k].type, doc->maskPoints[k].type);
        EXPECT_NEAR(loaded->maskPoints[k].x, doc->maskPoints[k].x, 1e-3);
        EXPECT_NEAR(loaded->maskPoints[k].y, doc->maskPoints[k].y, 1e-3);
    }
    // The output size is the editor's, not the file's.
    loaded->panoWidth = doc->panoWidth;
    loaded->panoHeight = doc->panoHeight;
    // Rounding in the file is why this tolerance is 1e-5 and not the 1e-9 used in memory.
    expectOnScene(*loaded, "reloaded", 1e-5);
}

} // namespace

// The editing controller on the pier photographs with the real CPU preview: the first entry by
// file name, restarts on aborts, the pending name, the two slot forms, errors of the optimiser
// hook, the export suffix, the dirty flag during a pass, reload, undo and redo, closing the
// editor and destruction during a pass.

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "kernel/tests/PierProject.h"
#include "optimiser/OptimizePanorama.h"
#include "StitchingKernel.h"
#include "ZException.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> hookCalls{0};
std::atomic<int> hookMode{0};
Pano* hookPano = nullptr;
std::vector<OptimOptions> seenOptions;
// The edit mode 6 of the hook makes on the controller, from the pass thread, during the first
// optimiser run of a pass.
std::function<void(Pano&)> hookEdit;

// The test hook: counts its calls and, by mode, aborts the optimiser on its first call, throws,
// or marks the document dirty from the pass thread.
double testHook(OptimizePanorama& optimizer)
{
    const int call = ++hookCalls;
    const double rms = optimizer.OptimiseFinal();
    switch (hookMode.load()) {
    case 1:
        if (call == 1)
            optimizer.Abort();
        break;
    case 2:
        throw ZException(QStringLiteral("bad lens"), QStringLiteral("File: \"Hook\" Line: 7"));
    case 3:
        throw std::runtime_error("no memory");
    case 4:
        hookPano->SetDirty(true);
        break;
    case 5: {
        std::lock_guard<std::mutex> lock(optimizer.optionsMutex);
        seenOptions.push_back(optimizer.options);
        break;
    }
    case 6:
        if (call == 1 && hookEdit)
            hookEdit(*hookPano);
        break;
    default:
        break;
    }
    return rms;
}

class PanoPier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
        if (!QFile::exists(script))
            GTEST_SKIP() << "no pier photographs at " << script.toStdString();
        savedSize = defaultPanoDatas().previewPanoSize;
        defaultPanoDatas().previewPanoSize = 200;
        hookCalls = 0;
        hookMode = 0;
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(pier::load(script, 2284, 986, base, records, error)) << error.toStdString();
        base.modified = false; // as a loaded project comes
    }
    void TearDown() override
    {
        pano.reset();
        defaultPanoDatas().previewPanoSize = savedSize;
        hookPano = nullptr;
        hookEdit = nullptr;
    }

    // A controller on the pier with the given file name and the counting hook.
    Pano& make(const QString& fileName)
    {
        pano.reset();
        PanoDef* def = base.Clone();
        def->projectFilename = fileName;
        pano = std::make_unique<Pano>(def, 3);
        pano->optimizer->runAndValidate = &testHook;
        hookPano = pano.get();
        return *pano;
    }

    bool dirty()
    {
        PanoDef* d = nullptr;
        pano->Lock(&d, nullptr);
        const bool m = d->modified;
        pano->Unlock();
        return m;
    }

    int savedSize = 0;
    QTemporaryDir dir;
    // The pictures are shared records registered by path: loaded once, released after the
    // definitions that refer to them.
    pier::RecordList records;
    PanoDef base{0};
    std::unique_ptr<Pano> pano;
};

QVector<QString> names(std::initializer_list<const char*> list)
{
    QVector<QString> v;
    for (const char* s : list)
        v.append(QString::fromLatin1(s));
    return v;
}

} // namespace

TEST_F(PanoPier, FirstEntryFollowsTheFileName)
{
    {
        Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
        QSignalSpy updated(&p, &Pano::Updated);
        QSignalSpy done(&p, &Pano::PreviewRenderDone);
        QSignalSpy logs(p.messageConnector(), &ZMessageConnector::logMessage);
        EXPECT_EQ(updated.count(), 0); // the constructor emits nothing
        p.run();
        EXPECT_EQ(p.GetHistoryList(), names({">>>Loaded"}));
        EXPECT_FALSE(dirty());
        EXPECT_EQ(p.SavedSnapshot(), p.history.At(0));
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(done.count(), 1);
        EXPECT_FALSE(p.PreviewImage().isNull());
        ASSERT_GE(logs.count(), 3);
        EXPECT_EQ(logs[0][0].toString(), QString(102, QLatin1Char('=')) + QLatin1Char('\n'));
        EXPECT_EQ(logs[1][0].toString(), QStringLiteral("======== Loaded \n"));
        EXPECT_EQ(logs[0][1].toInt(), 1003);
        // The first entry is the base snapshot.
        EXPECT_EQ(p.history.SnapshotCount(), 1);
    }
    {
        Pano& p = make(QStringLiteral("Generated"));
        EXPECT_TRUE(p.document->projectFilename.isEmpty());
        EXPECT_EQ(p.PendingHistoryName(), QStringLiteral("Generated"));
        EXPECT_TRUE(p.previewRenderer->requestedSteps.AutoLevel);
        p.run();
        EXPECT_EQ(p.GetHistoryList(), names({">>>Generated"}));
        EXPECT_TRUE(dirty());
    }
    {
        Pano& p = make(QString());
        EXPECT_EQ(p.PendingHistoryName(), QStringLiteral("Detected"));
        // No given positions: levelled and centred.
        EXPECT_TRUE(p.previewRenderer->requestedSteps.AutoLevel);
        EXPECT_TRUE(p.previewRenderer->requestedSteps.AutoTheta);
    }
}

TEST_F(PanoPier, AbortsRestartThePassWhichRecordsOneEntry)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    hookMode = 1; // the first optimiser run ends aborted
    std::atomic<int> renders{0};
    // The second render is aborted from inside the renderer, as a new edit's StartCalculation
    // would do while the pass renders.
    QObject::connect(p.previewRenderer, &CRenderPreview::ProgressOpen, p.previewRenderer,
                     [&] {
                         if (++renders == 1)
                             p.previewRenderer->Abort();
                     },
                     Qt::DirectConnection);
    QSignalSpy updated(&p, &Pano::Updated);
    p.run();
    EXPECT_EQ(hookCalls.load(), 3);
    EXPECT_EQ(p.GetHistoryList(), names({">>>Loaded"}));
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(PanoPier, PendingNameAndTheTwoSlotForms)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    p.run();
    QSignalSpy updated(&p, &Pano::Updated);
    // No pending name: no entry, Updated all the same.
    p.run();
    EXPECT_EQ(p.history.EntryCount(), 1);
    EXPECT_EQ(updated.count(), 1);

    // A preview-form change, then an immediate-form change before the pass.
    p.SetHistoryName(QStringLiteral("Rotate"));
    p.SetHistoryName(QStringLiteral("Mask validation"));
    p.RecordHistory(true);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(p.GetHistoryList(), names({"Loaded", ">>>Mask validation"}));
    EXPECT_TRUE(dirty());
    p.run();
    EXPECT_EQ(p.history.EntryCount(), 2);

    // Undo to the saved state clears the dirty flag; redo sets it again.
    QSignalSpy need(&p, &Pano::NeedRenderingPreview);
    EXPECT_TRUE(p.HistoryCanUndo());
    p.HistoryUndo();
    EXPECT_FALSE(dirty());
    EXPECT_EQ(need.count(), 1);
    EXPECT_TRUE(p.HistoryCanRedo());
    p.HistoryRedo();
    EXPECT_TRUE(dirty());
    p.HistoryUndo(7); // outside the list: nothing
    EXPECT_EQ(need.count(), 2);
    p.HistoryUndo(-1);
    EXPECT_FALSE(dirty());
    EXPECT_EQ(p.GetHistoryList(), names({"Loaded", "Mask validation"}));
    p.run(); // undo records nothing
    EXPECT_EQ(p.history.EntryCount(), 2);

    // Closing the editor flattens the history.
    p.SetEditorOpen(false);
    EXPECT_FALSE(p.IsEditorOpen());
    EXPECT_EQ(p.GetHistoryList(), names({">>>Flattened history"}));
    EXPECT_FALSE(p.HistoryCanUndo());
    p.SetEditorOpen(true);
    EXPECT_EQ(need.count(), 4);
}

// Edits that ask for no new pass, made while a threaded pass runs (here from inside its
// optimiser run): the pass starts over from the edited document instead of writing its work
// copy over the edit.
TEST_F(PanoPier, EditsMadeDuringAPassAreKept)
{
    struct Case
    {
        const char* name;
        std::function<void(Pano&)> edit;
        std::function<bool(const PanoDef&)> kept;
        bool recorded; // the edit makes its own history entry
    };
    PanoLink three(3);
    for (int k = 0; k < 3; ++k) {
        three.points1.at(0, k) = 100.0 + 50 * k;
        three.points1.at(1, k) = 200.0;
        three.points2.at(0, k) = 110.0 + 50 * k;
        three.points2.at(1, k) = 190.0;
    }
    const Case cases[] = {
        {"mask edition",
         [](Pano& p) {
             p.AddMaskPoint(QPointF(600, 400), 1, MaskPoint::Keep);
             p.MaskValidation();
         },
         [](const PanoDef& d) { return d.maskPoints.size() == 1 && d.maskPoints[0].image == 1; }, true},
        {"links removed", [](Pano& p) { p.LinkRemoveLinks({LinkAB{0, 1}}); },
         [](const PanoDef& d) { return d.linkPointCounts.valueCopy(0, 1) == 0 && d.linkPointCounts.valueCopy(1, 0) == 0; },
         true},
        {"control points set", [three](Pano& p) { p.LinkSetControlPoints(0, 2, three); },
         [](const PanoDef& d) { return d.links.valueCopy(0, 2).pointCount() == 3; }, false},
        {"viewpoint", [](Pano& p) { p.OptimizeViewpointPictures({2}, true); },
         [](const PanoDef& d) { return d.cameras.size() == 3 && d.cameras[2].optimizeViewpoint; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
        p.run();
        hookCalls = 0;
        hookMode = 6;
        hookEdit = c.edit;
        QSignalSpy updated(&p, &Pano::Updated);
        p.StartCalculation();
        ASSERT_TRUE(p.wait(600000));
        EXPECT_EQ(hookCalls.load(), 2); // the edit made the pass start over once
        EXPECT_TRUE(c.kept(*p.document));
        // An edit that makes an entry: the history's newest entry holds it too.
        const PanoDef* newest = p.history.At(p.history.EntryCount() - 1);
        ASSERT_NE(newest, nullptr);
        if (c.recorded)
            EXPECT_TRUE(c.kept(*newest));
        EXPECT_GE(updated.count(), 1);
        hookMode = 0;
    }
}

// The saved state is the history's definition itself, not its address: once the history has
// deleted it (closing the editor flattens the history), no later state reads as saved, even one
// made where the deleted one was.
TEST_F(PanoPier, ADeletedSavedStateMatchesNoLaterState)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    p.run(); // "Loaded", the saved state
    ASSERT_NE(p.SavedSnapshot(), nullptr);
    p.SetHistoryName(QStringLiteral("First"));
    p.RecordHistory(true);
    p.SetEditorOpen(false); // deletes every definition but the current one: the saved one too
    EXPECT_EQ(p.SavedSnapshot(), nullptr);
    for (int i = 0; i < 4; ++i) {
        p.SetHistoryName(QStringLiteral("Edit %1").arg(i));
        p.RecordHistory(true);
        p.HistoryUndo();
        EXPECT_TRUE(dirty()) << i; // the flattened state is not the file's
        p.HistoryRedo();
        EXPECT_TRUE(dirty()) << i; // nor the new one, wherever it was made
    }
    // Saving makes the current state the saved one again.
    ASSERT_TRUE(p.SaveAs(dir.filePath(QStringLiteral("y.pano")), false));
    EXPECT_EQ(p.SavedSnapshot(), p.history.At(p.history.CurrentIndex()));
    p.HistoryUndo();
    EXPECT_TRUE(dirty());
    p.HistoryRedo();
    EXPECT_FALSE(dirty());
}

TEST_F(PanoPier, OptimiserErrorsEndThePassAndTheNextOneRuns)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    struct Case
    {
        int mode;
        QString text;
    };
    const Case cases[] = {
        {2, QStringLiteral("Optimizer error\nbad lens\nFile: \"Hook\" Line: 7")},
        {3, QStringLiteral("Optimizer error\nno memory")},
    };
    for (const Case& c : cases) {
        hookMode = c.mode;
        QSignalSpy updated(&p, &Pano::Updated);
        QSignalSpy done(&p, &Pano::PreviewRenderDone);
        QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
        p.run();
        ASSERT_EQ(errors.count(), 1) << c.mode;
        EXPECT_EQ(errors[0][0].toString(), c.text);
        EXPECT_EQ(updated.count(), 0);
        EXPECT_EQ(done.count(), 1);
        EXPECT_EQ(p.history.EntryCount(), 0);
        EXPECT_EQ(p.PendingHistoryName(), QStringLiteral("Loaded"));
    }
    hookMode = 0;
    QSignalSpy updated(&p, &Pano::Updated);
    p.run();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(p.GetHistoryList(), names({">>>Loaded"}));
}

TEST_F(PanoPier, AbortCancelsThePassWithoutWritingBack)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    QObject::connect(p.previewRenderer, &CRenderPreview::ProgressOpen, p.previewRenderer,
                     [&] { p.Abort(); }, Qt::DirectConnection);
    QSignalSpy updated(&p, &Pano::Updated);
    QSignalSpy done(&p, &Pano::PreviewRenderDone);
    p.run();
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(p.history.EntryCount(), 0);
}

// A render that fails is reported once, by the renderer, whose errors reach the controller's
// connector; the pass ends without writing back, and the next one runs normally.
TEST_F(PanoPier, APreviewFailureIsReportedOnce)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    bool fail = true;
    QObject::connect(p.previewRenderer, &CRenderPreview::ProgressOpen, p.previewRenderer,
                     [&] {
                         if (fail)
                             throw ZException(QStringLiteral("no pixels"), QStringLiteral("File: \"Render\" Line: 9"));
                     },
                     Qt::DirectConnection);
    QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
    QSignalSpy updated(&p, &Pano::Updated);
    QSignalSpy done(&p, &Pano::PreviewRenderDone);
    p.run();
    // The renderer's report comes from its own thread, queued.
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][0].toString().contains(QStringLiteral("no pixels"))) << errors[0][0].toString().toStdString();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(p.history.EntryCount(), 0);
    fail = false;
    p.run();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(p.GetHistoryList(), names({">>>Loaded"}));
}

TEST_F(PanoPier, ExportSuffixIsCaseSensitive)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    struct Case
    {
        const char* name;
        const char* firstLine;
    };
    const Case cases[] = {
        {"a.pto", "# Script file for Panorama Tools stitcher"},
        {"a.ptp", "# Script file for Panorama Tools stitcher"},
        {"b.PTO", "# ptGui project file"},
        {"c.txt", "# ptGui project file"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(p.Export(path)) << c.name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readLine()).trimmed(), QString::fromLatin1(c.firstLine)) << c.name;
    }
}

TEST_F(PanoPier, ThreadedPassSaveAndReload)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    hookMode = 4; // SetDirty from inside the pass
    QSignalSpy updated(&p, &Pano::Updated);
    QSignalSpy finished(&p, &QThread::finished);
    p.StartCalculation();
    ASSERT_TRUE(p.wait(600000));
    EXPECT_EQ(updated.count(), 1); // the pass's own, not SetDirty's
    EXPECT_EQ(p.GetHistoryList(), names({">>>Loaded"}));
    hookMode = 0;

    // Saving while idle emits Updated and makes the current entry the saved state.
    const QString saved = dir.filePath(QStringLiteral("saved.pano"));
    QSignalSpy renamed(&p, &Pano::NameChanged);
    ASSERT_TRUE(p.SaveAs(saved, false));
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_FALSE(dirty());
    p.SetDirty();
    EXPECT_TRUE(dirty());
    EXPECT_EQ(updated.count(), 3);

    QSignalSpy need(&p, &Pano::NeedRenderingPreview);
    EXPECT_TRUE(p.Reload());
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(p.document->pictures.size(), 3);

    // A project that yields no panorama leaves the document as it was.
    p.SetFileName(dir.filePath(QStringLiteral("missing.pano")));
    const int pictures = p.document->pictures.size();
    EXPECT_FALSE(p.Reload());
    EXPECT_EQ(p.document->pictures.size(), pictures);
    EXPECT_EQ(need.count(), 1);
}

TEST_F(PanoPier, DestructionWaitsForTheRunningPass)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    std::atomic<bool> ended{false};
    QObject::connect(&p, &QThread::finished, &p, [&] { ended = true; }, Qt::DirectConnection);
    p.StartCalculation();
    pano.reset();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(hookCalls.load(), 1);
}

TEST_F(PanoPier, MemoryUsageCountsTheDocumentAndTheResults)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    const qint64 before = p.MemoryUsage();
    EXPECT_GE(before, 2 * p.document->MemorySize());
    p.run();
    EXPECT_GE(p.MemoryUsage(), before + p.PreviewImage().sizeInBytes());
}

TEST_F(PanoPier, QuerySlotsReadTheDocument)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    QSignalSpy updated(&p, &Pano::Updated);
    int x0, x1, y0, y1;
    p.GetProjectionExtend(x0, x1, y0, y1);
    int e[4];
    p.document->GetProjectionExtend(e[0], e[1], e[2], e[3]);
    EXPECT_EQ(QVector<int>({x0, x1, y0, y1}), QVector<int>({e[0], e[1], e[2], e[3]}));
    const int W = p.document->panoWidth, H = p.document->panoHeight;
    EXPECT_EQ(p.GetPictureIndexesAtCoordinates(W / 2, H / 2), p.document->GetPictureIndexesAtCoordinates(W / 2, H / 2));
    EXPECT_TRUE(p.isThetaPhiRangeValid()); // equirectangular
    double theta, phi, x, y;
    p.PanoXYtoThetaPhi(W / 2.0, H / 2.0, theta, phi);
    p.PanoThetaPhitoXY(theta, phi, x, y);
    EXPECT_NEAR(x, W / 2.0, 1e-6);
    EXPECT_NEAR(y, H / 2.0, 1e-6);
    int w = 0, h = 0;
    p.GetMaxSize(w, h);
    EXPECT_EQ(w, p.document->optimalWidth);
    EXPECT_EQ(h, p.document->optimalHeight);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(p.PendingHistoryName(), QStringLiteral("Loaded"));
}

// Edits on the owner's thread while passes run, and a third thread fetching the document and
// the layer list through Lock/Unlock all along: every pass ends and records its entry.
TEST_F(PanoPier, EditsAndLockingDuringPasses)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            PanoDef* d = nullptr;
            QVector<PreviewLayer>* layers = nullptr;
            p.Lock(&d, &layers);
            if (d->pictures.size() == 3 && layers->size() >= 0)
                ++reads;
            p.Unlock();
        }
    });
    for (int i = 0; i < 20; ++i) {
        p.StartCalculation();
        PanoDef* d = nullptr;
        p.Lock(&d, nullptr);
        p.SetHistoryName(QStringLiteral("Edit %1").arg(i));
        d->xnMin += 1e-4;
        d->modified = true;
        p.Unlock();
        p.StartCalculation(); // restarts the running pass on the new state
        ASSERT_TRUE(p.wait(600000));
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    // The last edit was picked up by a pass (the first passes may have taken several edits).
    p.run();
    EXPECT_TRUE(p.PendingHistoryName().isEmpty());
    EXPECT_GE(p.history.EntryCount(), 2);
    EXPECT_TRUE(p.GetHistoryList().back().startsWith(QLatin1String(">>>Edit ")));
}

namespace {

// A controller whose project file yields two panoramas.
class TwoPanoramaReload : public Pano
{
public:
    TwoPanoramaReload(PanoDef* definition, const PanoDef* source) : Pano(definition, 3), source(source) {}

protected:
    QVector<PanoDef*> LoadProjectFile(const QString&) override { return {source->Clone(), source->Clone()}; }

private:
    const PanoDef* source;
};

} // namespace

TEST_F(PanoPier, ReloadOfTwoPanoramasLeavesTheDocument)
{
    PanoDef* def = base.Clone();
    def->projectFilename = dir.filePath(QStringLiteral("x.pano"));
    def->xnMin = 0.125;
    TwoPanoramaReload p(def, &base);
    QSignalSpy need(&p, &Pano::NeedRenderingPreview);
    EXPECT_FALSE(p.Reload());
    EXPECT_EQ(need.count(), 0);
    EXPECT_EQ(p.document->xnMin, 0.125);
    EXPECT_EQ(p.document->pictures.size(), 3);
}

// An observer of the history failing while an entry is recorded: the error is reported with
// the exception's text, the name stays pending and Updated is not emitted; the next record
// goes through.
TEST_F(PanoPier, HistoryErrorsKeepThePendingName)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    int mode = 0;
    QObject::connect(
        &p.history, &History::changed, &p,
        [&mode] {
            if (mode == 1)
                throw ZException(QStringLiteral("no room"), QStringLiteral("File: \"Disk\" Line: 3"));
            if (mode == 2)
                throw std::runtime_error("no memory");
        },
        Qt::DirectConnection);
    QSignalSpy updated(&p, &Pano::Updated);
    QSignalSpy errors(p.messageConnector(), &ZMessageConnector::errorMessage);
    const QString texts[] = {QStringLiteral("History error\nno room\nFile: \"Disk\" Line: 3"),
                             QStringLiteral("History error\nno memory")};
    for (mode = 1; mode <= 2; ++mode) {
        p.RecordHistory(true);
        ASSERT_EQ(errors.count(), mode);
        EXPECT_EQ(errors.back()[0].toString(), texts[mode - 1]);
        EXPECT_EQ(updated.count(), 0);
        EXPECT_EQ(p.PendingHistoryName(), QStringLiteral("Loaded"));
    }
    mode = 0;
    p.RecordHistory(true);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(p.PendingHistoryName().isEmpty());
}

TEST_F(PanoPier, PassesAndRefreshRebuildTheReport)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    QSignalSpy updated(&p, &Pano::Updated);
    p.RefreshAdvisor();
    EXPECT_EQ(updated.count(), 0);
    QString report, summary;
    p.document->AdvisorReport(&report, &summary);
    EXPECT_EQ(p.ReportText(), report);
    EXPECT_EQ(p.SummaryText(), summary);
    // The pier's pictures come without links here: a pass reports them all as orphans.
    p.reportText.clear();
    p.run();
    EXPECT_TRUE(p.ReportText().startsWith(QLatin1String("<h2>General information</h2><ul><li>3 images")));
    EXPECT_TRUE(p.SummaryText().startsWith(QLatin1String("No link at all !<br>Orphan : 1 2 3 <br>")));
}

// The full re-stitch on the calling thread: the links dropped at once ("Remove links"), then a
// pass running the local analysis of every picture against all (the real matcher), then one
// running the full optimisation, then one with the automatic fit; each pass records the
// pending command's entry.
TEST_F(PanoPier, StitchAsChainsItsCommandsAndPasses)
{
    PanoLink link(5);
    base.SetControlPoints(0, 1, link);
    base.SetControlPoints(1, 2, link);
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    p.run(); // the loaded state
    hookMode = 5;
    seenOptions.clear();
    QSignalSpy ctrl(&p, &Pano::UpdatedCtrlPoints);
    p.StitchAs();
    EXPECT_EQ(ctrl.count(), 1);
    // The five placeholder points went first (the analysis only matches pairs without points):
    // the neighbour pairs hold the matcher's points now; pictures 1 and 3 do not overlap.
    EXPECT_GE(p.document->linkPointCounts.valueCopy(0, 1), 22);
    EXPECT_GE(p.document->linkPointCounts.valueCopy(2, 1), 22);
    EXPECT_FALSE(p.document->linkPointCounts.contains(0, 2));
    ASSERT_EQ(seenOptions.size(), 3u);
    EXPECT_TRUE(seenOptions[0].geoAnalyse);
    EXPECT_EQ(seenOptions[0].selectedPictures, QVector<int>({0, 1, 2}));
    EXPECT_TRUE(seenOptions[0].otherPictures.isEmpty());
    EXPECT_FALSE(seenOptions[1].geoAnalyse);
    EXPECT_FALSE(seenOptions[1].rmsOnly);
    EXPECT_FALSE(seenOptions[2].geoAnalyse);
    EXPECT_EQ(p.GetHistoryList(), names({"Loaded", "Remove links", "Local geometry analysis", "Optimize control points",
                                         ">>>Autofit on"}));
    EXPECT_EQ(p.PanoramaFit(), 1);
    // Every pass ends with the reset options.
    EXPECT_FALSE(p.optimizer->options.geoAnalyse);
}

// The geometry-analysis command on the pier without links: the pass hands the command's options
// to the optimiser, the real matcher links the two neighbour pairs, the links come back into
// the document and the entry is recorded.
TEST_F(PanoPier, GeometryAnalysisCommandLinksTheNeighbours)
{
    Pano& p = make(dir.filePath(QStringLiteral("x.pano")));
    p.run();
    hookMode = 5;
    seenOptions.clear();
    p.CtrlPointGeometryAnalysis(0, 2.0f);
    p.run();
    ASSERT_EQ(seenOptions.size(), 1u);
    EXPECT_TRUE(seenOptions[0].geoAnalyse);
    EXPECT_FLOAT_EQ(seenOptions[0].cbpThreshold, 2.0f);
    for (const auto& pair : {std::make_pair(1, 0), std::make_pair(2, 1)}) {
        const int count = p.document->linkPointCounts.valueCopy(pair.first, pair.second);
        EXPECT_GE(count, 22);
        EXPECT_EQ(p.document->linkPointCounts.valueCopy(pair.second, pair.first), count);
        EXPECT_EQ(p.document->links.valueCopy(pair.first, pair.second).pointCount(), count);
    }
    EXPECT_FALSE(p.document->linkPointCounts.contains(0, 2));
    EXPECT_EQ(p.GetHistoryList(), names({"Loaded", ">>>Geometry analysis"}));
}

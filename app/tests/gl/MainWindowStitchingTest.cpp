// The main window's stitching slots on a real display: the commit of a stitch result by timeline
// mode, the quick projection edit, the stitch requests and their dialogs, the render request, and
// the reference panorama file that is watched, read again and re-expressed when rewritten.

#include "mainwindow/MainWindow.h"

#include "app/tests/MainWindowFixture.h"
#include "app/tests/ProjectFixture.h"

#include "batch/UIBatchManager.h"
#include "history/UIHistory.h"
#include "panels/UIAdvancedSplitter.h"
#include "panels/UICameraSettings.h"
#include "preview/UIPreview.h"
#include "render/UIRenderSettings.h"
#include "settings/ApplicationSettings.h"

#include "analytics/ZAnalyticsManager.h"
#include "analytics/ZAnalyticsProvider.h"
#include "analytics/ZAnalyticsEvent.h"
#include "camera/ZProjectionParams.h"
#include "gpu/GpuRenderer.h"
#include "commands/GroupDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "jobs/BatchManager.h"
#include "project/CompanionFiles.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "StitchingKernel.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"
#include "dialogs/ZuiScrollArea.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGroupBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

// Calls the main window's stitching slots directly and checks what they leave in the document, the
// undo stack, the job, the settings and the file watcher. The inspector reaches the window's own
// members, and the fixture builds one afresh for each access. Tests about a request replace the
// job's stitch body with a counter. Tests about a result either hand the commit slot a ready
// panorama or run the job on grey frames with a canned detection. Modal dialogs block the slot
// that opens them, so a polling watch must exist before the slot is called.
struct StitchingInspector
{
    explicit StitchingInspector(MainWindow& w) : w(w) {}
    MainWindow& w;
    MainWindowForm& ui() { return w.ui; }
    CtrlTimeLine& timeline() { return w.timeline; }
    QFileSystemWatcher& watcher() { return w.panoFileWatcher; }
    PanoVideo* job() { return w.videoJob; }
    // Returned by reference, so a test replaces the window's document by assigning to it, and a
    // reference taken from it sees what a later slot changes.
    PanoVideoDef& project() { return *w.project; }
    UIPreview* preview() { return w.previewPanel; }
    UIBatchManager* batch() { return w.batchPanel; }
    QUndoStack* stack() { return w.historyPanel->undoStack(); }
    // Writable on purpose: the panorama file tests put known rotations here before a slot runs and
    // read afterwards whether the slot kept, replaced or cleared them.
    QList<ZMatrix>& kept() { return w.keptRotations; }
};

namespace {

// Keeps the counters and actions every flush hands it.
class CountingProvider : public ZAnalyticsProvider
{
public:
    // Grows with every flush until a test clears it, so a test that counts one action has to flush
    // and clear before that action.
    QList<QJsonObject> events;
    // An event of type counter adds its value and an event of another type adds one. A counter of
    // value 3 and one action of the same name therefore give 4. Names that were not seen give 0.
    int count(const QString& name) const
    {
        double n = 0;
        for (const QJsonObject& o : events)
            if (o.value(QStringLiteral("name")).toString() == name)
                n += o.value(QStringLiteral("type")).toString() == QLatin1String("counter")
                         ? o.value(QStringLiteral("value")).toDouble()
                         : 1.0;
        return int(n);
    }

protected:
    void prepareStore(QObject*) override {}
    void resendStored() override {}
    void sendRawEvent(ZAnalyticsRawEvent* event) override
    {
        // The event's text is parsed as a JSON object; text that doesn't parse gives an empty
        // object, which has no name to match in count().
        events << QJsonDocument::fromJson(event->value().toUtf8()).object();
    }
};

// Polls for modal dialogs while a slot runs: each one is recorded and handed to the answer
// (which must close it).
class ModalWatch
{
public:
    // The slot under test sits in the dialog's own event loop, and it is that loop which delivers
    // the timer's ticks. The watch must therefore be alive before the slot is called and stay
    // alive until it returns; the timer is a member, so polling ends with the watch.
    explicit ModalWatch(std::function<void(QWidget*)> answer)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            QWidget* modal = QApplication::activeModalWidget();
            // A dialog is still the active modal on later ticks until it has closed; comparing it
            // with the last one handled keeps it from being recorded and answered twice.
            if (!modal || modal == last)
                return;
            // Set before the answer runs, since the answer may process events itself while the
            // dialog is still open.
            last = modal;
            titles << modal->windowTitle();
            answer(modal);
        });
        timer.start(10);
    }
    // Window titles in the order the dialogs were met. Tests compare the whole list, so an extra
    // dialog fails them as much as a missing one, and an empty list stands for no dialog.
    QStringList titles;

private:
    QTimer timer;
    QWidget* last = nullptr;
};

// The largest absolute difference between matching elements of the 3 x 3 part, 0 for equal
// matrices. Tests read more than 1e-6 as a changed rotation and less than 1e-9 as the same one.
double maxDifference(const ZMatrix& a, const ZMatrix& b)
{
    double d = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(a.at(r, c) - b.at(r, c)));
    return d;
}

// For a rotation the transpose is also the inverse, which is how the re-expression test uses it.
ZMatrix transposed(const ZMatrix& m)
{
    return ZMatrix::transposed(m);
}

// Every frame of a 100-frame 16 x 8 clip is flat grey.
class GreyClip : public ZVideoDecoderPipelineInterface
{
public:
    // Accepts whatever path it is given without touching the file, so the project's videos need no
    // decodable content.
    bool open(const QString&, int) override { return true; }
    uint32_t fourCC() override { return 0; }
    const char* fourCCString() override { return "RGB3"; }
    int frameCount(int) override { return 100; }
    int frameByteSize() override { return 0; }
    int width() override { return 16; }
    int height() override { return 8; }
    double frameRate(int) override { return 30.0; }
    int pal(int) override { return 0; }
    int decodeNextFrame(int) override { return 0; }
    int decodeFrame(int, int) override { return 0; }
    ZImage readFrame(int, int) override
    {
        // Filled row by row through line(), 16 pixels of 3 bytes or 48 bytes each, so the fill
        // doesn't depend on how rows are spaced in memory.
        ZImage image(16, 8, ZImage::RGB, 8, true);
        for (int y = 0; y < image.height(); ++y)
            std::fill(image.line(y), image.line(y) + 16 * 3, uint8_t(120));
        return image;
    }
    // The buffer-based calls deliver nothing; readFrame() is the one source of pixels in this
    // decoder.
    void getFrameRGB(ZImage&) override {}
    void setFrameBuffer(uint8_t*) override {}
    void copyFrame(void*) override {}
    const uint8_t* frameData() override { return nullptr; }
};

class MainWindowStitchingTest : public MainWindowFixture
{
protected:
    // The project fixture starts and stops the video kernel.
    MainWindowStitchingTest() : MainWindowFixture(std::nullopt) {}
    void SetUp() override
    {
        // A fatal assertion returns only from the function it stands in, so without this wrapper a
        // failed base SetUp would still go on to build a window.
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // Cleared before the window is built, so that a stored splitter layout can't decide which
        // panels the visibility checks find open.
        globalSettingsManager().setValue(QStringLiteral("application/splitterState"), QByteArray());
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Stitches only count from here on: the requests are what is looked at.
    void countStitches()
    {
        // The body runs on the job's thread while the test reads the count, hence the atomic. Call
        // this before the request: a stitch started earlier would run the real body.
        w().job()->setActionBody(PanoVideo::ACTION_STITCH, [this] { ++stitches; });
    }
    void TearDown() override
    {
        // The window may be null when SetUp stopped early. Otherwise the job has to end first,
        // because its replaced bodies use this fixture's members.
        if (window)
            w().job()->waitFinished();
        MainWindowFixture::TearDown();
        // Override cursors form a stack and each restore removes one level, so the loop runs until
        // none is left and a busy cursor can't reach the next test.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
    // Dereferences the window, so it may be used only after SetUp has created it.
    StitchingInspector w() { return StitchingInspector(*window); }

    // The fixture's two-video project with its panorama and a second transition on every track.
    void fillProject()
    {
        // The fixture's document is filled once only, while the assignment below happens on every
        // call. Loops call this at the top of each pass to put the same tracks back over what the
        // previous pass edited.
        if (!filled)
            fx.fill();
        filled = true;
        w().project() = fx.doc;
    }
    // Keeps the job's run lock until the returned flag is cleared.
    std::shared_ptr<std::atomic<bool>> holdJob()
    {
        // Shared between the test and the job's body, so the flag outlives whichever of them lets
        // go first. The body ends only when the flag is cleared, so the caller must clear it
        // before waiting for the job.
        auto hold = std::make_shared<std::atomic<bool>>(true);
        PanoVideo* job = w().job();
        job->setActionBody(PanoVideo::ACTION_MOTIONS, [hold] {
            while (*hold)
                QThread::yieldCurrentThread();
        });
        job->prepareMotions();
        job->start();
        // start() returns before the thread is necessarily at work. Waiting for the busy state
        // makes sure that the requests that follow really meet a running job.
        EXPECT_TRUE(QTest::qWaitFor([job] { return !job->isIdle(); }));
        return hold;
    }

    ProjectFixture fx;
    bool filled = false;
    std::atomic<int> stitches{0};
};

// Commits the same kind of result three times. In director's cut mode the crop is taken and the
// camera track stays; in the other mode it is the reverse. With flags 0x2F, which lack the bits
// 0xD0 of 0xFF, neither changes and no undo command is pushed.
TEST_F(MainWindowStitchingTest, ResultCommitKeepsWhatTheTimelineModeOwns)
{
    struct Case
    {
        bool directorsCut;
        int flags;
        bool committed, camerasTaken, cropTaken;
    };
    const Case cases[] = {
        {true, 0xFF, true, false, true},
        {false, 0xFF, true, true, false},
        {true, 0x2F, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SCOPED_TRACE(c.directorsCut);
        fillProject();
        w().timeline().setDirectorsCutMode(c.directorsCut);
        const int before = w().stack()->count();
        // Copied by value, because the slot may write over the camera it is later compared with.
        const ZMatrix oldCamera = w().project().cameraTransitions[0].cameras[1].rotation;
        PanoDef* result = fx.panorama({"a", "b"}, {0.0, 2.2});
        // 3000 by 1000 gives a ratio of 3.0, which can be told from the 2.0 expected when the crop
        // is not taken.
        result->nCols = 3000;
        result->nRows = 1000;
        window->onUpdatedDataComputed(result, 0, c.flags);

        EXPECT_EQ(w().stack()->count(), before + (c.committed ? 1 : 0));
        if (c.committed) {
            EXPECT_EQ(w().stack()->command(before)->text(), QStringLiteral("Panorama edition"));
        }
        // Fetched again after the slot, as a commit may have replaced the track's storage.
        const ZMatrix& camera = w().project().cameraTransitions[0].cameras[1].rotation;
        EXPECT_EQ(maxDifference(camera, oldCamera) > 1e-6, c.camerasTaken);
        EXPECT_EQ(w().project().directorsCutSizeRatio, c.cropTaken ? 3.0 : 2.0);
        w().stack()->clear();
    }
}

// The first call meets a document without a panorama and leaves one behind. That is why the second
// call, with the same input, must not open the preview.
TEST_F(MainWindowStitchingTest, PreviewOpensForTheFirstStitchOrInOneVideoMode)
{
    UIAdvancedSplitter* splitter = w().ui().splitter;
    auto stitched = [&] {
        // Hidden before each result, so a visible preview afterwards can only be the slot's doing.
        splitter->showWidget(w().preview(), false);
        window->onUpdatedDataComputed(fx.panorama({"a", "b"}, {0.0, 1.5}), 0, 0xFF);
        return w().preview()->isVisible();
    };
    EXPECT_TRUE(stitched()) << "the project had no panorama";
    EXPECT_FALSE(stitched()) << "a later stitch";

    PanoVideoDef single;
    QStringList one{fx.video("a")};
    ASSERT_EQ(single.setVideos(one), 0);
    single.enableOneVideoMode = true;
    w().project() = single;
    ASSERT_TRUE(w().project().isOneVideoMode());
    EXPECT_TRUE(stitched());
}

TEST_F(MainWindowStitchingTest, QuickEditSplitsAndCommitsTheTracksOfTheMode)
{
    auto* counter = new CountingProvider;
    ZAnalyticsManager::instance()->addProvider(counter);
    ProjectionParametersHelper edit;
    edit.cropX = 0.25;
    // With w, x, y, z = cos 0.2, sin 0.2, 0, 0 this is a turn of 0.4 radians, about 23 degrees,
    // around the x axis: large enough to pass the 1e-6 test on the horizon.
    edit.rotation = Wm5::Quaternion<double>(std::cos(0.2), std::sin(0.2), 0.0, 0.0);
    const QVariant value = projectionToVariant(edit);

    // Outside director's cut mode the edit goes to the horizon track; in that mode it goes to the
    // crop and orientation tracks. Each pass also checks that the tracks of the other mode keep
    // their number of transitions.
    for (const bool directorsCut : {false, true}) {
        SCOPED_TRACE(directorsCut);
        application.editPanoCutMode = true;
        fillProject();
        w().timeline().setDirectorsCutMode(directorsCut);
        // The cut is made at this position, so it has to fall inside a transition for a track to
        // gain one.
        w().project().setPosition(3500);
        PanoVideoDef& doc = w().project();
        const int horizons = doc.horizonTransitions.size(), crops = doc.cropTransitions.size(),
                  orientations = doc.orientationTransitions.size();
        const ZMatrix horizonBefore = doc.horizonTransitions.last().R;
        // Delivers whatever is still queued and then drops it, so that the count below holds only
        // what this one edit reports.
        ZAnalyticsManager::instance()->flushEvents(false);
        counter->events.clear();

        window->onApplyQuickEdit(value);

        EXPECT_EQ(doc.horizonTransitions.size(), horizons + (directorsCut ? 0 : 1));
        EXPECT_EQ(doc.cropTransitions.size(), crops + (directorsCut ? 1 : 0));
        EXPECT_EQ(doc.orientationTransitions.size(), orientations + (directorsCut ? 1 : 0));
        // The first part of a cut transition ends at the position: the edit is its end state.
        const auto& horizon = doc.horizonTransitions[doc.horizonTransitions.size() - (directorsCut ? 1 : 2)];
        // Both modes look at the transition that was last before the edit. With two transitions, a
        // cut makes three and size - 2 is index 1; an uncut track still has two and size - 1 is
        // index 1 as well.
        EXPECT_EQ(maxDifference(horizon.R, horizonBefore) > 1e-6, !directorsCut);
        const auto& crop = doc.cropTransitions[doc.cropTransitions.size() - (directorsCut ? 2 : 1)];
        // 0.25 is the edit's cropX; 0.1 is the value the track already had, expected untouched
        // when the horizon is being edited.
        EXPECT_EQ(crop.xnMin, directorsCut ? 0.25 : 0.1);
        EXPECT_EQ(w().stack()->command(w().stack()->count() - 1)->text(), QStringLiteral("Panorama edition"));
        // Events reach the provider only on a flush, so count() would miss the edit without this
        // one.
        ZAnalyticsManager::instance()->flushEvents(false);
        EXPECT_EQ(counter->count(QStringLiteral("HORIZON FIX")), directorsCut ? 0 : 1);
        w().stack()->clear();
    }

    // Without cut-before-edit nothing is split; a null value stands for the default projection.
    application.editPanoCutMode = false;
    // Puts the tracks back, since the passes above have split and edited them.
    fillProject();
    w().timeline().setDirectorsCutMode(true);
    w().project().setPosition(5000);
    const int crops = w().project().cropTransitions.size();
    window->onApplyQuickEdit(QVariant());
    EXPECT_EQ(w().project().cropTransitions.size(), crops);
    EXPECT_EQ(w().project().cropTransitions.last().xnMin, 0.0);
}

TEST_F(MainWindowStitchingTest, EditButtonFollowsTheCutSetting)
{
    // The setting changes after the window was built, so the slot has to read it at each click.
    // Exactly one of the two actions may fire.
    for (const bool cut : {true, false}) {
        application.editPanoCutMode = cut;
        QSignalSpy edit(w().ui().actionEdit, &QAction::triggered);
        QSignalSpy cutEdit(w().ui().actionCutEdit, &QAction::triggered);
        window->onPushButtonEdit_clicked();
        EXPECT_EQ(cutEdit.count(), cut ? 1 : 0);
        EXPECT_EQ(edit.count(), cut ? 0 : 1);
    }
}

// A detection of the two frames, their pair linked or not.
static void detectTwoFrames(PanoVideo* job, const QStringList& videos, bool linked)
{
    // The lambda copies its inputs because it runs later, on the job, after this function has
    // returned. Pictures, cameras and colours are parallel lists, so each pass appends one entry
    // to all three.
    job->setGroupDetection([videos, linked](GroupDef&, QList<PanoDef*>& panoramas) {
        // Adds its panorama only while the list is empty, so being called again for the same list
        // gives no duplicate.
        if (!panoramas.isEmpty())
            return;
        auto* pano = new PanoDef;
        for (int i = 0; i < 2; ++i) {
            ImageDef* record = nullptr;
            // A fatal assertion here leaves the lambda alone: no panorama is appended, and the
            // stitch goes on without a detection.
            ASSERT_TRUE(ImageDef::fromPath(frameImageName(videos[i], 0), record, false));
            pano->pictures.append(record);
            pano->cameras.append(ProjectFixture::camera(i * 1.5));
            pano->colors.append(ColorTrf());
        }
        if (linked) {
            // The link and its count of 8 points both go under the pair 0, 1. Leaving both out is
            // what makes the two pictures orphans in the test that links nothing.
            pano->links.insert(0, 1, PanoLink(8));
            pano->linkPointCounts.insert(0, 1, 8);
        }
        panoramas.append(pano);
    });
}

// Runs the job's own stitch body from the request to the commit, with only the decoder and the
// detection replaced. Both replacements must be set before onStitchAs() starts the job.
TEST_F(MainWindowStitchingTest, StitchWithAPresetCommitsTheJobsResult)
{
    QStringList videos{fx.video("a"), fx.video("b")};
    ASSERT_EQ(w().project().setVideos(videos), 0);
    PanoVideo* job = w().job();
    job->setDecoderFactory([] { return new GreyClip; });
    detectTwoFrames(job, videos, true);
    QList<QString> errors;
    QObject::connect(job->messageConnector(), &ZMessageConnector::errorMessage,
                     [&](const QString& t) { errors << t; });

    window->onStitchAs(0);
    EXPECT_EQ(w().ui().statusBar->currentMessage(), QStringLiteral("Creating one reference panorama"));
    // Polls with a zero wait instead of blocking, so that the event loop keeps running and
    // messages from the job's thread can reach the window meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->waitFinished(0); }, 30000));
    // The job can end with its last messages still queued for this thread; one more round delivers
    // them before the stack is read.
    QCoreApplication::processEvents();

    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(w().stack()->count(), 1);
    EXPECT_EQ(w().stack()->command(0)->text(), QStringLiteral("Panorama edition"));
    EXPECT_TRUE(w().project().hasPanorama());
    EXPECT_TRUE(w().preview()->isVisible());
}

// A stitch whose detection links no pair: the window says so with the pictures without a link,
// and the project takes nothing from it.
TEST_F(MainWindowStitchingTest, AStitchThatLinksNothingIsReportedAndChangesNothing)
{
    QStringList videos{fx.video("a"), fx.video("b")};
    ASSERT_EQ(w().project().setVideos(videos), 0);
    PanoVideo* job = w().job();
    job->setDecoderFactory([] { return new GreyClip; });
    detectTwoFrames(job, videos, false);
    QString shown;
    // The box has to be closed here, as its modal loop would otherwise hold the test. Its text is
    // copied first.
    ModalWatch watch([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->text();
        modal->close();
    });
    window->onStitchAs(0);
    // The end of the job and the message box can come in either order, so the wait is for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->waitFinished(0) && !shown.isEmpty(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.contains(QStringLiteral("No link at all !"))) << shown.toStdString();
    // The message numbers pictures from 1: indices 0 and 1 appear as 1 and 2.
    EXPECT_TRUE(shown.contains(QStringLiteral("Orphan : 1 2"))) << shown.toStdString();
    EXPECT_EQ(w().stack()->count(), 0);
    EXPECT_FALSE(w().project().hasPanorama());
}

TEST_F(MainWindowStitchingTest, StitchFromAPanoramaFile)
{
    countStitches();
    const QString folderKey = QStringLiteral("application/folders/panoref");
    ZSettingsManager& store = globalSettingsManager();
    const QString file = fx.dir.filePath(QStringLiteral("ref.pano"));

    // A cancelled dialog stores nothing and starts nothing.
    store.setValue(folderKey, data.path());
    {
        QString filter;
        ModalWatch watch([&](QWidget* modal) {
            if (auto* d = qobject_cast<QFileDialog*>(modal)) {
                filter = d->selectedNameFilter();
                EXPECT_EQ(QDir(d->directory()).absolutePath(), QDir(data.path()).absolutePath());
            }
            modal->close();
        });
        // An empty path makes the slot ask for a file, starting in the folder stored under the
        // key.
        window->onStitchAsPano(QString());
        EXPECT_EQ(watch.titles, QStringList{QStringLiteral("Choose reference panorama file")});
        EXPECT_EQ(filter, QStringLiteral("Panorama file (*.pano)"));
    }
    EXPECT_EQ(store.getString(folderKey, QString()), data.path());
    // Waiting first makes the zero below meaningful: a stitch started by mistake would have been
    // counted by then.
    EXPECT_TRUE(w().job()->waitFinished(20000));
    EXPECT_EQ(stitches, 0);

    // A given file: no dialog, its folder stored, a stitch in mode 1 from it.
    {
        // No dialog is expected, but one that did open would block the slot. The watch closes it
        // and the title list then fails the test.
        ModalWatch watch([](QWidget* modal) { modal->close(); });
        window->onStitchAsPano(file);
        EXPECT_TRUE(watch.titles.isEmpty());
    }
    EXPECT_EQ(w().ui().statusBar->currentMessage(), QStringLiteral("Creating one reference panorama"));
    EXPECT_EQ(store.getString(folderKey, QString()), QDir(fx.dir.path()).absolutePath());
    ASSERT_TRUE(w().job()->waitFinished(20000));
    EXPECT_EQ(stitches, 1);
    // A stitch from a file is mode 1 with the file as its template; the lens dialog's stitch is
    // mode 0 with an empty template.
    EXPECT_EQ(w().job()->stitchMode(), 1);
    EXPECT_EQ(w().job()->templatePath(), file);
}

TEST_F(MainWindowStitchingTest, StitchAfterTheLensDialog)
{
    countStitches();
    ZSettingsManager& store = globalSettingsManager();
    // Stored before the slot runs because the dialog opens with these values: 15.0 must show as
    // 15.00mm and lens 1 as Fisheye.
    store.setValue(QStringLiteral("application/stitchAs/focal"), 15.0f);
    store.setValue(QStringLiteral("application/stitchAs/lens"), 1);
    fillProject();
    // Kept so that a rejected dialog can be shown to leave the project's lens alone.
    const float focal = w().project().lens.focal;
    {
        ModalWatch watch([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
        window->onStitchAsUI();
        EXPECT_EQ(watch.titles, QStringList{QStringLiteral("Lens properties")});
    }
    EXPECT_TRUE(w().job()->waitFinished(20000));
    EXPECT_EQ(stitches, 0);
    EXPECT_EQ(w().project().lens.focal, focal);

    {
        ModalWatch watch([](QWidget* modal) {
            auto* dialog = qobject_cast<UICameraSettings*>(modal);
            ASSERT_TRUE(dialog);
            auto* spin = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("doubleSpinBoxFocal35mm"));
            auto* lens = dialog->findChild<QComboBox*>(QStringLiteral("comboBoxLensModel"));
            EXPECT_EQ(spin->text(), QStringLiteral("15.00mm"));
            EXPECT_EQ(lens->currentText(), QStringLiteral("Fisheye"));
            // 8.5 is exact in both float and double, so the project's float and the stored double
            // can be compared for equality below.
            spin->setValue(8.5);
            lens->setCurrentIndex(0);
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        });
        window->onStitchAsUI();
    }
    EXPECT_EQ(w().project().lens.focal, 8.5f);
    EXPECT_EQ(w().project().lens.model, 0);
    EXPECT_EQ(store.getDouble(QStringLiteral("application/stitchAs/focal"), 0.0), 8.5);
    EXPECT_EQ(store.getInt(QStringLiteral("application/stitchAs/lens"), 1), 0);
    ASSERT_TRUE(w().job()->waitFinished(20000));
    EXPECT_EQ(stitches, 1);
    EXPECT_EQ(w().job()->stitchMode(), 0);
    EXPECT_TRUE(w().job()->templatePath().isEmpty());
}

// A request made while the job runs is dropped, not delayed. It opens no dialog, stores no folder,
// shows no status text, and nothing is stitched once the job is released.
TEST_F(MainWindowStitchingTest, NoStitchRequestWhileAJobRuns)
{
    countStitches();
    const QString folderKey = QStringLiteral("application/folders/panoref");
    // A marker that differs from the folder of the file passed below, so a store made despite the
    // running job would show.
    globalSettingsManager().setValue(folderKey, QStringLiteral("/kept"));
    fillProject();
    auto hold = holdJob();
    {
        ModalWatch watch([](QWidget* modal) { modal->close(); });
        window->onStitchAsPano(QString());
        window->onStitchAsPano(fx.dir.filePath(QStringLiteral("ref.pano")));
        window->onStitchAsUI();
        window->onStitchAs(0);
        EXPECT_TRUE(watch.titles.isEmpty());
    }
    EXPECT_EQ(globalSettingsManager().getString(folderKey, QString()), QStringLiteral("/kept"));
    *hold = false;
    EXPECT_TRUE(w().job()->waitFinished(20000));
    EXPECT_EQ(stitches, 0);
    EXPECT_TRUE(w().ui().statusBar->currentMessage().isEmpty());
}

TEST_F(MainWindowStitchingTest, RenderRequestQueuesOnlyWhenAccepted)
{
    const QString item = data.path() + QStringLiteral("/User/Batch/000.vvpj");
    // Opens the render dialog, checks its buttons, lets the given answer close it and returns the
    // titles met. The slot returns only after the dialog has closed, so the checks after a call
    // see its final effect.
    auto request = [&](std::function<void(ZuiDialogSettings*)> answer) {
        ModalWatch watch([&](QWidget* modal) {
            auto* dialog = qobject_cast<ZuiDialogSettings*>(modal);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->buttonBox()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Render"));
            ASSERT_TRUE(dialog->buttonBox()->button(QDialogButtonBox::Apply));
            answer(dialog);
        });
        window->onPushButtonProcessPanorama_clicked();
        return watch.titles;
    };

    // No panorama outside one-video mode: no dialog.
    EXPECT_TRUE(request([](ZuiDialogSettings* d) { d->reject(); }).isEmpty());

    fillProject();
    // Hidden beforehand, so that its visibility tells whether the request queued something.
    w().ui().splitter->showWidget(w().batch(), false);
    EXPECT_EQ(request([](ZuiDialogSettings* d) { d->reject(); }), QStringList{QStringLiteral("Render")});
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_FALSE(w().batch()->isVisible());

    QSignalSpy considered(window.get(), &MainWindow::checkTransitionConsidered);
    // Apply leaves the dialog open, so the answer must also reject it. The apply still counts as
    // one consideration of the transitions, which is why the accepted request later brings the
    // count to 2.
    request([](ZuiDialogSettings* d) {
        d->buttonBox()->button(QDialogButtonBox::Apply)->click();
        d->reject();
    });
    EXPECT_EQ(considered.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(item)) << "Apply queues nothing";
    EXPECT_FALSE(w().batch()->isVisible());

    request([](ZuiDialogSettings* d) { d->buttonBox()->button(QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(considered.count(), 2);
    EXPECT_TRUE(QFileInfo::exists(item));
    EXPECT_TRUE(w().batch()->isVisible());
    // The queued render ends (it fails without a renderer) before the window goes; the boxes its
    // failure may raise are closed, whenever they come.
    ModalWatch closeBoxes([](QWidget* modal) { modal->close(); });
    // A batch manager without a job counts as finished too.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        PanoVideo* job = w().batch()->batchManager()->job();
        return !job || job->isIdle();
    }, 20000));
}

// The render settings at the window's first-run size show each output type's page whole, in the
// render dialog and on the settings' render tab: chosen in the output type box with the keys, the
// page is read without a scroll bar across it, none of its groups beyond the dialog's view.
TEST_F(MainWindowStitchingTest, TheRenderSettingsShowEveryOutputTypeWhole)
{
    // The check depends on the width available, so it is fixed here: at another size the page
    // could fit, or fail to fit, for other reasons.
    ASSERT_EQ(window->size(), QSize(1053, 661));
    fillProject();
    // What is wrong with the page once the type is chosen; the dialog is closed after.
    const auto choose = [](QWidget* modal, const char* type, const QString& picture) {
        // Closes the dialog on every return path; left open, it would keep the slot that opened it
        // from returning.
        const auto closeAtEnd = qScopeGuard([modal] { modal->close(); });
        if (!QTest::qWaitForWindowExposed(modal))
            return QStringLiteral("the dialog is not shown");
        // A dialog may hold several of these pages, so the visible one is looked for.
        UIRenderSettings* page = nullptr;
        for (auto* candidate : modal->findChildren<UIRenderSettings*>())
            page = candidate->isVisible() ? candidate : page;
        // A scroll area's widget is a child of its viewport, so the area itself is two parents up.
        // The cast gives null if the page sits elsewhere.
        auto* area = page ? qobject_cast<ZuiScrollArea*>(page->parentWidget()->parentWidget()) : nullptr;
        if (!area)
            return QStringLiteral("no render page shown in a scroll area");
        QComboBox* types = page->findChild<QComboBox*>(QStringLiteral("comboBoxOutputType"));
        types->setFocus();
        // findText() gives -1 for an unknown entry, which no key press can reach. The loop is
        // bounded by the number of entries and the check after it reports the failure. From index
        // 0 to 2 it presses Down twice.
        const int wanted = types->findText(QLatin1String(type));
        for (int n = 0; types->currentIndex() != wanted && n < types->count(); ++n)
            QTest::keyClick(types, wanted > types->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        if (types->currentIndex() != wanted)
            return QStringLiteral("the entry cannot be chosen");
        // The layouts follow the groups shown and hidden, one after the other.
        for (int n = 0; n < 10; ++n) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        modal->grab().save(ztest::reviewPath(picture));
        QString problem;
        if (area->horizontalScrollBar()->isVisible())
            problem += QStringLiteral("a scroll bar across the page; ");
        // The groups may be nested at different depths, so the view and each group are compared in
        // global coordinates.
        const QRect view(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
        for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
            const QRect at(group->mapToGlobal(QPoint(0, 0)), group->size());
            // Groups hidden for the chosen type don't count. Both edges come from QRect::right(),
            // which is left + width - 1, so their difference is the exact number of pixels
            // outside.
            if (group->isVisibleTo(page) && at.right() > view.right())
                problem += group->objectName() + QStringLiteral(" ends %1 pixels right of the view; ")
                                                     .arg(at.right() - view.right());
        }
        return problem;
    };
    for (const char* type : {"Frames", "Uncompressed", "H.264 MP4", "Morvane MOV"}) {
        SCOPED_TRACE(type);
        // Used in picture names, without spaces: H.264 MP4 becomes H.264-MP4.
        const QString name = QString::fromLatin1(type).replace(QLatin1Char(' '), QLatin1Char('-'));
        QString problem;
        {
            ModalWatch render([&](QWidget* modal) {
                problem = choose(modal, type, QStringLiteral("render-dialog-%1.png").arg(name));
            });
            window->onPushButtonProcessPanorama_clicked();
            EXPECT_EQ(render.titles, QStringList{QStringLiteral("Render")});
            EXPECT_TRUE(problem.isEmpty()) << "render dialog: " << problem.toStdString();
        }
        problem.clear();
        {
            ModalWatch settings([&](QWidget* modal) {
                auto* tabs = modal->findChild<QTabWidget*>();
                // The tab must be brought forward before choose() runs, because that looks for a
                // visible page.
                for (int i = 0; tabs && i < tabs->count(); ++i)
                    if (tabs->tabText(i) == QLatin1String("Render settings"))
                        tabs->setCurrentIndex(i);
                problem = choose(modal, type, QStringLiteral("render-settings-tab-%1.png").arg(name));
            });
            w().ui().actionSettings->trigger();
            EXPECT_EQ(settings.titles, QStringList{QStringLiteral("Settings")});
            EXPECT_TRUE(problem.isEmpty()) << "settings: " << problem.toStdString();
        }
    }
}

// ---- the reference panorama file ----------------------------------------------------------

class PanoramaFileTest : public MainWindowStitchingTest
{
protected:
    // The fixture's two-camera panorama written to path as another program would write it
    // (its application line names another writer), or as this program when own is set.
    void writePanorama(const QString& path, const QList<double>& yaws, bool own = false, bool legacy = false)
    {
        std::unique_ptr<PanoDef> pano(fx.panorama({"a", "b"}, yaws));
        const QString temporary = path + QStringLiteral(".tmp.pano");
        QString error;
        ASSERT_TRUE(pano->Save(temporary, legacy, &error)) << error.toStdString();
        QFile in(temporary);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        in.close();
        in.remove();
        if (!own) {
            // Makes sure there is an identity to replace; a silent miss would leave a file that
            // still counts as this program's own, and it would be skipped for the wrong reason.
            ASSERT_TRUE(bytes.contains(applicationIdentity().toLatin1()));
            bytes.replace(applicationIdentity().toLatin1(), "Other Editor 3");
        }
        // Written aside and renamed over the file, as editors save.
        QFile out(path + QStringLiteral(".new"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        // QFile::rename() doesn't overwrite an existing file, so the old one has to go first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::rename(out.fileName(), path));
    }
    QString file() const { return fx.dir.filePath(QStringLiteral("ref.pano")); }

    // Two different turns with no zero angle. They don't commute, so a product taken in the wrong
    // order gives a visibly different result.
    const ZMatrix k0 = rotationFromYawPitchRoll(0.3, 0.1, -0.2);
    const ZMatrix k1 = rotationFromYawPitchRoll(-0.5, 0.05, 0.15);
};

// Covers the three combinations that treat the kept rotations differently: no horizon track, a
// horizon track, and director's cut mode. The update slot is called directly, so the result
// doesn't depend on the watcher's timing.
TEST_F(PanoramaFileTest, RewrittenFileIsReExpressedRelativeToTheStitch)
{
    struct Case
    {
        bool directorsCut;
        bool horizonTrack;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.directorsCut);
        SCOPED_TRACE(c.horizonTrack);
        PanoVideoDef doc;
        QStringList videos{fx.video("a"), fx.video("b")};
        ASSERT_EQ(doc.setVideos(videos), 0);
        if (!c.horizonTrack)
            doc.horizonTransitions.clear();
        w().project() = doc;
        w().timeline().setDirectorsCutMode(c.directorsCut);
        const QList<double> yaws{0.7, 2.1};
        writePanorama(file(), yaws);
        // Two general rotations come first, followed by one rotation for each camera of the
        // stitch.
        w().kept() = {k0, k1, ProjectFixture::camera(0.0).rotation, ProjectFixture::camera(1.0).rotation};
        window->onPanoCreated(file());
        const int before = w().stack()->count();
        window->onPanoUpdated(file());
        ASSERT_EQ(w().stack()->count(), before + 1);

        // Director's cut mode undoes both kept rotations, the other mode only the first.
        const ZMatrix k = c.directorsCut ? k0 * k1 : k0;
        const ZMatrix r0 = ProjectFixture::camera(yaws[0]).rotation;
        const ZMatrix x = transposed(k) * r0;
        const QVector<Camera>& cameras = w().project().panoDef.cameras;
        ASSERT_EQ(cameras.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // As transposed(x) * transposed(k) reduces to transposed(r0) * k * transposed(k),
            // which is transposed(r0), camera 0 ends exactly at x. Camera 1 keeps its rotation
            // relative to camera 0, so the pair turns as a whole.
            const ZMatrix expected = ProjectFixture::camera(yaws[i]).rotation * transposed(x) * transposed(k) * x;
            EXPECT_LT(maxDifference(cameras[i].rotation, expected), 1e-9) << i;
        }
        // Only without director's cut and without a horizon track does x take the place of the
        // second kept rotation; in the other two cases k1 must survive.
        const bool replaced = !c.directorsCut && !c.horizonTrack;
        EXPECT_LT(maxDifference(w().kept()[1], replaced ? x : k1), 1e-12) << "kept rotation 1";
        w().stack()->clear();
    }
}

TEST_F(PanoramaFileTest, OwnAndHalfWrittenFilesAreSkipped)
{
    w().project() = PanoVideoDef();
    const int before = w().stack()->count();
    writePanorama(file(), {0.0, 1.0}, true);
    window->onPanoUpdated(file());
    EXPECT_EQ(w().stack()->count(), before) << "written by this program";

    writePanorama(file(), {0.0, 1.0});
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qint64 size = f.size();
    // Dropping the last 20 bytes cuts into the closing tag, like a file caught while it is still
    // being written.
    ASSERT_TRUE(f.resize(size - 20));
    f.close();
    window->onPanoUpdated(file());
    EXPECT_EQ(w().stack()->count(), before) << "no closing tag yet";

    writePanorama(file(), {0.0, 1.0});
    window->onPanoUpdated(file());
    // Only one more than at the start, so the two skipped updates pushed nothing. The same path is
    // accepted as soon as its content is complete.
    EXPECT_EQ(w().stack()->count(), before + 1) << "complete";

    writePanorama(file(), {0.0, 1.2}, false, true);
    QFile legacy(file());
    ASSERT_TRUE(legacy.open(QIODevice::ReadOnly));
    // Confirms that this layout ends with another tag than the first one, so the completeness
    // check has to accept both endings.
    ASSERT_TRUE(legacy.readAll().trimmed().endsWith("</Thumbnail>"));
    legacy.close();
    window->onPanoUpdated(file());
    EXPECT_EQ(w().stack()->count(), before + 2) << "the text layout ending with its thumbnail";
}

TEST_F(PanoramaFileTest, WatcherFollowsRenameStyleSaves)
{
    w().project() = PanoVideoDef();
    writePanorama(file(), {0.0, 1.0});
    window->onPanoCreated(file());
    window->onPanoCreated(file());
    EXPECT_EQ(w().watcher().files(), QStringList{file()}) << "one path for two stitches of one file";

    const int before = w().stack()->count();
    writePanorama(file(), {0.0, 1.3});
    // Waits for the first save to be committed before writing again; two quick saves could
    // otherwise arrive as a single change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w().stack()->count() == before + 1; }, 10000));
    writePanorama(file(), {0.0, 1.6});
    // QFileSystemWatcher stops following a path whose file was removed or renamed, so a second
    // commit shows that the path was added again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w().stack()->count() == before + 2; }, 10000))
        << "the second save after a rename still arrives";
    // No rotations are put into kept() here, so the camera must be the file's own, at yaw 1.6 from
    // the last save and not 1.3.
    EXPECT_LT(maxDifference(w().project().panoDef.cameras[1].rotation, ProjectFixture::camera(1.6).rotation), 1e-9);

    const QString other = fx.dir.filePath(QStringLiteral("other.pano"));
    writePanorama(other, {0.0, 1.0});
    window->onPanoCreated(other);
    // Following a new file lets go of the earlier one; just one path is watched.
    EXPECT_EQ(w().watcher().files(), QStringList{other});
}

TEST_F(PanoramaFileTest, ImportAppliesOnceWithoutReExpression)
{
    w().project() = PanoVideoDef();
    const QString imported = fx.dir.filePath(QStringLiteral("imported.pano"));
    writePanorama(imported, {0.4, 1.4}, true);
    w().kept() = {k0, k1};
    const int before = w().stack()->count();

    auto hold = holdJob();
    window->onDragPano(imported);
    // While the job runs the import does nothing at all: no command is pushed and the kept
    // rotations stay. The same holds for the empty path below.
    EXPECT_EQ(w().stack()->count(), before) << "busy";
    EXPECT_EQ(w().kept().size(), 2);
    *hold = false;
    ASSERT_TRUE(w().job()->waitFinished(20000));

    window->onDragPano(QString());
    EXPECT_EQ(w().kept().size(), 2);

    // Written by this program and still applied: an import checks no writer.
    window->onDragPano(imported);
    ASSERT_EQ(w().stack()->count(), before + 1);
    // The import clears what was kept, so the camera below has the file's yaw of 1.4 without any
    // correction.
    EXPECT_TRUE(w().kept().isEmpty());
    EXPECT_LT(maxDifference(w().project().panoDef.cameras[1].rotation, ProjectFixture::camera(1.4).rotation), 1e-9);
    EXPECT_TRUE(w().watcher().files().isEmpty()) << "an imported file is not watched";
}

} // namespace

// The main window's job control and File actions on a real display: busy refusals, the launch
// and progress display, the enabling rules, the result copy gates (with the worker really
// waiting), the exposure and colour edits, and save, save as, close, the save prompt and the
// recent files over a temporary folder.

#include "mainwindow/MainWindow.h"

#include "app/tests/MainWindowFixture.h"
#include "app/tests/MessageBoxWatcher.h"

#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "panels/UIColorSettings.h"
#include "panels/UIStabilizationSettings.h"
#include "panels/UIStereoSettings.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "settings/ApplicationSettings.h"

#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "records/ImageDef.h"
#include "VideoKernel.h"
#include "ZSettingsManager.h"
#include "ZuiDialogSeam.h"
#include "ZuiInitialize.h"

#include "testing/TestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUndoCommand>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

// Gives the tests direct access to the window's own widgets, lists, project and job, so that a
// test can set a state, act through a slot, signal or click, and read the outcome back. It holds
// just a reference, so it is made afresh for each look and must not outlive the window. The
// fixture below builds the window, answers message boxes from a queue and controls the job's
// worker thread. A test that starts the job has to wait for it to go idle, with events running,
// before it reads results.
struct JobsAndFilesInspector
{
    explicit JobsAndFilesInspector(MainWindow& w) : w(w) {}
    MainWindow& w;
    MainWindowForm& ui() { return w.ui; }
    CtrlTimeLine& timeline() { return w.timeline; }
    PanoVideo* job() { return w.videoJob; }
    PanoVideoDef* project() { return w.project; }
    UIHistory* history() { return w.historyPanel; }
    QUndoStack* stack() { return w.historyPanel->undoStack(); }
    // Returned by reference: a test that assigns to it changes the number of videos the enabling
    // rules see, without loading any video.
    QStringList& shownVideos() { return w.shownVideos; }
    // Also a reference. Writing a path here makes the next save go to that path without asking;
    // clearing it makes the project count as not yet saved, so that a save opens the dialog.
    QString& projectFile() { return w.projectFile; }
    bool checkForSaving() { return w.checkForSaving(); }
    void cleanRecentFile(const QString& f) { w.cleanRecentFile(f); }
    // The synchronisation page enables its two buttons.
    QWidget* sync() { return w.videoSyncPage->findChild<QPushButton*>(QStringLiteral("pushButtonAudioSync")); }
    QWidget* stereo() { return w.stereoPage; }
    QWidget* stab() { return w.stabilizationPage; }
    QWidget* color() { return w.colorPage; }
    // The button is looked up by type and object name, so renaming it in the form breaks the tests
    // at run time and not at compile time.
    QWidget* previewEdit() { return w.previewPanel->findChild<QPushButton*>(QStringLiteral("pushButtonEdit")); }
    QStringList recentFiles()
    {
        QStringList files;
        // The path is read from the action's data and not from its text. The menu's order is kept,
        // so index 0 is the newest entry.
        for (QAction* a : w.ui.actionRecentFiles->menu()->actions())
            files << a->data().toString();
        return files;
    }
};

namespace {

// A command that keeps the base class's empty undo and redo. Pushing it makes the history unclean,
// which is what the save prompt looks at, while the project's content stays as it was.
class NoEdit : public QUndoCommand
{
public:
    NoEdit() : QUndoCommand(QStringLiteral("edit")) {}
};

class JobsAndFilesTest : public MainWindowFixture
{
protected:
    // The recent files are emptied and the box handler is set before the window is constructed, so
    // that whatever the constructor reads or asks already meets the prepared state.
    void SetUp() override
    {
        // A fatal assertion in the base returns from the base's function alone; the macro makes
        // this function return as well instead of building a window on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        globalSettingsManager().setValue(QStringLiteral("application/recentFiles"), QStringList());
        zui::setMessageBoxHandler([this](const zui::MessageBoxRequest& r) {
            boxes.append(r);
            // Answers are taken first in, first out, and a box beyond the end of the list gets Ok.
            // With just Yes queued, a save prompt is answered Yes and the error box that follows
            // it is answered Ok.
            return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
        });
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Stops the worker while the window still exists, then runs the event loop once so that
    // signals the worker has queued are delivered to a living receiver.
    void TearDown() override
    {
        if (window) {
            PanoVideo* job = JobsAndFilesInspector(*window).job();
            // The abort has to come before the wait: a held action loops until it is released or
            // aborted, so after a test that failed early the wait alone would not return.
            job->abort();
            job->waitFinished();
            QCoreApplication::processEvents();
        }
        MainWindowFixture::TearDown();
        // Override cursors are a stack belonging to the application and outlast the window. One
        // left behind would make the null cursor checks of a later test fail.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        // The handlers are global and the box handler captures this fixture, so they are taken out
        // before the fixture is destroyed.
        zui::setMessageBoxHandler({});
        zui::setFileDialogHandler({});
    }

    JobsAndFilesInspector w() { return JobsAndFilesInspector(*window); }

    // Gives the project a reference panorama of one picture.
    void addPanorama()
    {
        // The picture record is made from a path, so a real JPEG is written to the test's folder
        // first.
        const QString jpg = data.filePath(QStringLiteral("frame.jpg"));
        QImage frame(64, 32, QImage::Format_RGB888);
        frame.fill(Qt::gray);
        ASSERT_TRUE(frame.save(jpg, "JPG"));
        ImageDef* record = nullptr;
        ASSERT_TRUE(ImageDef::fromPath(jpg, record, false));
        w().project()->panoDef.pictures.append(record);
    }

    // Starts the job on an action that runs until released (or aborted).
    void holdJob()
    {
        PanoVideo* job = w().job();
        // The body replaces the computation of this action, so the job goes through its normal
        // start and end while the test decides how long it is busy.
        job->setActionBody(PanoVideo::ACTION_MOTIONS, [this, job] {
            while (hold && !job->isAborted())
                QThread::yieldCurrentThread();
        });
        job->prepareMotions();
        job->start();
        // Starting does not mean running yet. The helper returns once the job has left the idle
        // state, so the calls a test makes next are sure to meet a busy job.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !job->isIdle(); }));
    }
    // Lets the held action end by itself, without an abort. The events are processed after the
    // wait so that the signals queued by the worker have reached the window on return. The flag
    // stays false, so another held run in the same test has to set it to true first.
    void releaseJob()
    {
        hold = false;
        w().job()->waitFinished();
        QCoreApplication::processEvents();
    }
    // Runs the event loop while it waits, which the copy slots need: they execute in the window's
    // thread while the worker stands at the gate. A job that is still busy after ten seconds gives
    // false.
    bool waitIdle()
    {
        PanoVideo* job = w().job();
        return QTest::qWaitFor([&] { return job->isIdle() && job->isFinished(); }, 10000);
    }

    // A snapshot of seven states, compared as a whole, so that a rule that wrongly changes a
    // neighbouring control fails too.
    struct Controls
    {
        bool sync, stereo, render, edit, timeline, stab, color;
        bool operator==(const Controls& o) const
        {
            return sync == o.sync && stereo == o.stereo && render == o.render && edit == o.edit
                   && timeline == o.timeline && stab == o.stab && color == o.color;
        }
    };
    // GoogleTest finds this friend through argument-dependent lookup, as the struct is a member of
    // this class. Without it a mismatch would be printed as raw bytes and not as named flags.
    friend void PrintTo(const Controls& c, std::ostream* os)
    {
        *os << "sync " << c.sync << " stereo " << c.stereo << " render " << c.render << " edit " << c.edit
            << " timeline " << c.timeline << " stab " << c.stab << " color " << c.color;
    }
    Controls controls()
    {
        JobsAndFilesInspector i = w();
        // The values are given by position and are all bool, so the compiler accepts two swapped
        // entries. The order here has to follow the declaration of the struct.
        return {i.sync()->isEnabled(),   i.stereo()->isEnabled(),           i.ui().actionRender->isEnabled(),
                i.previewEdit()->isEnabled(), i.timeline().enableThreadedActions(), i.stab()->isEnabled(),
                i.color()->isEnabled()};
    }

    // Written by the test's thread and read by the worker in its loop, hence atomic.
    std::atomic<bool> hold{true};
    QList<zui::MessageBoxRequest> boxes;
    QList<QMessageBox::StandardButton> answers;
};

// Keeps the local files a desktop that takes them was handed.
class FileCatcher : public QObject
{
    Q_OBJECT
public:
    // Local paths and not URLs, so they compare directly with the path the test has written.
    QStringList opened;
public slots:
    // Called by Qt through its name, as registered with the URL handler, so it has to remain a
    // slot that takes one URL.
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

// The stitch of the current states has written its panorama file and hands it to the desktop.
// With the desktop's real opener and no program on this system for the file (no opener on the
// search path, no desktop named), the window says which file was written and that nothing here
// opens it; a desktop that takes the file shows nothing.
TEST_F(JobsAndFilesTest, EditedPanoramaNoProgramOpensIsNamedInTheWindow)
{
    zui::setMessageBoxHandler({}); // the real box, as the user sees it
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pano = folder.filePath(QStringLiteral("rig0.pano"));
    {
        QFile f(pano);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("p w1024 h512 f2 v360\n");
    }
    QApplication::setActiveWindow(window.get());
    {
        const QByteArray path = qgetenv("PATH");
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        QTemporaryDir noPrograms;
        ASSERT_TRUE(noPrograms.isValid());
        // The search path is pointed at an empty folder, so a lookup of an opener program finds
        // nothing, whatever is installed on the machine that runs the test.
        qputenv("PATH", QFile::encodeName(noPrograms.path()));
        qunsetenv("XDG_CURRENT_DESKTOP");
        MessageBoxWatcher watcher;
        emit w().job()->panoCreated(pano);
        // The environment is put back right after the signal and ahead of the assertions, because
        // a fatal assertion leaves the function and would let the changed search path reach later
        // tests.
        qputenv("PATH", path);
        // An unset variable reads as an empty array, so an empty value means that there is nothing
        // to put back.
        if (!desktop.isEmpty())
            qputenv("XDG_CURRENT_DESKTOP", desktop);
        ASSERT_EQ(watcher.texts.size(), 1);
        const QString text = watcher.texts.first();
        EXPECT_TRUE(text.contains(pano)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("No program on this system opens it"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The panorama file was written"))) << text.toStdString();
    }
    FileCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    MessageBoxWatcher watcher;
    emit w().job()->panoCreated(pano);
    // The catcher is a local object, so its registration is removed before the checks and before
    // it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.opened, QStringList{pano});
    EXPECT_TRUE(watcher.texts.isEmpty());
}

// ---- job control --------------------------------------------------------------------------

TEST_F(JobsAndFilesTest, StartSlotsDoNothingWhileTheJobRuns)
{
    addPanorama();
    w().shownVideos() = QStringList({QStringLiteral("/v/a.mp4"), QStringLiteral("/v/b.mp4")});
    window->enableThreadedActions(true);
    const Controls allOn{true, true, true, true, true, true, true};
    // Two videos, a panorama and no director's cut switch everything on. This is asserted first,
    // because the loop below proves that nothing changed by comparing with this state.
    ASSERT_TRUE(controls() == allOn);
    w().project()->ensureDefaultTransitions();
    const int undoCount = w().stack()->count();

    holdJob();
    QSignalSpy split(&w().timeline(), &CtrlTimeLine::splitTransitionSignal);
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"motions", [&] { window->onComputeMotions(); }},
        {"rms", [&] { window->onComputeRMS(); }},
        {"colours", [&] { window->onComputeColors(false); }},
        {"automatic colours", [&] { window->onComputeColors(true); }},
        {"smoothing", [&] { window->onUpdateStabilizationSigma(5.0f); }},
    };
    for (const auto& [name, start] : starts) {
        start();
        // With no override cursor pushed, Qt returns null. A start that got past its busy check
        // would leave a cursor, a status text or disabled controls behind.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << name;
        EXPECT_TRUE(w().ui().statusBar->currentMessage().isEmpty()) << name;
        EXPECT_EQ(controls(), allOn) << name;
    }
    EXPECT_EQ(split.count(), 0);
    // Together with the split count this shows that the refused starts left the project alone: the
    // colour start, which can split a transition, did not do so before being refused.
    EXPECT_EQ(w().stack()->count(), undoCount);

    // Asked to enable while busy, every control goes off except the stereo page.
    window->enableThreadedActions(true);
    EXPECT_EQ(controls(), (Controls{false, true, false, false, false, false, false}));
    releaseJob();
}

TEST_F(JobsAndFilesTest, LaunchShowsProgressAndEndRestoresTheWindow)
{
    addPanorama();
    hold = true;
    PanoVideo* job = w().job();
    // The body runs on the worker's thread, so its signals reach the window through the event
    // loop. That is why the bar is waited for below, while the cursor and the status text are
    // checked at once.
    job->setActionBody(PanoVideo::ACTION_MOTIONS, [this, job] {
        emit job->startProgress(100);
        // The signal carries a step and not a position. Two steps of 5 must leave the bar at 10; a
        // bar that took the value as a position would stay at 5.
        emit job->progress(5);
        emit job->progress(5);
        emit job->progressMessage(QStringLiteral("Frame %v"));
        while (hold && !job->isAborted())
            QThread::yieldCurrentThread();
    });
    window->onComputeMotions();
    // Fatal, as the next line dereferences the cursor.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    EXPECT_EQ(w().ui().statusBar->currentMessage(), QStringLiteral("Calculating motions"));
    EXPECT_FALSE(w().stab()->isEnabled());

    QProgressBar* bar = w().ui().progressBar;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 10; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->format() == QStringLiteral("Frame %v"); }));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(w().ui().pushButtonAbort->isVisible());
    EXPECT_TRUE(window->grab().save(ztest::reviewPath(QStringLiteral("main-window-job-progress.png"))));

    // Abort ends the action; its closing end of progress pops the one cursor pushed.
    QTest::mouseClick(w().ui().pushButtonAbort, Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    // An idle job is not enough: the bar is hidden by a signal that still has to pass through the
    // event loop, so the hiding is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w().ui().pushButtonAbort->isVisible());
    EXPECT_TRUE(w().ui().statusBar->currentMessage().isEmpty());
    EXPECT_TRUE(bar->format().isEmpty());
    EXPECT_TRUE(w().stab()->isEnabled());

    // A new start resets the bar.
    window->startProgress(50);
    EXPECT_EQ(bar->value(), 0);
    // Stricter than the emptiness check after the abort: an empty but non-null string would fail
    // here.
    EXPECT_TRUE(bar->format().isNull());
    window->progress(5);
    window->progress(5);
    EXPECT_EQ(bar->value(), 10);
}

TEST_F(JobsAndFilesTest, EnablingRulesFollowVideosPanoramaAndDirectorsCut)
{
    struct Case
    {
        int videos;
        bool pano;
        bool directorsCut;
        Controls expected;
    };
    // The flags are sync, stereo, render, edit, timeline, stabilisation and colour. One video
    // alone enables nothing and a second one adds sync and stereo. A panorama brings the last
    // five, even with a single video, and the director's cut takes stabilisation and colour away
    // again.
    const Case cases[] = {
        {1, false, false, {false, false, false, false, false, false, false}},
        {2, false, false, {true, true, false, false, false, false, false}},
        {1, true, false, {false, false, true, true, true, true, true}},
        {2, true, true, {true, true, true, true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.videos << " videos, pano " << c.pano << ", dc " << c.directorsCut);
        // The pictures are emptied for each case, since the first two cases need a project without
        // a panorama whatever ran before.
        w().project()->panoDef.pictures.clear();
        if (c.pano)
            addPanorama();
        w().shownVideos().clear();
        for (int i = 0; i < c.videos; ++i)
            w().shownVideos() << QStringLiteral("/v/%1.mp4").arg(i);
        w().timeline().setDirectorsCutMode(c.directorsCut);
        window->enableThreadedActions(true);
        EXPECT_EQ(controls(), c.expected);
        // Disabling leaves the stereo page as it is.
        window->enableThreadedActions(false);
        // The expected stereo value is the case's own: on after two videos, off after one.
        EXPECT_EQ(controls(), (Controls{false, c.expected.stereo, false, false, false, false, false}));
    }

    // The last case left the director's cut on, so switching it off is a real change and is
    // announced once. The controls had just been disabled, so an enabled stabilisation page shows
    // that the mode change applies the rules again by itself.
    QSignalSpy mode(window.get(), &MainWindow::directorsCutModeChanged);
    w().timeline().setDirectorsCutMode(false);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_FALSE(mode.first().first().toBool());
    EXPECT_TRUE(w().stab()->isEnabled());
}

// A worker really waiting on the copy gate: the smoothing action's hand-over request is routed to
// the copy slot under test, which must open the gate (also when recording the result throws).
TEST_F(JobsAndFilesTest, EveryCopySlotReleasesTheWaitingWorker)
{
    PanoVideo* job = w().job();
    // The window's own slot is taken off the signal so that the slot under test is the one that
    // answers the worker. Left connected, it would open the gate itself and hide a slot that fails
    // to.
    QObject::disconnect(job, SIGNAL(needMotionSmoothingCopy()), window.get(), SLOT(motionSmoothingCopy()));
    // The throw comes from the command's first redo, inside its construction, before the stack
    // takes it.
    bool injectThrow = false;
    // The flag is cleared before the throw, so arming it once gives one exception, even if several
    // of the connected signals fire during the same copy.
    auto thrower = [&] {
        if (injectThrow) {
            injectThrow = false;
            throw std::runtime_error("injected");
        }
    };
    UIHistoryCommands::Connector& hub = UIHistoryCommands::Connector::instance();
    // Context object for the connections to the hub, which lives on after the test. It is declared
    // after the flag that the lambda refers to, so it is destroyed first and takes the connections
    // with it.
    QObject guard;
    QObject::connect(&hub, &UIHistoryCommands::Connector::motionComputedChanged, &guard, thrower);
    QObject::connect(&hub, &UIHistoryCommands::Connector::rmsComputedChanged, &guard, thrower);
    QObject::connect(&hub, &UIHistoryCommands::Connector::onPanoDefUpdated, &guard, thrower);
    struct Slot
    {
        const char* name;
        void (MainWindow::*slot)();
        float sigma;
        const char* undoText;
    };
    // The smoothing slot records a command just for a changed sigma, so it runs with 10 against
    // the project's 30. The other slots record their result even though the sigma stays at 30.
    const Slot copySlots[] = {
        {"motions", &MainWindow::motionCopy, 30.0f, "Compute stabilization"},
        {"rms", &MainWindow::rmsCurveCopy, 30.0f, "Compute RMS curve"},
        {"colours", &MainWindow::colorCopy, 30.0f, "Compute color harmonization"},
        {"smoothing", &MainWindow::motionSmoothingCopy, 10.0f, "Set stabilization level"},
    };
    for (bool throwing : {false, true}) {
        for (const Slot& s : copySlots) {
            SCOPED_TRACE(testing::Message() << s.name << (throwing ? " throwing" : ""));
            bool threw = false;
            int calls = 0;
            // The window is the context object, so the lambda runs in the window's thread while
            // the worker waits, as the real slot does.
            QMetaObject::Connection c = QObject::connect(job, &PanoVideo::needMotionSmoothingCopy, window.get(), [&] {
                ++calls;
                injectThrow = throwing;
                // The exception is caught inside the lambda, because it must not travel through
                // Qt's signal delivery and event loop.
                try {
                    (window.get()->*s.slot)();
                } catch (const std::runtime_error&) {
                    threw = true;
                }
                injectThrow = false;
            });
            const int before = w().stack()->count();
            w().project()->sigma = 30.0;
            job->prepareMotionSmoothing(s.sigma);
            job->start();
            // This is the actual check of the gate: if the slot leaves it closed, the worker
            // cannot finish and the wait runs out after ten seconds.
            EXPECT_TRUE(waitIdle());
            // The lambda refers to variables of this pass of the loop, so it is disconnected
            // before they go away and before the next slot is tried.
            QObject::disconnect(c);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(threw, throwing);
            if (!throwing) {
                ASSERT_EQ(w().stack()->count(), before + 1);
                EXPECT_EQ(w().stack()->text(w().stack()->count() - 1), QString::fromLatin1(s.undoText));
            }
        }
    }
}

TEST_F(JobsAndFilesTest, SmoothingCopyRecordsOnlyAChangedSigma)
{
    PanoVideo* job = w().job();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double projectSigma;
        float jobSigma;
        bool recorded;
    };
    // The values go from 30 to 30, from 30 to 12, and from NaN to NaN. The last pair counts as a
    // change because NaN compares unequal to itself.
    for (const Case& c : {Case{30.0, 30.0f, false}, Case{30.0, 12.0f, true}, Case{nan, float(nan), true}}) {
        SCOPED_TRACE(testing::Message() << c.projectSigma << " -> " << c.jobSigma);
        w().stack()->clear(); // consecutive smoothing copies merge
        w().project()->sigma = c.projectSigma;
        job->prepareMotionSmoothing(c.jobSigma);
        // The job's copy carries a motion the project does not have.
        job->document()->deltaRotation_robust.insert(7, ZQuaternion(0.0, 1.0, 0.0, 0.0));
        const int before = w().stack()->count();
        QSignalSpy curves(&w().timeline(), &CtrlTimeLine::motionComputedChanged);
        job->start();
        ASSERT_TRUE(waitIdle());
        QCoreApplication::processEvents();
        EXPECT_EQ(w().stack()->count(), before + (c.recorded ? 1 : 0));
        EXPECT_TRUE(w().project()->deltaRotation_robust.contains(7));
        // Without a command there is no redo to announce the new motions, so the slot itself has
        // to tell the time line.
        if (!c.recorded)
            EXPECT_GE(curves.count(), 1);
        // Removed so that the next case cannot find key 7 left over from this one.
        w().project()->deltaRotation_robust.clear();
    }
}

TEST_F(JobsAndFilesTest, ExposureAndColourEditsSplitUnderCutBeforeEdit)
{
    application.editPanoCutMode = true;
    PanoVideoDef* doc = w().project();
    doc->ensureDefaultTransitions();
    // The base state at 0, then one colour transition over the position.
    auto reset = [&] {
        // Goes back to the base state plus one transition from 1000 to 10000, with the position at
        // 5000 inside it. An earlier split would otherwise leave more states than the next check
        // counts on.
        while (doc->getColorTransitions().size() > 1)
            doc->getColorTransitions().removeLast();
        PanoVideoDef::Transition over;
        over.start = 1000;
        over.end = 10000;
        doc->addTransition(PanoVideoDef::PARAMETER_COLORS, over);
        doc->setPosition(5000);
    };
    QSignalSpy split(&w().timeline(), &CtrlTimeLine::splitTransitionSignal);

    // Director's cut: nothing recorded, nothing split.
    reset();
    w().timeline().setDirectorsCutMode(true);
    const int before = w().stack()->count();
    // The same call is made in both modes, so the difference in the results comes from the
    // director's cut alone.
    window->onExposureScalerChanged(1.5f);
    EXPECT_EQ(w().stack()->count(), before);
    EXPECT_EQ(split.count(), 0);

    w().timeline().setDirectorsCutMode(false);
    window->onExposureScalerChanged(1.5f);
    EXPECT_EQ(split.count(), 1);
    // Just growth is checked here; the number of commands that the split and the edit take
    // together is left open.
    EXPECT_GT(w().stack()->count(), before);

    // Colours: one split for a state at the position, none for automatic transitions.
    w().job()->setActionBody(PanoVideo::ACTION_COLOR_HARMONIZATION, [] {});
    for (bool automatic : {true, false}) {
        reset();
        split.clear();
        window->onComputeColors(automatic);
        // The automatic run makes its own transitions, so it must not split the state at the
        // position; the plain run splits it once.
        EXPECT_EQ(split.count(), automatic ? 0 : 1) << automatic;
        EXPECT_EQ(w().ui().statusBar->currentMessage(), QStringLiteral("Calculating color harmonization"));
        // The job has to be idle before the next pass, as a start during a running job is refused
        // and would show neither split nor status text.
        ASSERT_TRUE(waitIdle());
        QCoreApplication::processEvents();
    }
}

TEST_F(JobsAndFilesTest, CompletionAndErrorSlots)
{
    window->setDirty();
    EXPECT_TRUE(w().project()->modified);

    QSignalSpy reload(window.get(), &MainWindow::reloadTimeLine);
    window->onColorComputed(false);
    EXPECT_EQ(reload.count(), 0);
    window->onColorComputed(true);
    EXPECT_EQ(reload.count(), 1);

    window->onErrorMessage(QStringLiteral("it broke"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error message"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("it broke"));
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(boxes[0].parent, window.get());
}

// ---- project files ------------------------------------------------------------------------

TEST_F(JobsAndFilesTest, SaveAsAppendsTheSuffixUnlessPresent)
{
    // "trip" gets the suffix. "trip.vvpj.bak" gets it too, since the suffix has to be at the end
    // and not just somewhere in the name. "TRIP.VVPJ" stays as it is, so the comparison ignores
    // case.
    const std::pair<const char*, const char*> names[] = {
        {"trip", "trip.vvpj"},
        {"trip.vvpj.bak", "trip.vvpj.bak.vvpj"},
        {"TRIP.VVPJ", "TRIP.VVPJ"},
    };
    for (const auto& [chosen, saved] : names) {
        zui::FileDialogRequest asked;
        zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
            asked = r;
            return data.filePath(QString::fromLatin1(chosen));
        });
        // A new edit before each save makes the history unclean, so that the clean state found
        // afterwards is the work of this save.
        UIHistoryCommands::push(new NoEdit);
        window->on_actionSaveProjectAs_triggered();
        EXPECT_EQ(asked.kind, zui::FileDialogKind::SaveFile);
        EXPECT_EQ(asked.caption, QStringLiteral("Save project file"));
        EXPECT_EQ(asked.filter, QStringLiteral("Project file (*.vvpj)"));
        EXPECT_EQ(w().projectFile(), data.filePath(QString::fromLatin1(saved)));
        EXPECT_TRUE(QFileInfo(data.filePath(QString::fromLatin1(saved))).isFile()) << saved;
        EXPECT_TRUE(w().history()->isClean());
        EXPECT_FALSE(window->windowTitle().endsWith(QLatin1Char('*')));
        EXPECT_EQ(w().recentFiles().value(0), w().projectFile());
    }
    EXPECT_EQ(globalSettingsManager().getString(QStringLiteral("application/folders/project"), QString()),
              QFileInfo(data.path()).absoluteFilePath());
    // Save as starts at the current project file.
    zui::FileDialogRequest asked;
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        asked = r;
        // An empty path is how the handler reports a cancelled dialog. The project file stays as
        // it was, and the test looks at the place where the dialog was told to start.
        return QString();
    });
    window->on_actionSaveProjectAs_triggered();
    EXPECT_EQ(asked.directory, data.filePath(QStringLiteral("TRIP.VVPJ")));
}

TEST_F(JobsAndFilesTest, NeverSavedProjectWithCancelledDialogSavesNothing)
{
    UIHistoryCommands::push(new NoEdit);
    const QString title = window->windowTitle();
    int asked = 0;
    QString start;
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        ++asked;
        start = r.directory;
        return QString();
    });
    window->on_actionSaveProject_triggered();
    EXPECT_EQ(asked, 1);
    // A project without a file offers this name as the starting point of the dialog.
    EXPECT_EQ(start, QStringLiteral("Untitled"));
    EXPECT_TRUE(w().projectFile().isEmpty());
    EXPECT_EQ(window->windowTitle(), title);
    // The test writes no file of its own into this folder, so any entry would come from the
    // cancelled save.
    EXPECT_TRUE(QDir(data.path()).entryList(QDir::Files).isEmpty());
    window->on_actionSaveProject_triggered();
    EXPECT_EQ(asked, 2) << "the next save asks again";
}

TEST_F(JobsAndFilesTest, FailingSaveShowsTheMessageAndKeepsTheProjectDirty)
{
    QFile blocker(data.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of the target is a plain file, so the system refuses to create anything below it.
    // Unlike a folder without write permission, this also fails for a privileged user.
    const QString target = data.filePath(QStringLiteral("plain.txt/trip.vvpj"));
    w().projectFile() = target;
    UIHistoryCommands::push(new NoEdit);
    window->updateTitle();
    window->on_actionSaveProject_triggered();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text, target + QStringLiteral(" cannot be saved. \nYou might not have right permissions on it"));
    EXPECT_EQ(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(window->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_FALSE(w().history()->isClean());
    // A path enters the recent files after a successful save, not on the attempt.
    EXPECT_TRUE(w().recentFiles().isEmpty());

    // Yes in the save prompt with a failing save keeps the project.
    boxes.clear();
    answers = {QMessageBox::Yes};
    EXPECT_FALSE(window->on_actionCloseProject_triggered());
    // First the prompt, answered Yes, then the error box of the failed save, answered with the
    // default Ok. The close then reports false and the project stays open.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Do you want to save changes?"));
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(boxes[0].defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(w().projectFile(), target);
    EXPECT_FALSE(w().history()->isClean());

    // Yes with a cancelled save as keeps it too.
    w().projectFile().clear();
    zui::setFileDialogHandler([](const zui::FileDialogRequest&) { return QString(); });
    answers = {QMessageBox::Yes};
    // With no path set, Yes leads to the save as dialog. Cancelling that dialog counts as not
    // saved, so the caller is told not to go on.
    EXPECT_FALSE(w().checkForSaving());
    EXPECT_FALSE(w().history()->isClean());
}

TEST_F(JobsAndFilesTest, CloseAbortsTheJobBeforeThePromptAndCancelKeepsTheProject)
{
    w().projectFile() = data.filePath(QStringLiteral("kept.vvpj"));
    UIHistoryCommands::push(new NoEdit);
    // The job is not released in this test, so it can be idle after the close just because the
    // close aborted it.
    holdJob();
    answers = {QMessageBox::Cancel};
    EXPECT_FALSE(window->on_actionCloseProject_triggered());
    EXPECT_TRUE(w().job()->isIdle()) << "the job was aborted and waited for";
    EXPECT_TRUE(w().job()->isFinished());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(w().projectFile(), data.filePath(QStringLiteral("kept.vvpj")));
    EXPECT_EQ(w().stack()->count(), 1);

    // No: the project is reset.
    answers = {QMessageBox::No};
    // A new project goes through the same prompt as a close; No discards the edit and empties the
    // path and the stack.
    EXPECT_TRUE(window->on_actionNewProject_triggered());
    EXPECT_TRUE(w().projectFile().isEmpty());
    EXPECT_EQ(w().stack()->count(), 0);
    EXPECT_TRUE(w().history()->isClean());
    // A clean project closes without a prompt.
    boxes.clear();
    EXPECT_TRUE(window->on_actionCloseProject_triggered());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(JobsAndFilesTest, RecentFilesNewestFirstWithoutDuplicatesAtMostTen)
{
    QMenu* menu = w().ui().actionRecentFiles->menu();
    // Twelve paths, 0 to 11, go into a list of ten: 11 comes first, 2 last, and 0 and 1 have
    // fallen out.
    for (int i = 0; i < 12; ++i)
        w().cleanRecentFile(QStringLiteral("/p/%1.vvpj").arg(i));
    QStringList expected;
    for (int i = 11; i >= 2; --i)
        expected << QStringLiteral("/p/%1.vvpj").arg(i);
    EXPECT_EQ(w().recentFiles(), expected);
    EXPECT_TRUE(w().ui().actionRecentFiles->isVisible());

    // A path that is already listed moves to the front and is not added a second time, so the
    // other nine keep their order.
    w().cleanRecentFile(QStringLiteral("/p/5.vvpj"));
    expected.removeAll(QStringLiteral("/p/5.vvpj"));
    expected.prepend(QStringLiteral("/p/5.vvpj"));
    EXPECT_EQ(w().recentFiles(), expected);
    // Case matters: another entry.
    w().cleanRecentFile(QStringLiteral("/P/5.vvpj"));
    EXPECT_EQ(w().recentFiles().mid(0, 2), QStringList({QStringLiteral("/P/5.vvpj"), QStringLiteral("/p/5.vvpj")}));
    // The list was full, so the new entry pushed out the oldest one, /p/2.vvpj, and the count
    // stays at ten.
    EXPECT_EQ(menu->actions().size(), 10);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("/P/5.vvpj"));

    // An entry whose project cannot be loaded is dropped.
    answers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    QAction* missing = menu->actions().at(3);
    // The path is copied before the trigger, because dropping the entry changes the menu the
    // action belongs to. Index 3 is /p/10.vvpj here, after the two 5 entries and 11.
    const QString path = missing->data().toString();
    missing->trigger();
    EXPECT_FALSE(w().recentFiles().contains(path));
    EXPECT_EQ(w().recentFiles().size(), 9);
}

TEST_F(JobsAndFilesTest, CancelledImportDialogsChangeNothing)
{
    UIHistoryCommands::push(new NoEdit);
    w().projectFile() = QStringLiteral("/p/kept.vvpj");
    QList<zui::FileDialogRequest> asked;
    zui::setFileDialogHandler([&](const zui::FileDialogRequest& r) {
        asked << r;
        return QString();
    });
    // Dialogs for one file and for several files have separate handlers. Both write to the same
    // list, so the order of the three requests can be checked.
    zui::setFilesDialogHandler([&](const zui::FileDialogRequest& r) {
        asked << r;
        return QStringList();
    });
    window->on_actionOpenVideos_triggered();
    window->on_actionOpenPanoramas_triggered();
    window->on_actionOpenProject_triggered();
    // The handler refers to the local list, so it is taken out before the list goes out of scope.
    zui::setFilesDialogHandler({});
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Open video files"));
    EXPECT_EQ(asked[0].filter, QStringLiteral("Video files (*.mp4  *.mov *.avi);;Zevra files (*.zvi);;All files(*.*)"));
    EXPECT_EQ(asked[1].caption, QStringLiteral("Open panorama files"));
    EXPECT_EQ(asked[1].filter, QStringLiteral("Panorama files (*.pano)"));
    EXPECT_EQ(asked[2].caption, QStringLiteral("Open project file"));
    EXPECT_EQ(asked[2].filter, QStringLiteral("Project file (*.vvpj)"));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(w().projectFile(), QStringLiteral("/p/kept.vvpj"));
    EXPECT_EQ(w().stack()->count(), 1);
}

} // namespace

#include "JobsAndFilesTest.moc"

// The main window's timeline read-outs, range fitting, play and pause routing, seeking switches
// and synchronisation slots, on a window whose input players are recording stand-ins.

#include "testing/TestSupport.h"
#include "mainwindow/MainWindow.h"

#include "app/tests/MainWindowFixture.h"

#include "history/UIHistoryCommands.h"
#include "panels/UIInputVideos.h"
#include "panels/UIVideoSync.h"
#include "preview/UIPreview.h"
#include "app/tests/gl/QuickItems.h"
#include "settings/ApplicationSettings.h"

#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "players/LibVlcSettings.h"
#include "players/ZuiWidgetVideoPlayerVlc.h"
#include "VideoKernel.h"
#include "VideoKernelSettings.h"
#include "ZSettingsManager.h"
#include "ZuiInitialize.h"

#include "ZVideo/tests/FfmpegClips.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Gives the tests the window's own members by reference, so a test can both read them and change
// them in place. It holds no state but the reference to the window, so an inspector must not be
// used once that window has been reset or replaced by another build().
struct PlaybackInspector
{
    explicit PlaybackInspector(MainWindow& w) : w(w) {}
    MainWindow& w;
    MainWindowForm& ui() { return w.ui; }
    CtrlTimeLine& timeline() { return w.timeline; }
    VideoStitcherPreview& stitcher() { return w.stitcherPreview; }
    PanoVideo* job() { return w.videoJob; }
    PanoVideoDef* project() { return w.project; }
    UIVideoSync* sync() { return w.videoSyncPage; }
    UIInputVideos* inputs() { return w.inputVideosPanel; }
    // A reference to the window's map, since tests insert their own players here. It is a QMap, so
    // walking it goes by file name and not by the order of insertion; several expected call logs
    // depend on that.
    QMap<QString, VideoPlayerEntry>& players() { return w.players; }
    QStringList& shownVideos() { return w.shownVideos; }
    // A reference to the pointer itself, so that a test can choose which player paces the timeline
    // by assigning to it.
    QWidget*& firstPlayer() { return w.firstPlayer; }
    UIPreview* preview() { return w.previewPanel; }
    QQuickView* timelineView() { return w.timelineView; }
    // Goes through the check box, so the window reacts as it does to a user. setChecked() emits
    // toggled only when the state really changes; asking for the state the box already has does
    // nothing.
    void setSourcesSeeking(bool on)
    {
        w.inputVideosPanel->findChild<QCheckBox*>(QStringLiteral("checkBoxSourcesSeeking"))->setChecked(on);
    }
};

namespace {

// A player that writes every call into a shared log as "<name>:<call>".
class FakePlayer : public ZuiWidgetVideoPlayerInterface
{
    Q_OBJECT
public:
    FakePlayer(QString name, QStringList* log) : name(std::move(name)), log(log) {}
    void setVideo(const QString&, bool) override {}
    // A bool is written as a number, so the entries read "playable 1" and "playable 0". A test
    // that filters for plain play calls therefore has to anchor its pattern at the end, as
    // ":play$" does.
    void setPlayable(bool playable) override { note(QStringLiteral("playable %1").arg(playable)); }
    void play() override { note(QStringLiteral("play")); }
    void pause() override { note(QStringLiteral("pause")); }
    void seek(qint64 ms) override { note(QStringLiteral("seek %1").arg(ms)); }
    void setSeekOffset(qint64 ms) override
    {
        offset = ms;
        note(QStringLiteral("offset %1").arg(ms));
    }
    void setMuted(bool) override {}
    // receivers() is protected in QObject, so it is made reachable here. It takes the string form
    // of a signal, as SIGNAL(endOfPlay()) gives it, and counts connections, so a signal connected
    // twice shows as 2.
    int listeners(const char* signal) const { return receivers(signal); }

    QString name;
    QStringList* log;
    // Starts at a value that no test sets, so a player that was never given an offset cannot be
    // mistaken for one that was given 0.
    qint64 offset = -999;

signals:
    // Emitted by hand in the tests to stand for the end of a clip.
    void endOfPlay();

private:
    void note(const QString& call) { log->append(name + QLatin1Char(':') + call); }
};

// A libvlc player whose own playback is recorded instead of started.
class RecordingVlcPlayer : public ZuiWidgetVideoPlayerVlc
{
public:
    // The full screen switch stays that of the real player; play and pause are replaced, so no
    // media is needed to see which player a key press reaches.
    explicit RecordingVlcPlayer(QStringList* log) : log(log) {}
    void play() override { log->append(QStringLiteral("vlc:play")); }
    void pause() override { log->append(QStringLiteral("vlc:pause")); }
    QStringList* log;
};

// What the page's table shows: each row's video name with its start time.
QMap<QString, int> shownOffsets(UIVideoSync* page)
{
    // Keyed by the name as the table shows it, which the tests expect without its extension:
    // "a.mp4" is found under "a". Without a table the map stays empty, and the caller's comparison
    // fails instead of the helper crashing.
    QMap<QString, int> shown;
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    for (int row = 0; table && row < table->rowCount(); ++row)
        shown.insert(table->item(row, 0)->text(), qobject_cast<QSpinBox*>(table->cellWidget(row, 1))->value());
    return shown;
}

class MainWindowPlaybackTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // A fatal assertion returns from just the function it stands in. The wrapper passes a
        // failure of the base SetUp on, so that this one stops too and does not go on with half a
        // fixture.
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // The setting is written before a window is built, so that the tests start with times and
        // not frame numbers, whatever an earlier test that switched the mode left behind.
        globalSettingsManager().setValue(QStringLiteral("application/timelineFpsMode"), false);
        publishCache(false);
    }
    static void publishCache(bool on)
    {
        // Copies the whole current settings and changes one field, so that publishing does not
        // reset the others. The method returns void because ASSERT_TRUE can be used in no other
        // kind of function.
        VideoKernelSettings k = *VideoKernelSettings::current();
        k.enableCachePreview = on;
        ASSERT_TRUE(VideoKernelSettings::publish(k));
    }
    PlaybackInspector build()
    {
        // The new window is constructed before the assignment destroys the one before it. Tests
        // that change settings between two windows therefore call window.reset() first, so that
        // the old window is gone before the new settings are published.
        window = std::make_unique<MainWindow>();
        PlaybackInspector w(*window);
        w.project()->getVideoSet().fps = 25.0;
        // The two values have to agree: 1000 ms / 25 frames = 40 ms for a frame. The frame numbers
        // expected in the tests rest on this pair.
        w.project()->getVideoSet().frameDuration = 40.0;
        // 100000 ms are 2500 frames, longer than any clip length used with the fake players, so a
        // duration taken from the players can be told from this starting value.
        w.timeline().setDuration(100000);
        return w;
    }
    // Fake players for the files, in that order as shown videos, each with its length.
    std::vector<FakePlayer*> addPlayers(PlaybackInspector& w, const std::vector<std::pair<QString, qint64>>& files)
    {
        std::vector<FakePlayer*> made;
        for (const auto& [file, length] : files) {
            auto* player = new FakePlayer(file, &log);
            // The window owns the player and deletes it, so the returned pointers hold until the
            // window is reset or rebuilt.
            player->setParent(window.get());
            // The last two fields are the clip's length in milliseconds and its delay, which
            // starts at 0.
            w.players().insert(file, VideoPlayerEntry{player, length, 0});
            w.shownVideos() << file;
            made.push_back(player);
        }
        // The first file of the list becomes the pacing player, even where another one comes first
        // in the map's key order.
        if (!made.empty())
            w.firstPlayer() = made.front();
        return made;
    }

    // One log for the players of a test, so that the order of calls across different players can
    // be compared as well as the calls themselves. Tests clear it after their preparation, which
    // logs calls too.
    QStringList log;
};

} // namespace

TEST_F(MainWindowPlaybackTest, ReadOutsShowFramesAndTimes)
{
    PlaybackInspector w = build();
    window->onCtrlTimeLine_durationChanged(100000);
    EXPECT_EQ(w.ui().spinBoxCurrentFrame->maximum(), 2500);
    EXPECT_EQ(w.ui().timeEdit->maximumTime(), QTime(0, 1, 40));
    // The values pin down the conversion near a frame's edge. 39 / 40 = 0.975 has to give frame 1,
    // so cutting off the fraction would fail; 61234 / 40 = 1530.85 has to give 1530, so rounding
    // to the nearest frame would fail as well.
    const std::pair<int, int> frames[] = {{0, 0}, {39, 1}, {999, 25}, {61234, 1530}};
    for (const auto& [pos, frame] : frames) {
        window->onCtrlTimeLine_positionChanged(pos);
        EXPECT_EQ(w.ui().spinBoxCurrentFrame->value(), frame) << pos;
        EXPECT_EQ(QTime(0, 0).msecsTo(w.ui().timeEdit->time()), pos);
    }

    // The time edit writes the position back without echoing into itself.
    w.ui().timeEdit->setTime(QTime(0, 0, 7, 250));
    // Created after setTime(), whose own timeChanged would be counted otherwise. From here on a
    // signal could come only from the slot writing into the edit again.
    QSignalSpy echoed(w.ui().timeEdit, &QTimeEdit::timeChanged);
    window->on_timeEdit_editingFinished();
    EXPECT_EQ(w.timeline().position(), 7250);
    // 7250 / 40 = 181.25, so the position lies within frame 181.
    EXPECT_EQ(w.ui().spinBoxCurrentFrame->value(), 181);
    EXPECT_EQ(echoed.count(), 0);
}

TEST_F(MainWindowPlaybackTest, FrameModeSwitchesLabelsAndEditors)
{
    PlaybackInspector w = build();
    // The end is moved first, so that the range already reaches past 1000 when the begin is set.
    w.timeline().setRenderEnd(62000);
    w.timeline().setRenderBegin(1000);
    EXPECT_EQ(w.ui().labelIn->text(), QStringLiteral("00:00:01"));
    EXPECT_EQ(w.ui().labelOut->text(), QStringLiteral("00:01:02"));

    window->on_actionFrameMode_triggered();
    EXPECT_TRUE(w.timeline().fpsMode());
    // At 40 ms a frame, 1000 ms is frame 25 and 62000 ms is frame 1550. The labels have to change
    // with the mode alone, as neither end of the range moves here.
    EXPECT_EQ(w.ui().labelIn->text(), QStringLiteral("25"));
    EXPECT_EQ(w.ui().labelOut->text(), QStringLiteral("1550"));
    // isVisibleTo() tells whether the editor would be seen if the window were shown, so the check
    // does not depend on the window being on screen.
    EXPECT_TRUE(w.ui().spinBoxCurrentFrame->isVisibleTo(window.get()));
    EXPECT_FALSE(w.ui().timeEdit->isVisibleTo(window.get()));
    w.timeline().setRenderBegin(2000);
    EXPECT_EQ(w.ui().labelIn->text(), QStringLiteral("50"));

    window->on_actionFrameMode_triggered();
    EXPECT_FALSE(w.timeline().fpsMode());
    // The begin was moved to 2000 in frame mode; going back to times has to show that new value
    // and not the text from before the switch.
    EXPECT_EQ(w.ui().labelIn->text(), QStringLiteral("00:00:02"));
    EXPECT_FALSE(w.ui().spinBoxCurrentFrame->isVisibleTo(window.get()));
    EXPECT_TRUE(w.ui().timeEdit->isVisibleTo(window.get()));
}

TEST_F(MainWindowPlaybackTest, SetInAndOutPauseFirstAndTakeTheTimeEdit)
{
    PlaybackInspector w = build();
    w.timeline().setRenderEnd(90000);
    // The time is put into the edit without calling its editing slot, and the timeline itself is
    // not moved to 3000. A range begin of 3000 therefore shows that the slot reads the edit.
    w.ui().timeEdit->setTime(QTime(0, 0, 3));
    w.timeline().setPlaying(true);
    window->on_actionSetIn_triggered();
    EXPECT_FALSE(w.timeline().playing());
    EXPECT_EQ(w.timeline().renderBegin(), 3000);
    w.ui().timeEdit->setTime(QTime(0, 0, 9, 500));
    window->on_actionSetOut_triggered();
    EXPECT_EQ(w.timeline().renderEnd(), 9500);
}

// Moves the range in whichever order keeps its begin before its end at every step, and checks that
// order through the change signals and not just through the final values.
TEST_F(MainWindowPlaybackTest, FittingNeverInvertsTheRange)
{
    struct Case {
        const char* name;
        int renderBegin, renderEnd, selectionBegin, selectionEnd;
        QStringList writes;
    };
    // For a selection after the range, writing begin 5000 first would put it past the old end
    // 2000, so the end goes first. For one before it, writing end 2000 first would put it under
    // the old begin 5000, so the begin goes first. Overlapping ranges could take either order; the
    // end first is what is expected.
    const Case cases[] = {
        {"selection after", 1000, 2000, 5000, 6000, {"end 6000", "begin 5000"}},
        {"selection before", 5000, 6000, 1000, 2000, {"begin 1000", "end 2000"}},
        {"overlapping", 1000, 4000, 3000, 8000, {"end 8000", "begin 3000"}},
    };
    for (const Case& c : cases) {
        PlaybackInspector w = build();
        CtrlTimeLine& t = w.timeline();
        t.setRenderEnd(c.renderEnd);
        t.setRenderBegin(c.renderBegin);
        t.setSelectionBegin(c.selectionBegin);
        t.setSelectionEnd(c.selectionEnd);
        QStringList writes;
        // Connected after the starting values are set, so that the list holds just the writes of
        // the fitting itself.
        QObject::connect(&t, &CtrlTimeLine::renderBeginChanged, [&](int v) { writes << QStringLiteral("begin %1").arg(v); });
        QObject::connect(&t, &CtrlTimeLine::renderEndChanged, [&](int v) { writes << QStringLiteral("end %1").arg(v); });
        window->fit_render_to_selection();
        EXPECT_EQ(writes, c.writes) << c.name;
        EXPECT_EQ(t.renderBegin(), c.selectionBegin) << c.name;
        EXPECT_EQ(t.renderEnd(), c.selectionEnd) << c.name;

        // Takes the selection away from the range again, so that the opposite fitting has
        // something to do and its result cannot be left over from the first one.
        t.setSelectionBegin(0);
        t.setSelectionEnd(100);
        window->fit_selection_to_render();
        EXPECT_EQ(t.selectionBegin(), c.selectionBegin) << c.name;
        EXPECT_EQ(t.selectionEnd(), c.selectionEnd) << c.name;
    }
}

TEST_F(MainWindowPlaybackTest, PlayWithNothingToPlayFallsBackAtOnce)
{
    for (bool cached : {false, true}) {
        // The old window goes before the setting changes, so that it neither sees the new value
        // nor lives beside the window built under it.
        window.reset();
        publishCache(cached);
        PlaybackInspector w = build();
        addPlayers(w, {{"a.mp4", 60000}});
        // With the sources switched off, the one player there may not carry the play, and the
        // start has to be taken back.
        w.setSourcesSeeking(false);
        log.clear();
        QSignalSpy playing(&w.timeline(), &CtrlTimeLine::playingChanged);
        QSignalSpy cachedPlay(window.get(), &MainWindow::setPlayingCachedPreview);
        window->on_actionPlayPause_triggered();
        EXPECT_FALSE(w.timeline().playing()) << cached;
        // Started, then set back from inside the start.
        ASSERT_EQ(playing.count(), 2);
        // Just the difference of the two values is checked, not their order. The fall back happens
        // inside the first signal's delivery, and the spy was connected after the window was
        // built, so it may record the inner change to false before the outer change to true.
        EXPECT_NE(playing.at(0).at(0).toBool(), playing.at(1).at(0).toBool());
        EXPECT_FALSE(log.contains("a.mp4:play"));
        EXPECT_TRUE(log.contains("a.mp4:pause"));
        // With the cached preview the window announces the start and its withdrawal, hence two
        // signals; without it there is nothing to announce.
        EXPECT_EQ(cachedPlay.count(), cached ? 2 : 0);
        EXPECT_EQ(w.stitcher().currentMode(), VideoStitcherPreview::RefreshFrame);
    }
}

TEST_F(MainWindowPlaybackTest, TheFirstPlayerPacesTheTimelineOnlyWhilePlaying)
{
    PlaybackInspector w = build();
    // The files are given out of alphabetical order on purpose: "b.mp4" paces the timeline as the
    // first shown, while calls to the players still run from "a.mp4" to "b.mp4".
    auto made = addPlayers(w, {{"b.mp4", 60000}, {"a.mp4", 60000}});
    FakePlayer* first = made.front();
    w.setSourcesSeeking(true);
    // Several cycles show that the connections made on play are undone on pause. If one were left
    // behind, the count of listeners would be 2 in the second cycle.
    for (int cycle = 0; cycle < 3; ++cycle) {
        log.clear();
        window->on_actionPlayPause_triggered();
        ASSERT_TRUE(w.timeline().playing()) << cycle;
        EXPECT_EQ(first->listeners(SIGNAL(positionChanged(qint64))), 1) << cycle;
        EXPECT_EQ(first->listeners(SIGNAL(endOfPlay())), 1) << cycle;
        // Every player plays, in key order.
        EXPECT_EQ(log.filter(QRegularExpression(":play$")), QStringList({"a.mp4:play", "b.mp4:play"})) << cycle;
        // The cycle number is added so that the position differs from the last one and a stale
        // value cannot pass.
        emit first->positionChanged(1200 + cycle);
        EXPECT_EQ(w.timeline().position(), 1200 + cycle);

        log.clear();
        window->on_actionPlayPause_triggered();
        EXPECT_FALSE(w.timeline().playing());
        EXPECT_EQ(first->listeners(SIGNAL(positionChanged(qint64))), 0) << cycle;
        EXPECT_EQ(first->listeners(SIGNAL(endOfPlay())), 0) << cycle;
        EXPECT_EQ(log.filter(":pause"), QStringList({"a.mp4:pause", "b.mp4:pause"})) << cycle;
    }

    // The end of the first video pauses the timeline.
    window->on_actionPlayPause_triggered();
    ASSERT_TRUE(w.timeline().playing());
    // Emitted by the player, not through the play action: the window has to stop the timeline and
    // drop its connection from within the delivery of this very signal.
    emit first->endOfPlay();
    EXPECT_FALSE(w.timeline().playing());
    EXPECT_EQ(first->listeners(SIGNAL(endOfPlay())), 0);
}

TEST_F(MainWindowPlaybackTest, SpaceWithAFullScreenPlayerTogglesOnlyThatPlayer)
{
    PlaybackInspector w = build();
    addPlayers(w, {{"a.mp4", 60000}});
    w.setSourcesSeeking(true);
    auto* vlcPlayer = new RecordingVlcPlayer(&log);
    vlcPlayer->setParent(window.get());
    w.players().insert(QStringLiteral("b.mp4"), VideoPlayerEntry{vlcPlayer, 60000, 0});
    // The slot toggles: this call enters full screen, and the same call further down leaves it.
    vlcPlayer->on_toolButtonFullscreen_clicked();
    ASSERT_TRUE(vlcPlayer->isFullscreen());
    log.clear();
    w.ui().actionPlayPause->trigger();
    // The whole log is compared, so any call to "a.mp4", even a pause, would fail the test.
    EXPECT_EQ(log, QStringList({"vlc:play"}));
    EXPECT_FALSE(w.timeline().playing());

    vlcPlayer->on_toolButtonFullscreen_clicked();
    log.clear();
    w.ui().actionPlayPause->trigger();
    EXPECT_TRUE(w.timeline().playing());
    EXPECT_TRUE(log.contains("a.mp4:play"));
    EXPECT_TRUE(log.contains("vlc:play"));
}

TEST_F(MainWindowPlaybackTest, SeekingSwitchesConnectAndDisconnect)
{
    PlaybackInspector w = build();
    auto made = addPlayers(w, {{"a.mp4", 60000}, {"b.mp4", 60000}});
    w.timeline().setPosition(500);
    // Switched on twice in a row by calling the slot directly; the check box would swallow the
    // second request, as its state does not change.
    for (int round = 0; round < 2; ++round) {
        window->onCheckBoxSourcesSeeking_toggled(true);
    }
    log.clear();
    w.timeline().setPosition(800);
    // One seek per player: the switch never doubles the connection.
    EXPECT_EQ(log.filter(":seek"), QStringList({"a.mp4:seek 800", "b.mp4:seek 800"}));
    window->onCheckBoxSourcesSeeking_toggled(false);
    log.clear();
    w.timeline().setPosition(900);
    EXPECT_TRUE(log.filter(":seek").isEmpty());
    // With the sources off, starting to play must leave the players alone altogether, so not even
    // their playable state may be set.
    w.timeline().setPlaying(true);
    EXPECT_TRUE(log.filter(":playable").isEmpty());

    // The preview follows the timeline only while its switch is on.
    window->onCheckBoxPreviewSeeking_toggled(false);
    w.timeline().setPosition(1000);
    EXPECT_NE(w.stitcher().requestedTime(), 1000);
    window->onCheckBoxPreviewSeeking_toggled(true);
    // Switching on catches up at once: the position was set to 1000 while the switch was off and
    // has not moved since.
    EXPECT_EQ(w.stitcher().requestedTime(), 1000);
    w.timeline().setPosition(1100);
    EXPECT_EQ(w.stitcher().requestedTime(), 1100);
    (void)made;
}

TEST_F(MainWindowPlaybackTest, ComputedOffsetsAreShownAgainstTheVideosInOrder)
{
    PlaybackInspector w = build();
    // The order c, a, b differs from the key order, so values handed out by name and not by place
    // would end up on the wrong videos.
    addPlayers(w, {{"c.mp4", 60000}, {"a.mp4", 60000}, {"b.mp4", 60000}});
    // A computed result is a proposal shown on the page. The project's delays must stay as they
    // are until the offsets are applied.
    const QMap<QString, int> before = w.project()->getVideoDelays();
    auto* message = w.sync()->findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(message, nullptr);

    window->onDtComputed(QVariantList{0, 120, -40}, true);
    EXPECT_EQ(shownOffsets(w.sync()), (QMap<QString, int>{{"c", 0}, {"a", 120}, {"b", -40}}));
    EXPECT_EQ(message->text(), QStringLiteral("Accurate synchronization found."));
    EXPECT_EQ(w.project()->getVideoDelays(), before);

    // An unreliable result, and one entry short: the videos without a value get none.
    window->onDtComputed(QVariantList{7, 8}, false);
    EXPECT_EQ(shownOffsets(w.sync()), (QMap<QString, int>{{"c", 7}, {"a", 8}}));
    EXPECT_EQ(message->text(), QStringLiteral("Warning: synchronization does not seem reliable.\n"
                                              "You can select another point on the timeline to re-compute the synchronization."));
    window->onPushButtonAdjustSync_clicked();
    EXPECT_TRUE(message->text().isEmpty());
    EXPECT_FALSE(message->isVisibleTo(w.sync()));
}

TEST_F(MainWindowPlaybackTest, SyncStartsOnlyOnAnIdleJob)
{
    PlaybackInspector w = build();
    PanoVideo* job = w.job();
    // Atomic because the job runs its body on another thread while the test changes the flag. The
    // same holds for the counter of runs below.
    std::atomic<bool> hold{true};
    job->setActionBody(PanoVideo::ACTION_MOTIONS, [&] {
        while (hold)
            QThread::yieldCurrentThread();
    });
    job->prepareMotions();
    job->start();
    // start() may return before the job has left its idle state, so the test waits for that;
    // clicking earlier could meet an idle job and prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !job->isIdle(); }));
    std::atomic<int> syncRuns{0};
    job->setActionBody(PanoVideo::ACTION_AUDIO_SYNC, [&] { ++syncRuns; });
    job->setActionBody(PanoVideo::ACTION_VISUAL_SYNC, [&] { ++syncRuns; });
    window->onSoundSync_clicked();
    window->onVisualSync_clicked();
    // Neither the busy cursor nor a message may appear, so a refused click leaves no trace in the
    // window.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w.ui().statusBar->currentMessage().isEmpty());
    // The body spins until this is cleared, so it has to come before waitFinished(), which would
    // wait forever otherwise. Checking the counter after the job has finished also shows that the
    // refused clicks were not put off until later.
    hold = false;
    job->waitFinished();
    EXPECT_EQ(syncRuns, 0);

    const std::pair<void (MainWindow::*)(), QString> starts[] = {
        {&MainWindow::onSoundSync_clicked, "Calculating sound based synchronization"},
        {&MainWindow::onVisualSync_clicked, "Calculating motion based synchronization"},
    };
    int expectedRuns = 0;
    for (const auto& [slot, status] : starts) {
        (window.get()->*slot)();
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        EXPECT_EQ(w.ui().statusBar->currentMessage(), status);
        job->waitFinished();
        EXPECT_EQ(syncRuns, ++expectedRuns) << status.toStdString();
        // The override cursor belongs to the whole application and stays until it is taken back.
        // Left in place, it would satisfy the next round's check before that round's slot had set
        // anything.
        QApplication::restoreOverrideCursor();
    }
}

// Follows one validation through the shared log: offsets to the players first, then the reload of
// the timeline, then the seeks, and the new duration last.
TEST_F(MainWindowPlaybackTest, ValidationAppliesOffsetsInOrder)
{
    PlaybackInspector w = build();
    auto made = addPlayers(w, {{"a.mp4", 60000}, {"b.mp4", 58000}, {"c.mp4", 59000}});
    w.timeline().setPosition(300);
    QObject::connect(window.get(), &MainWindow::reloadTimeLine, [&] { log << QStringLiteral("reload"); });
    QObject::connect(&w.timeline(), &CtrlTimeLine::durationChanged,
                     [&](int d) { log << QStringLiteral("duration %1").arg(d); });
    log.clear();
    // "b.mp4" is left out on purpose: its player must be given 0 and not keep what it had, while
    // the table still lists just the two videos named here.
    const QMap<QString, int> offsets{{"a.mp4", 100}, {"c.mp4", 2000}};
    window->onSoundSyncValidation(offsets);
    // The duration comes from the clip that runs out first after its delay: 60000 - 100 = 59900,
    // 58000 - 0 = 58000 and 59000 - 2000 = 57000. The smallest less one millisecond, the last
    // position inside the clip, is 56999. The seeks go to 300, where the timeline stood before.
    EXPECT_EQ(log, QStringList({"a.mp4:offset 100", "b.mp4:offset 0", "c.mp4:offset 2000", "reload", "a.mp4:seek 300",
                                "b.mp4:seek 300", "c.mp4:seek 300", "duration 56999"}));
    EXPECT_EQ(w.players().value("b.mp4").delay, 0);
    EXPECT_EQ(w.players().value("c.mp4").delay, 2000);
    EXPECT_EQ(shownOffsets(w.sync()), (QMap<QString, int>{{"a", 100}, {"c", 2000}}));
    EXPECT_EQ(w.stitcher().videoOffsets(), offsets);
    EXPECT_EQ(w.stitcher().currentMode(), VideoStitcherPreview::RefreshFrame);
    (void)made;
}

TEST_F(MainWindowPlaybackTest, UndoAndRedoOfAppliedOffsetsBringTheValidation)
{
    PlaybackInspector w = build();
    auto made = addPlayers(w, {{"a.mp4", 60000}, {"b.mp4", 60000}});
    const QMap<QString, int> applied{{"a.mp4", 0}, {"b.mp4", 500}};
    // Nothing here pushes the command, yet its effects are checked right away and the stack undoes
    // it below: building it is enough to put it on the stack, which then owns it.
    new UIHistoryCommands::UndoSetVideosDelays(w.project(), applied);
    EXPECT_EQ(made[1]->offset, 500);
    EXPECT_EQ(shownOffsets(w.sync()), (QMap<QString, int>{{"a", 0}, {"b", 500}}));
    // 60000 - 500 - 1 = 59499. Undoing brings the delay back to 0 and so the duration to 60000 - 0
    // - 1 = 59999.
    EXPECT_EQ(w.timeline().duration(), 59499);

    UIHistoryCommands::undoStack()->undo();
    EXPECT_EQ(made[1]->offset, 0);
    EXPECT_EQ(w.players().value("b.mp4").delay, 0);
    EXPECT_EQ(w.timeline().duration(), 59999);
    UIHistoryCommands::undoStack()->redo();
    EXPECT_EQ(made[1]->offset, 500);
    EXPECT_EQ(w.stitcher().videoOffsets(), applied);
}

TEST_F(MainWindowPlaybackTest, DurationFromTheShortestUsablePlayer)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<QString, qint64, qint64>> players;
        int duration;
    };
    // A clip counts when its length less its delay is above 0, and the duration is the smallest
    // such rest less 1: 58000 - 500 - 1 = 57499, and 1001 - 1000 - 1 = 0. A rest of 0 (1000 -
    // 1000) or below (500 - 800) is skipped; when no clip is left, the timeline keeps the 100000
    // it was built with.
    const Case cases[] = {
        {"offset shortens the second", {{"a.mp4", 60000, 0}, {"b.mp4", 58000, 500}}, 57499},
        {"the first is shorter", {{"a.mp4", 3000, 0}, {"b.mp4", 58000, 500}}, 2999},
        {"unusable ones are skipped", {{"a.mp4", 1000, 1000}, {"b.mp4", 5000, 100}}, 4899},
        {"one millisecond left", {{"a.mp4", 1001, 1000}}, 0},
        {"none usable", {{"a.mp4", 1000, 1000}, {"b.mp4", 500, 800}}, 100000},
        {"no player", {}, 100000},
    };
    for (const Case& c : cases) {
        PlaybackInspector w = build();
        w.timeline().setPosition(250);
        log.clear();
        for (const auto& [file, length, delay] : c.players) {
            auto* player = new FakePlayer(file, &log);
            player->setParent(window.get());
            w.players().insert(file, VideoPlayerEntry{player, length, delay});
        }
        window->onPlayerTotal();
        EXPECT_EQ(w.timeline().duration(), c.duration) << c.name;
        // One seek for each player, those too short to count for the duration included.
        EXPECT_EQ(log.filter(":seek").size(), int(c.players.size())) << c.name;
    }
}

TEST_F(MainWindowPlaybackTest, PreviewRejectAndApplyOfThePageOffsets)
{
    for (bool cached : {false, true}) {
        window.reset();
        publishCache(cached);
        PlaybackInspector w = build();
        addPlayers(w, {{"a.mp4", 60000}, {"b.mp4", 60000}});
        // Kept from before any preview, as rejecting has to bring the stitcher back to exactly
        // these delays.
        const QMap<QString, int> stored = w.project()->getVideoDelays();
        QSignalSpy cachedPlay(window.get(), &MainWindow::setPlayingCachedPreview);
        // The smallest offset is taken from both: 10 - (-30) = 40 and -30 - (-30) = 0. The
        // stitcher must be given these shifted values and not the ones set here.
        w.sync()->setOffsets({{"a.mp4", 10}, {"b.mp4", -30}});
        // The page gives its offsets with the earliest video at 0.
        const QMap<QString, int> page{{"a.mp4", 40}, {"b.mp4", 0}};

        // The flag chooses how the preview runs: false refreshes a single frame, true plays a
        // burst. The cached preview is told to play just in the setup that has it switched on.
        emit w.sync()->needPreview(false);
        EXPECT_EQ(w.stitcher().videoOffsets(), page);
        EXPECT_EQ(w.stitcher().currentMode(), VideoStitcherPreview::RefreshFrame);
        ASSERT_EQ(cachedPlay.count(), cached ? 1 : 0);
        if (cached)
            EXPECT_TRUE(cachedPlay.at(0).at(0).toBool());

        emit w.sync()->needPreview(true);
        EXPECT_EQ(w.stitcher().currentMode(), VideoStitcherPreview::RefreshBurst);

        // Accepting changes nothing here: the page commits its own command.
        const int commands = UIHistoryCommands::undoStack()->count();
        emit w.sync()->accepted();
        EXPECT_EQ(UIHistoryCommands::undoStack()->count(), commands);
        EXPECT_EQ(w.stitcher().videoOffsets(), page);
        EXPECT_EQ(w.project()->getVideoDelays(), stored);

        emit w.sync()->rejected();
        EXPECT_EQ(w.stitcher().videoOffsets(), stored);
        EXPECT_EQ(w.stitcher().currentMode(), VideoStitcherPreview::RefreshFrame);
    }
}

TEST_F(MainWindowPlaybackTest, PlayingRealClipsFollowsTheFirstClipToItsEnd)
{
    QTemporaryDir clips;
    ASSERT_TRUE(clips.isValid());
    // Two clips of 2 seconds at 25 frames a second, 50 frames each, made on the spot so that their
    // length is known.
    const QStringList files{clips.filePath("a.mp4"), clips.filePath("b.mp4")};
    for (const QString& file : files)
        ASSERT_TRUE(zclips::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=160x80:r=25:d=2", "-c:v", "libx264", "-pix_fmt",
                                       "yuv420p", file}));
    PlaybackInspector w = build();
    // Far longer than the 2000 ms of the clips, so a stop near 2000 can come only from the first
    // clip's end and not from the timeline running out.
    w.timeline().setDuration(10000);
    // Owned by the test and not by the window, unlike the recording players of the other tests.
    std::vector<std::unique_ptr<ZuiWidgetVideoPlayerVlc>> players;
    for (const QString& file : files) {
        players.push_back(std::make_unique<ZuiWidgetVideoPlayerVlc>());
        ZuiWidgetVideoPlayerVlc* player = players.back().get();
        player->resize(300, 300);
        player->setVideo(file, false);
        player->setMuted(true);
        player->setSeekOffset(0);
        player->show();
        w.players().insert(file, VideoPlayerEntry{player, 2000, 0});
        w.shownVideos() << file;
    }
    w.firstPlayer() = players.front().get();
    w.setSourcesSeeking(true);
    window->onCheckBoxSourcesSeeking_toggled(true);

    QList<int> ticks;
    QObject::connect(&w.timeline(), &CtrlTimeLine::positionChanged, [&](int p) { ticks << p; });
    w.ui().actionPlayPause->trigger();
    ASSERT_TRUE(w.timeline().playing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.timeline().position() >= 500; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.timeline().playing(); }, 20000));
    // The timeline moved forward with the clip and stopped near its end, not at its own.
    ASSERT_GE(ticks.size(), 2);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    // A wide band around 2000, since a real player reports its position in steps and the last
    // report may come well before the end.
    EXPECT_GE(w.timeline().position(), 1000);
    EXPECT_LE(w.timeline().position(), 2100);
    for (auto& player : players)
        EXPECT_FALSE(player->isPlaying());
    players.clear();
}

namespace {

// The mean difference of two pictures of one size, in grey levels over every channel of every
// pixel; -1 when their sizes differ or one is missing.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return -1.0;
    // In this format a pixel is one 32 bit QRgb, which is what allows the rows to be read through
    // QRgb pointers below. Reading pictures of another format that way would give wrong colours or
    // run past the row.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                   + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    // The result lies between 0 and 255: pictures differing by 30 in one channel of every pixel
    // give 30 / 3 = 10. A picture that is not null has at least one pixel, so the divisor is not
    // 0.
    return sum / (3.0 * x.width() * x.height());
}

// The main window on a copy of the rig sample (stitched, so that the preview shows the
// panorama), as a user starts it: the default layout, at the top left of the screen. Every
// picture the preview stitcher hands to the preview view is kept.
class MainWindowPreviewPlayTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // Done before the window is constructed, so that a layout saved by an earlier run cannot
        // move or hide the buttons and the ruler that the test clicks.
        forgetWindowLayout();
        VideoKernelSettings k = *VideoKernelSettings::current();
        k.enableCachePreview = false;
        ASSERT_TRUE(VideoKernelSettings::publish(k));
        const QString samples = QStringLiteral(ZEVRA_SAMPLES_DIR "/video/rig");
        const QString folder = data.filePath(QStringLiteral("rig"));
        // The project is opened from a temporary folder, so nothing written beside it reaches the
        // samples. QFile::copy() does not overwrite, so a file already there would fail the
        // assertion.
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& f : QDir(samples).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(samples + QLatin1Char('/') + f, folder + QLatin1Char('/') + f));
        window = std::make_unique<MainWindow>();
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        PlaybackInspector w(*window);
        // Connected before the project is loaded, so that the first picture is not missed. The
        // window is the context object, so the connection ends with it.
        QObject::connect(&w.stitcher(), &VideoStitcherPreview::previewDone, window.get(),
                         [this](const QImage& image) {
                             shown = image;
                             ++pictures;
                         });
        ASSERT_TRUE(window->loadProject(folder + QStringLiteral("/rig.vvpj")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pictures > 0; }, 600000));
        // The first picture may not be the last one that loading brings. Settling with an empty
        // action waits for the rest, so that the test starts from a still preview.
        ASSERT_TRUE(settle([] {}));
        ASSERT_FALSE(shown.isNull());
        ASSERT_TRUE(w.ui().toolButtonPlayPause_->isVisible());
    }

    // Does what a user does, then waits until the preview has no run going nor starting; true
    // when it settled within the limit.
    bool settle(const std::function<void()>& action)
    {
        PlaybackInspector w(*window);
        action();
        // qWaitFor() tests its condition at once, before it handles any events. Without the
        // processEvents() call inside, a run that the action has merely queued would not have
        // begun, and the preview would pass as settled too early.
        return QTest::qWaitFor([&] {
            QCoreApplication::processEvents();
            return !w.stitcher().runGoing() && !w.stitcher().isRunning() && !w.timeline().playing();
        }, 600000);
    }

    // Plays from the position to the end of the clips with the play button; false when the play
    // did not end by itself.
    bool playToTheEnd()
    {
        PlaybackInspector w(*window);
        // Created before the click, so that an end reported very soon is still caught.
        QSignalSpy ended(&w.stitcher(), &VideoStitcherPreview::endOfPlay);
        const int before = pictures;
        QTest::mouseClick(w.ui().toolButtonPlayPause_, Qt::LeftButton);
        // A start that falls back at once leaves the timeline stopped right after the click;
        // returning here saves the long wait for an end that would not come.
        if (!w.timeline().playing())
            return false;
        if (!QTest::qWaitFor([&] { return !ended.isEmpty(); }, 600000))
            return false;
        // An end alone is not enough: at least one new picture must have arrived since the click,
        // or the play showed nothing.
        return settle([] {}) && pictures > before;
    }

    // A click on the timeline's ruler at the fraction of its visible width.
    void clickRuler(double fraction)
    {
        PlaybackInspector w(*window);
        QQuickView* view = w.timelineView();
        // Looked up by its object name in the QML scene, so renaming the item there breaks this
        // helper.
        QQuickItem* ruler = findItem(view->rootObject(), QStringLiteral("headerArea"));
        ASSERT_TRUE(ruler);
        ASSERT_TRUE(ruler->isVisible());
        // The ruler's own coordinates are turned into those of the scene, which are the ones the
        // view takes for a mouse click; half the height keeps the click clear of the ruler's
        // edges.
        const QPoint at = ruler->mapToScene(QPointF(ruler->width() * fraction, ruler->height() / 2)).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    }

    // Milliseconds since midnight as the time edit shows them, so that the tests can compare what
    // the user reads with the timeline's own position.
    int positionShown()
    {
        return QTime(0, 0).msecsTo(PlaybackInspector(*window).ui().timeEdit->time());
    }

    // Replaced by every picture the stitcher hands over. A copy taken from it keeps its own
    // picture, so the tests can hold on to earlier ones.
    QImage shown;
    int pictures = 0;
};

} // namespace

// After a play has reached the end of the clips, every later seek shows its own time again:
// "to start", "to end" then "to start", and a click on the ruler each show the picture the
// preview showed at that time before the play, not the end's picture; "to end" from the start
// shows the end again.
TEST_F(MainWindowPreviewPlayTest, SeeksAfterThePlayReachedTheEndShowTheirTime)
{
    PlaybackInspector w(*window);
    QToolButton* toStart = w.ui().toolButtonGoIn_;
    QToolButton* toEnd = w.ui().toolButtonGoOut_;
    const double rulerAt = 0.3;

    // What each seek shows while no play has ended yet.
    ASSERT_TRUE(settle([&] { QTest::mouseClick(toStart, Qt::LeftButton); }));
    ASSERT_EQ(w.timeline().position(), 0);
    const QImage atStart = shown;
    ASSERT_TRUE(settle([&] { clickRuler(rulerAt); }));
    // Read back and not computed, because the time under the click depends on the width and the
    // zoom of the ruler. The bounds below just make sure that it lies clear of the start.
    const int rulerTime = w.timeline().position();
    ASSERT_GT(rulerTime, 200);
    ASSERT_LT(rulerTime, 2000);
    const QImage atRuler = shown;
    ASSERT_GT(meanDifference(atStart, atRuler), 1.0) << "two times too alike to tell apart";

    // Builds a step that clicks when it is run, not now, so that the table can list several clicks
    // and each can be settled in turn.
    const auto click = [](QToolButton* button) { return [button] { QTest::mouseClick(button, Qt::LeftButton); }; };
    struct Case
    {
        const char* name;
        std::vector<std::function<void()>> steps;
        int time;
        // The picture shown before the play at that time; none for the end.
        const QImage* expected;
    };
    const Case cases[] = {
        {"to start", {click(toStart)}, 0, &atStart},
        {"to end, then to start", {click(toEnd), click(toStart)}, 0, &atStart},
        {"a click on the ruler", {[&] { clickRuler(rulerAt); }}, rulerTime, &atRuler},
        {"to start, then to end", {click(toStart), click(toEnd)}, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From a dozen frames before the end, so that the play is short.
        ASSERT_TRUE(settle([&] { w.timeline().setPosition(w.timeline().duration() - 400); }));
        ASSERT_TRUE(playToTheEnd());
        // Taken before the steps run, as the first of them already replaces the picture.
        const QImage atTheEnd = shown;
        EXPECT_GT(positionShown(), w.timeline().duration() - 100);
        ASSERT_GT(meanDifference(atTheEnd, atStart), 1.0) << "the end looks like the start";
        ASSERT_GT(meanDifference(atTheEnd, atRuler), 1.0) << "the end looks like the time on the ruler";

        // Each step settles before the next, so in "to end, then to start" the end has been shown
        // before the start is asked for; two clicks in a row could merge into one seek.
        for (const auto& step : c.steps)
            ASSERT_TRUE(settle(step));
        // Without an expected picture the sought time is the timeline's duration; the -1 in that
        // row of the table is not used.
        const int time = c.expected ? c.time : w.timeline().duration();
        EXPECT_EQ(w.timeline().position(), time);
        EXPECT_EQ(positionShown(), time);
        // meanDifference() gives -1 for pictures of different sizes, which would pass the "less
        // than" checks below. The end's picture has already been measured above 1 against both
        // earlier pictures, so it shares their size, and this check extends that to the picture
        // shown now.
        ASSERT_EQ(shown.size(), atTheEnd.size());
        if (c.expected) {
            EXPECT_GT(meanDifference(shown, atTheEnd), 1.0) << "the preview still shows the end";
            EXPECT_LT(meanDifference(shown, *c.expected), 0.5) << "the preview does not show the time sought";
        } else {
            // The clips' last pictures, which the play ended on but for the frame or so that
            // the shorter clips lack.
            EXPECT_LT(meanDifference(shown, atTheEnd), 0.5 * meanDifference(shown, atStart))
                << "the preview does not show the end";
        }
    }
}

#include "MainWindowPlaybackTest.moc"

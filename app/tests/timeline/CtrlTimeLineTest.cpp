// The timeline controller on a real video project: position, duration and range writes, frame
// stepping, snapping, icons, the re-announcement of a loaded project, the edits as undo
// commands and the stitch of the current states on the job runner.

#include "timeline/CtrlTimeLine.h"
#include "timeline/QMLMotionVisualizer.h"

#include "history/UIHistory.h"
#include "history/UIHistoryCommands.h"
#include "jobs/PanoVideo.h"
#include "project/PanoVideoDef.h"
#include "shell/AppResources.h"

#include <QDir>
#include <QGuiApplication>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using P = CtrlTimeLine::Parameter;

// Sets only the two times, in milliseconds; the other fields keep their defaults.
PanoVideoDef::Transition timing(qint64 start, qint64 end)
{
    PanoVideoDef::Transition t;
    t.start = start;
    t.end = end;
    return t;
}

// One document, controller and history per test. Members are destroyed in reverse order, so the
// controller goes before the document it points to.
class TimeLine : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // EditPano inherits this, so it runs once for each of the two suites. The search path lets
        // names such as UI:proj_panini.png resolve to the built-in resources.
        appInitResources();
        QDir::addSearchPath(QStringLiteral("UI"), QStringLiteral(":/UI"));
    }
    void SetUp() override
    {
        // Gives each track used here its initial entry at index 0, which is why the transitions
        // the tests append start at index 1.
        doc.ensureDefaultTransitions();
        doc.videoSet.fps = 25.0;
        // Kept consistent with the rate by hand: 1000 ms / 25 fps = 40 ms. The frame stepping test
        // counts on it.
        doc.videoSet.frameDuration = 40.0;
        doc.setRenderEnd(1000);
        doc.setSelectionEnd(1000);
        ctl.setDocument(&doc);
        ctl.setDuration(1000);
        // The edits reach the document as commands pushed on this stack; without it they would not
        // be applied.
        UIHistoryCommands::initialize(history.undoStack(), nullptr, &ctl);
    }
    void TearDown() override
    {
        // The connector is a single instance that outlives the test: its connections to this
        // controller are cut, and the stack pointer cleared, before the members they refer to are
        // destroyed.
        QObject::disconnect(&UIHistoryCommands::Connector::instance(), nullptr, &ctl, nullptr);
        UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
    }

    PanoVideoDef doc;
    CtrlTimeLine ctl;
    UIHistory history;
};

// The valid range is 0 to the duration of 1000, both included: -5 becomes 0 and 5000 becomes 1000.
// Both signals must carry the clamped value, not the written one.
TEST_F(TimeLine, PositionIsClampedStoredInTheDocumentAndAnnounced)
{
    QSignalSpy changed(&ctl, &CtrlTimeLine::positionChanged);
    QSignalSpy seek(&ctl, &CtrlTimeLine::seek);

    struct Case { qlonglong written; int stored; };
    for (const Case c : {Case{-5, 0}, Case{500, 500}, Case{5000, 1000}}) {
        // 300 differs from all three stored results, so each write is a real change and has to be
        // announced exactly once.
        doc.setPosition(300);
        changed.clear();
        seek.clear();
        ctl.setPosition(c.written);
        EXPECT_EQ(doc.getPosition(), c.stored) << c.written;
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.at(0).at(0).toInt(), c.stored) << "the clamped value is announced";
        ASSERT_EQ(seek.size(), 1);
        EXPECT_EQ(seek.at(0).at(0).toInt(), c.stored);
    }

    changed.clear();
    seek.clear();
    // The last case left the position at 1000, so this write through the property changes nothing
    // and must stay silent.
    ctl.setProperty("position", 1000);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(seek.isEmpty());
}

// setTick clamps as setPosition does (4000 becomes 1000) and announces the position, but leaves
// out seek. Playback can so report its progress without being sent back to a position.
TEST_F(TimeLine, TickMovesTheCursorWithoutSeekingThePlayers)
{
    QSignalSpy changed(&ctl, &CtrlTimeLine::positionChanged);
    QSignalSpy seek(&ctl, &CtrlTimeLine::seek);
    ctl.setTick(4000);
    EXPECT_EQ(doc.getPosition(), 1000);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1000);
    EXPECT_TRUE(seek.isEmpty());
}

// The begin must stay strictly below the end. A write that breaks this is dropped whole: no value
// is stored, none is adjusted and no signal is emitted.
TEST_F(TimeLine, RenderRangeWritesKeepTheirOrder)
{
    doc.setRenderBegin(100);
    doc.setRenderEnd(800);
    QSignalSpy begin(&ctl, &CtrlTimeLine::renderBeginChanged);
    QSignalSpy end(&ctl, &CtrlTimeLine::renderEndChanged);

    ctl.setRenderBegin(800);  // equal to the end
    ctl.setRenderBegin(900);  // above it
    ctl.setRenderEnd(100);    // equal to the begin
    ctl.setRenderEnd(50);
    EXPECT_EQ(doc.getRenderBegin(), 100);
    EXPECT_EQ(doc.getRenderEnd(), 800);
    EXPECT_TRUE(begin.isEmpty());
    EXPECT_TRUE(end.isEmpty());

    // Only the order of the two is checked: -20 is below the end of 800 and 5000 is above the
    // begin of -20, so both are stored although they lie outside the duration.
    ctl.setRenderBegin(-20);  // no clamping here
    ctl.setRenderEnd(5000);
    EXPECT_EQ(doc.getRenderBegin(), -20);
    EXPECT_EQ(doc.getRenderEnd(), 5000);
    EXPECT_EQ(begin.size(), 1);
    EXPECT_EQ(end.size(), 1);
}

TEST_F(TimeLine, ShrinkingTheDurationMovesTheEnds)
{
    doc.setRenderBegin(100);
    doc.setRenderEnd(900);
    // A selection end of 0 lies below the new duration, yet setDuration moves it to 600 as well.
    doc.setSelectionEnd(0);
    QSignalSpy duration(&ctl, &CtrlTimeLine::durationChanged);
    ctl.setDuration(600);
    EXPECT_EQ(ctl.duration(), 600);
    EXPECT_EQ(doc.getRenderEnd(), 600);
    EXPECT_EQ(doc.getSelectionEnd(), 600);
    EXPECT_EQ(duration.size(), 1);

    // An end that would fall on the begin stays.
    ctl.setDuration(100);
    // The render begin is 100, so an end of 100 would leave an empty range and 600 is kept, beyond
    // the duration. The selection end has no such conflict and follows to 100.
    EXPECT_EQ(doc.getRenderEnd(), 600);
    EXPECT_EQ(doc.getSelectionEnd(), 100);
}

// The steps are not symmetric: forward adds the 40 ms frame plus 1, back takes off 40. From 0 the
// position goes to 41, then to 1, and the next step back would give -39, which is clamped to 0.
TEST_F(TimeLine, FrameSteppingStopsPlayingAndClampsAtZero)
{
    ctl.playPreview();
    ASSERT_TRUE(ctl.playing());
    ctl.nextFrame();
    EXPECT_FALSE(ctl.playing());
    EXPECT_EQ(doc.getPosition(), 41);
    ctl.previousFrame();
    EXPECT_EQ(doc.getPosition(), 1);
    ctl.previousFrame();
    EXPECT_EQ(doc.getPosition(), 0);
}

// The second playPreview finds the controller already playing and emits nothing. goOut ends the
// playing, with playable again announced first, and moves to 1000, which is both the render end
// and the duration here.
TEST_F(TimeLine, PlayingAnnouncesPlayableFirst)
{
    QStringList order;
    QObject::connect(&ctl, &CtrlTimeLine::setPlayable, [&](bool b) { order << QString("playable %1").arg(b); });
    QObject::connect(&ctl, &CtrlTimeLine::playingChanged, [&](bool b) { order << QString("playing %1").arg(b); });
    ctl.playPreview();
    ctl.playPreview();
    ctl.goOut();
    EXPECT_EQ(order, (QStringList{"playable 0", "playing 1", "playable 1", "playing 0"}));
    EXPECT_EQ(doc.getPosition(), 1000);
}

TEST_F(TimeLine, SnapTimesAreTheNearestAndBuiltOncePerDrag)
{
    // Snap times 0, 100, 200 (and 1000 from the render and selection ends).
    doc.horizonTransitions.append(PanoVideoDef::HorizonTransition());
    doc.horizonTransitions[1].start = 100;
    doc.horizonTransitions[1].end = 200;
    // 50 is as far from 0 as from 100, and the later time wins the tie; at 49 the earlier one is
    // nearer.
    EXPECT_EQ(ctl.getSnapTime(50, -1), 100);
    EXPECT_EQ(ctl.getSnapTime(49, -1), 0);
    EXPECT_EQ(ctl.getSnapTime(160, -1), 200);

    // The list is kept until dirtSnap: a moved transition stays unseen, and so does the
    // excluded time of the first call after dirtSnap.
    doc.horizonTransitions[1].start = 120;
    EXPECT_EQ(ctl.getSnapTime(105, -1), 100);
    ctl.dirtSnap();
    // The rebuilt list lacks 120, so 115 chooses between 0, at a distance of 115, and 200, at a
    // distance of 85.
    EXPECT_EQ(ctl.getSnapTime(115, 120), 200) << "120 is excluded";
    EXPECT_EQ(ctl.getSnapTime(125, 0), 200) << "still excluded; 0 stays";
    EXPECT_EQ(ctl.getSnapTime(10, 0), 0);
    ctl.dirtSnap();
    // No snap time equals -1, so this rebuild excludes nothing and 120 is back, 5 away from 125.
    EXPECT_EQ(ctl.getSnapTime(125, -1), 120);
}

TEST_F(TimeLine, IconsExistOnlyForCropProjections)
{
    doc.cropTransitions[0].projectionType = 4;
    EXPECT_EQ(ctl.getIcon(P::PARAMETER_CROP, 0), "image://hdpi/UI:proj_panini.png");
    EXPECT_EQ(ctl.getIcon(P::PARAMETER_HORIZON, 0), "");
    // An index past the end of the track gives an empty name instead of reading outside the list.
    EXPECT_EQ(ctl.getIcon(P::PARAMETER_CROP, 3), "");
    // A projection type without an icon gives an empty name too, even on the crop track.
    doc.cropTransitions[0].projectionType = 10;
    EXPECT_EQ(ctl.getIcon(P::PARAMETER_CROP, 0), "");

    const QVariantList list = ctl.getTransitions(P::PARAMETER_CROP);
    ASSERT_EQ(list.size(), 1);
    const QVariantMap map = list.at(0).toMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical, whatever order the
    // controller fills them in.
    EXPECT_EQ(map.keys(), (QStringList{"editable", "end", "icon", "start", "type"}));
}

// The stops are the starts and ends of the transitions from index 1 on. With none of them, or none
// further on, the position stays where it is.
TEST_F(TimeLine, SeekingOnTransitionsSkipsTheInitialState)
{
    doc.cameraTransitions[0].end = 300;  // index 0 is never a stop
    ctl.nextStep();
    EXPECT_EQ(doc.getPosition(), 0);

    doc.horizonTransitions.append(PanoVideoDef::HorizonTransition());
    doc.horizonTransitions[1].start = 400;
    doc.horizonTransitions[1].end = 500;
    // Unlike nextFrame, stepping between transitions leaves the playing state alone.
    ctl.playPreview();
    ctl.nextStep();
    EXPECT_EQ(doc.getPosition(), 400);
    EXPECT_TRUE(ctl.playing());
    ctl.nextStep();
    EXPECT_EQ(doc.getPosition(), 500);
    ctl.nextStep();
    EXPECT_EQ(doc.getPosition(), 500);
    ctl.previousStep();
    EXPECT_EQ(doc.getPosition(), 400);
}

TEST_F(TimeLine, LoadProjectReannouncesInOrder)
{
    // Position and render end lie beyond the fixture's duration of 1000, so loadProject has to
    // raise the duration itself; otherwise the position would not fit.
    doc.setPosition(1500);
    doc.setRenderEnd(2000);
    doc.directorsCutEnabled = true;
    QStringList order;
    // Makes a slot that notes only the signal's name. Qt accepts a functor with fewer parameters
    // than the signal, so one form serves signals of different signatures.
    auto record = [&order](const char* name) { return [&order, name] { order << name; }; };
    QObject::connect(&ctl, &CtrlTimeLine::durationChanged, record("duration"));
    QObject::connect(&ctl, &CtrlTimeLine::directorsCutModeChanged, record("directorsCut"));
    QObject::connect(&ctl, &CtrlTimeLine::resetTimelineZoom, record("resetZoom"));
    QObject::connect(&ctl, &CtrlTimeLine::seek, record("seek"));
    QObject::connect(&ctl, &CtrlTimeLine::positionChanged, record("position"));
    QObject::connect(&ctl, &CtrlTimeLine::playingChanged, record("playing"));
    QObject::connect(&ctl, &CtrlTimeLine::renderBeginChanged, record("renderBegin"));
    QObject::connect(&ctl, &CtrlTimeLine::renderEndChanged, record("renderEnd"));
    QObject::connect(&ctl, &CtrlTimeLine::selectionBeginChanged, record("selectionBegin"));
    QObject::connect(&ctl, &CtrlTimeLine::selectionEndChanged, record("selectionEnd"));
    QObject::connect(&ctl, &CtrlTimeLine::motionComputedChanged, record("motion"));
    QObject::connect(&ctl, &CtrlTimeLine::rmsComputedChanged, record("rms"));
    QObject::connect(&ctl, &CtrlTimeLine::motionSmoothSigmaChanged, record("sigma"));
    QObject::connect(&ctl, &CtrlTimeLine::needTransitionEdition, record("edition"));
    QSignalSpy seek(&ctl, &CtrlTimeLine::seek);

    ctl.loadProject();
    // One past the render end of 2000, the greatest time set here.
    EXPECT_EQ(ctl.duration(), 2001);
    EXPECT_TRUE(ctl.directorsCutMode());
    // The duration comes first, so that a listener already knows the new range when the position
    // and the ends arrive.
    EXPECT_EQ(order, (QStringList{"duration", "directorsCut", "resetZoom", "seek", "position", "playing",
                                  "renderBegin", "renderEnd", "selectionBegin", "selectionEnd", "motion",
                                  "rms", "sigma", "edition"}));
    ASSERT_EQ(seek.size(), 1);
    EXPECT_EQ(seek.at(0).at(0).toInt(), 1500);
}

TEST_F(TimeLine, DocumentValuesAndFallbacks)
{
    // The controller shows the document's sigma as a fraction of 30: 15 gives 0.5, and 90 would
    // give 3 but is capped at 1.
    doc.sigma = 15.0;
    EXPECT_DOUBLE_EQ(ctl.motionSmoothSigma(), 0.5);
    doc.sigma = 90.0;
    EXPECT_DOUBLE_EQ(ctl.motionSmoothSigma(), 1.0);
    EXPECT_DOUBLE_EQ(ctl.getFps(), 25.0);
    // A rate of 0, as in a project without clips, reads as 1, so the caller never gets a zero to
    // divide by.
    doc.videoSet.fps = 0.0;
    EXPECT_DOUBLE_EQ(ctl.getFps(), 1.0);
    EXPECT_EQ(ctl.getVVColor(), QColor(30, 144, 255));

    QSignalSpy resync(&ctl, &CtrlTimeLine::useResyncChanged);
    // The write reaches the document, but useResyncChanged is not emitted: code that relies on the
    // signal will not notice it.
    ctl.setProperty("useResync", true);
    EXPECT_TRUE(doc.resync);
    EXPECT_TRUE(resync.isEmpty());

    ctl.setProperty("directorsCutMode", true);
    EXPECT_TRUE(doc.directorsCutEnabled);
    EXPECT_EQ(ctl.currentTracks(), CtrlTimeLine::authoringTracks());

    ctl.playPreview();
    ctl.reset();
    // The empty timeline has a duration of 1, not 0.
    EXPECT_EQ(ctl.duration(), 1);
    EXPECT_FALSE(ctl.playing());
    EXPECT_TRUE(ctl.noVideo());
    EXPECT_FALSE(ctl.panoVideoIsRunning());
}

// Qt keeps override cursors on a stack, so every push needs its own restore. The controller
// therefore pushes at most one and swaps its shape when the tool changes.
TEST_F(TimeLine, OneOverrideCursorFollowsTheTool)
{
    const QPixmap cutter = ctl.cutterCursor().pixmap();
    ASSERT_FALSE(cutter.isNull());
    EXPECT_EQ(ctl.cutterCursor().hotSpot(), QPoint(cutter.width() / 2, cutter.height() / 2));

    ctl.setToolMode(CtrlTimeLine::TOOL_CUTTER);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "no cursor pushed while none is active";
    // Called twice on purpose: a second push would survive the single restore at the end and fail
    // the last check.
    ctl.setOverrideCursor();
    ctl.setOverrideCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    ctl.setToolMode(CtrlTimeLine::TOOL_DEFAULT);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    ctl.restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "at most one cursor was pushed";
}

TEST_F(TimeLine, QmlSeesTheControllerAndItsEnumerations)
{
    doc.setPosition(250);
    QQmlEngine engine;
    // The context property and the types must be in place before setData, which compiles the text
    // and resolves its import and type names.
    ctl.publish(engine.rootContext());
    QMLMotionVisualizer::registerQmlType();
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.0\nimport com.zevra 1.0\n"
                      "Item { property int tool: CtrlTimeLine.TOOL_CUTTER; "
                      "property int crop: CtrlTimeLine.PARAMETER_CROP; "
                      "property int pos: ctrlTimeLine.position; "
                      "property int icons: ctrlTimeLine.getTransitions().length; "
                      "MotionVisualizer { objectName: \"plot\"; nbCurves: 2 } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    EXPECT_EQ(root->property("tool").toInt(), 1);
    EXPECT_EQ(root->property("crop").toInt(), 4);
    EXPECT_EQ(root->property("pos").toInt(), 250);
    // getTransitions without an argument falls back to a default track, which holds just its
    // initial entry.
    EXPECT_EQ(root->property("icons").toInt(), 1);
    auto* plot = root->findChild<QMLMotionVisualizer*>("plot");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->nbCurves(), 2);

    QQmlComponent creating(&engine);
    creating.setData("import com.zevra 1.0\nCtrlTimeLine {}", QUrl());
    EXPECT_EQ(creating.create(), nullptr) << "the type is not creatable";
}

// ---- edits --------------------------------------------------------------------------------

TEST_F(TimeLine, EachEditIsOneUndoEntry)
{
    QUndoStack& stack = *history.undoStack();
    QSignalSpy reload(&ctl, &CtrlTimeLine::reloadTimeLine);
    QSignalSpy changed(&ctl, &CtrlTimeLine::transitionsChanged);

    // The editable flag passed in is ignored: an added transition is always editable, as checked
    // below.
    ctl.addTransition(P::PARAMETER_HORIZON, QVariantMap{{"start", 100}, {"end", 200}, {"editable", false}});
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.text(0), "Add transition");
    ASSERT_EQ(doc.horizonTransitions.size(), 2);
    EXPECT_EQ(doc.horizonTransitions[1].start, 100);
    EXPECT_EQ(doc.horizonTransitions[1].end, 200);
    EXPECT_TRUE(doc.horizonTransitions[1].editable);
    EXPECT_EQ(reload.size(), 0) << "the view already shows the first redo";
    EXPECT_EQ(changed.size(), 1);

    ctl.editTransition(P::PARAMETER_HORIZON, 1, "start", 120);
    ctl.editTransition(P::PARAMETER_HORIZON, 1, "end", 250);
    ASSERT_EQ(stack.count(), 2) << "two edits of one transition merge";
    EXPECT_EQ(stack.text(1), "Edit transition");
    EXPECT_EQ(doc.horizonTransitions[1].start, 120);
    EXPECT_EQ(doc.horizonTransitions[1].end, 250);
    EXPECT_EQ(reload.size(), 0);

    // The two edits were merged, so one undo takes back both the start and the end.
    stack.undo();
    EXPECT_EQ(doc.horizonTransitions[1].start, 100);
    EXPECT_EQ(doc.horizonTransitions[1].end, 200);
    // Undo and redo change the document behind the view's back, so each asks it to reload; the
    // first run of a command does not.
    EXPECT_EQ(reload.size(), 1);
    stack.redo();
    EXPECT_EQ(doc.horizonTransitions[1].end, 250);
    EXPECT_EQ(reload.size(), 2);

    ctl.addTransition(P::PARAMETER_HORIZON, QVariantMap{{"start", 400}, {"end", 500}});
    // Removing the state between two transitions joins them: 120 to 250 and 400 to 500 become one
    // from 120 to 500. Undo has to bring back both.
    ctl.removeState(P::PARAMETER_HORIZON, 1);
    EXPECT_EQ(stack.text(stack.count() - 1), "Remove state");
    ASSERT_EQ(doc.horizonTransitions.size(), 2);
    EXPECT_EQ(doc.horizonTransitions[1].start, 120);
    EXPECT_EQ(doc.horizonTransitions[1].end, 500);
    stack.undo();
    ASSERT_EQ(doc.horizonTransitions.size(), 3);
    EXPECT_EQ(doc.horizonTransitions[1].start, 120);
    EXPECT_EQ(doc.horizonTransitions[1].end, 250);
    EXPECT_EQ(doc.horizonTransitions[2].start, 400);

    // The undo above has already added to the count, so the checks below compare with this value.
    const int before = reload.size();
    ctl.removeTransition(P::PARAMETER_HORIZON, 2);
    EXPECT_EQ(stack.text(stack.count() - 1), "Remove transition");
    EXPECT_EQ(doc.horizonTransitions.size(), 2);
    EXPECT_EQ(reload.size(), before);
    stack.undo();
    ASSERT_EQ(doc.horizonTransitions.size(), 3);
    EXPECT_EQ(doc.horizonTransitions[2].start, 400);
    EXPECT_EQ(doc.horizonTransitions[2].end, 500);
    EXPECT_EQ(reload.size(), before + 1);
}

TEST_F(TimeLine, SplitAtPositionSplitsConsideredTracksOnly)
{
    doc.panoDef.cutting = 0;  // the mask track is not considered without iso-cut
    for (P track : {P::PARAMETER_HORIZON, P::PARAMETER_MASK}) {
        ctl.addTransition(track, QVariantMap{{"start", 100}, {"end", 500}});
    }
    // Confirms the setup: without this the mask track could stay whole for another reason than the
    // one under test.
    ASSERT_EQ(ctl.isTransitionConsidered(P::PARAMETER_MASK), CtrlTimeLine::IsocutOnly);
    doc.setPosition(300);
    QSignalSpy split(&ctl, &CtrlTimeLine::splitTransitionSignal);
    QSignalSpy edition(&ctl, &CtrlTimeLine::needTransitionEdition);
    QUndoStack& stack = *history.undoStack();
    const int entries = stack.count();

    ctl.splitAtPosition({P::PARAMETER_HORIZON, P::PARAMETER_MASK});
    ASSERT_EQ(stack.count(), entries + 1);
    EXPECT_EQ(stack.text(entries), "Split transition");
    ASSERT_EQ(split.size(), 1);
    // The horizon track and the index of the split transition, both 1 here, then the time 300.
    EXPECT_EQ(split.at(0), (QVariantList{1, 1, 300}));
    EXPECT_TRUE(edition.isEmpty());
    ASSERT_EQ(doc.horizonTransitions.size(), 3);
    EXPECT_EQ(doc.horizonTransitions[1].end, 300);
    EXPECT_EQ(doc.horizonTransitions[2].start, 300);
    // The initial entry and the added one: the mask transition was left whole although 300 lies
    // inside it.
    EXPECT_EQ(doc.maskTransitions.size(), 2);

    stack.undo();
    ASSERT_EQ(doc.horizonTransitions.size(), 2);
    EXPECT_EQ(doc.horizonTransitions[1].start, 100);
    EXPECT_EQ(doc.horizonTransitions[1].end, 500);

    // A position on a transition's edge splits nothing.
    doc.setPosition(100);
    ctl.splitAtPosition({P::PARAMETER_HORIZON});
    EXPECT_EQ(split.size(), 1);
}

TEST(History, PushWithoutStackAppliesNothing)
{
    UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
    PanoVideoDef doc;
    doc.ensureDefaultTransitions();
    // The constructor pushes the command on the stack given to initialize, hence no pointer is
    // kept here. QUndoStack runs redo on a push, and that applies the edit; with no stack only the
    // default entry remains.
    new UIHistoryCommands::UndoAddTransition(&doc, 1, timing(10, 20));
    EXPECT_EQ(doc.horizonTransitions.size(), 1);
}

TEST(History, ProjectsClearTheStack)
{
    UIHistory history;
    PanoVideoDef doc;
    doc.ensureDefaultTransitions();
    UIHistoryCommands::initialize(history.undoStack(), nullptr, nullptr);
    new UIHistoryCommands::UndoAddTransition(&doc, 1, timing(10, 20));
    EXPECT_FALSE(history.isClean());
    history.setClean();
    EXPECT_TRUE(history.isClean());
    // The flag only chooses the label; the stack is cleared in either case.
    history.loadProject(true);
    EXPECT_EQ(history.undoStack()->count(), 0);
    EXPECT_EQ(history.emptyLabel(), "Load and update project");
    history.loadProject(false);
    EXPECT_EQ(history.emptyLabel(), "Load project");
    history.newProject();
    EXPECT_EQ(history.emptyLabel(), "New project");
    // The stack belongs to the local history, so the shared pointer to it is cleared before that
    // goes out of scope.
    UIHistoryCommands::initialize(nullptr, nullptr, nullptr);
}

// ---- the stitch of the current states ------------------------------------------------------

class EditPano : public TimeLine
{
protected:
    void SetUp() override
    {
        TimeLine::SetUp();
        // An empty renderer: the job is built without any graphics, which the replaced stitch body
        // does not need.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        job.reset(new PanoVideo(&doc, nullptr));
        // Stands in for the real stitch: it counts the run, notes the mode and then waits at the
        // gate, so that a test decides how long the job runs.
        job->setActionBody(PanoVideo::ACTION_STITCH, [this] {
            ++stitches;
            mode = job->stitchMode();
            gate.take();
        });
        ctl.setJob(job.get());
    }
    void TearDown() override
    {
        // The gate has to open first: a body still waiting there would keep waitFinished from
        // returning. The job goes before the base class tears down, as it points to the document
        // and its body uses this fixture.
        gate.openForGood();
        job->waitFinished();
        job.reset();
        PanoVideo::setRendererFactory({});
        TimeLine::TearDown();
    }

    std::unique_ptr<PanoVideo> job;
    // Starts closed, so a stitch blocks until the test opens it.
    OnePermitGate gate{false};
    std::atomic<int> stitches{0};
    // Written on the job's thread after the count goes up, so a test reads it only once
    // waitFinished has returned; -1 means no stitch has run.
    std::atomic<int> mode{-1};
};

TEST_F(EditPano, StitchesOnceInModeTwoUnlessAJobRuns)
{
    // With threaded actions off, editPano starts nothing, and waitFinished returns at once as
    // there is no run to wait for.
    ctl.setEnableThreadedActions(false);
    ctl.editPano();
    EXPECT_TRUE(job->waitFinished(10000));
    EXPECT_EQ(stitches, 0);

    ctl.setEnableThreadedActions(true);
    ctl.editPano();
    // The body blocks on the gate: the run lock is held until it opens.
    while (stitches == 0)
        QThread::yieldCurrentThread();
    EXPECT_TRUE(ctl.panoVideoIsRunning());
    // A request made during a run is dropped, not queued: the count is still 1 after the job has
    // finished.
    ctl.editPano();
    gate.open();
    ASSERT_TRUE(job->waitFinished(10000));
    EXPECT_EQ(stitches, 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(job->templatePath(), "");
    EXPECT_EQ(job->outputPath(), "");
    EXPECT_FALSE(ctl.panoVideoIsRunning());
}

// The position 200 lies inside the camera transition from 100 to 500, so the cut makes two of it,
// three entries with the initial one, before the single stitch.
TEST_F(EditPano, CutBeforeEditSplitsTheCurrentTracksFirst)
{
    doc.panoDef.cutting = 0;
    ctl.addTransition(P::PARAMETER_CAMERAS, QVariantMap{{"start", 100}, {"end", 500}});
    doc.setPosition(200);
    ctl.setCutBeforeEdit(true);
    // Opened beforehand, as this test looks only at the result and the body need not wait.
    gate.openForGood();
    ctl.editPano();
    ASSERT_TRUE(job->waitFinished(10000));
    EXPECT_EQ(stitches, 1);
    EXPECT_EQ(doc.cameraTransitions.size(), 3);
}

} // namespace

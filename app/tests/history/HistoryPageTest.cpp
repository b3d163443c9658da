// The history page's unsaved-changes state and labels, and the wiring of the undo hub to a
// stand-in main window and a timeline controller.

#include "app/tests/history/HistoryTestSupport.h"

#include "history/UIHistory.h"
#include "timeline/CtrlTimeLine.h"

#include <QAbstractItemModel>
#include <QSignalSpy>
#include <QUndoView>

namespace {

using namespace UIHistoryCommands;

// Answers the main window's members by signature, counting what arrives.
class WindowStandIn : public QObject
{
    Q_OBJECT
public:
    // One string per slot call, in order of arrival, with the arguments written after the name, so
    // a single list comparison checks order, count and values.
    QStringList calls;

public slots:
    // EveryHubSignal emits nothing of this name, yet the test expects the call once, after every
    // call that a hub signal causes.
    void updateTitle() { calls << "updateTitle"; }
    void onPanoDefUpdated() { calls << "onPanoDefUpdated"; }
    void onVideoUpdated(PanoVideoDef::SetVideoStatus s) { calls << QStringLiteral("onVideoUpdated %1").arg(int(s)); }
    // The hub's signal is called panoVideoDefUpdated, without the leading "on", so the two names
    // differ on the two ends of this link.
    void onPanoVideoDefUpdated(bool counts, int time)
    {
        calls << QStringLiteral("onPanoVideoDefUpdated %1 %2").arg(int(counts)).arg(time);
    }
    void onSoundSyncValidation(QMap<QString, int> d) { calls << QStringLiteral("onSoundSyncValidation %1").arg(d.size()); }

signals:
    // These four are signals, not slots: the window is expected to send the hub's signal of the
    // same name on, so the test listens to the window to see them arrive.
    void updateStereoUI();
    void updateBlendingUI();
    void updateRenderUI();
    void updateStabilizationUI();
};

// A command that only emits every hub signal once, in the hub's order.
class EveryHubSignal : public QUndoCommand
{
public:
    // QUndoStack::push calls redo at once, so pushing the command is what fires the signals. There
    // is no undo of its own, and the base class does nothing here.
    void redo() override
    {
        Connector& hub = Connector::instance();
        emit hub.onPanoDefUpdated();
        emit hub.updateStereoUI();
        emit hub.updateBlendingUI();
        emit hub.updateRenderUI();
        emit hub.updateStabilizationUI();
        emit hub.onVideoUpdated(PanoVideoDef::SetVideoFpsMismatch);
        emit hub.panoVideoDefUpdated(true, 42);
        emit hub.onSoundSyncValidation({{"a", 1}});
        emit hub.transitionUpdated({2, 1});
        emit hub.reloadTimeLine();
        emit hub.rmsComputedChanged();
        emit hub.motionComputedChanged();
        emit hub.transitionsChanged();
        emit hub.needTransitionEdition(-1, -1);
    }
};

// QUndoView shows its empty label as row 0, above the commands, so the page's label can be read
// even while the stack holds nothing.
QString firstLine(const UIHistory& page)
{
    QAbstractItemModel* model = page.listView()->model();
    return model->data(model->index(0, 0)).toString();
}

} // namespace

TEST(HistoryPage, FormAndLabels)
{
    UIHistory page;
    EXPECT_EQ(page.objectName(), "UIHistory");
    EXPECT_EQ(page.size(), QSize(363, 278));
    EXPECT_EQ(page.windowTitle(), "History");
    EXPECT_EQ(page.standardButtons(), QDialogButtonBox::StandardButtons());
    EXPECT_EQ(page.listView()->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_EQ(page.listView()->stack(), page.undoStack());
    EXPECT_TRUE(page.accept());
    EXPECT_TRUE(page.reject());

    EXPECT_EQ(firstLine(page), "New project");
    page.loadProject(true);
    EXPECT_EQ(firstLine(page), "Load and update project");
    page.loadProject(false);
    EXPECT_EQ(firstLine(page), "Load project");
    page.newProject();
    EXPECT_EQ(firstLine(page), "New project");
}

TEST(HistoryPage, CleanStateFollowsTheStackAndTheLoader)
{
    // The steps run after loadProject(updatedOnLoad), and clean is the answer expected right after
    // them.
    struct Case
    {
        const char* name;
        bool updatedOnLoad;
        std::function<void(UIHistory&)> steps;
        bool clean;
    };
    // The command has a text and no effect, which is enough here because only the stack's index
    // and clean mark matter. The stack takes ownership of it.
    auto push = [](UIHistory& p) { p.undoStack()->push(new QUndoCommand(QStringLiteral("edit"))); };
    const std::vector<Case> cases = {
        {"loaded unchanged", false, [](UIHistory&) {}, true},
        {"loader changed it", true, [](UIHistory&) {}, false},
        {"loader changed it, then saved", true, [](UIHistory& p) { p.setClean(); }, true},
        {"changed on load, a command undone", true,
         [&](UIHistory& p) {
             // The stack ends at index 0, where it was loaded, so by itself it would count as
             // clean. The page must still report unsaved changes, because the loader's update was
             // never written.
             push(p);
             p.undoStack()->undo();
         },
         false},
        {"a command saved then undone", false,
         [&](UIHistory& p) {
             // The save marks index 1 as clean and the undo moves to index 0, so the document now
             // differs from what was saved.
             push(p);
             p.setClean();
             p.undoStack()->undo();
         },
         false},
        {"saved, undone, another command", false,
         [&](UIHistory& p) {
             // The second push puts the index back at 1, the number that was saved, but with
             // another command there. QUndoStack drops its clean mark when the saved command is
             // discarded, so equal indexes do not pass for a saved state.
             push(p);
             p.setClean();
             p.undoStack()->undo();
             push(p);
         },
         false},
        {"changed on load, a command saved", true,
         [&](UIHistory& p) {
             // The save covers both the loader's change and the command, so nothing is left to
             // write.
             push(p);
             p.setClean();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UIHistory page;
        page.loadProject(c.updatedOnLoad);
        c.steps(page);
        EXPECT_EQ(page.isClean(), c.clean);
        // Runs after every case, so a new project is shown to reset the state from clean and from
        // changed pages alike.
        page.newProject();
        EXPECT_TRUE(page.isClean()) << "a new project has nothing to save";
    }
}

TEST(HistoryPage, InitializeWiresTheHubToTheWindowAndTheTimeline)
{
    UIHistory page;
    WindowStandIn window;
    CtrlTimeLine timeLine;
    QStringList forwarded;
    QObject::connect(&window, &WindowStandIn::updateStereoUI, [&] { forwarded << "updateStereoUI"; });
    QObject::connect(&window, &WindowStandIn::updateBlendingUI, [&] { forwarded << "updateBlendingUI"; });
    QObject::connect(&window, &WindowStandIn::updateRenderUI, [&] { forwarded << "updateRenderUI"; });
    QObject::connect(&window, &WindowStandIn::updateStabilizationUI, [&] { forwarded << "updateStabilizationUI"; });
    QSignalSpy reload(&timeLine, &CtrlTimeLine::reloadTimeLine);
    QSignalSpy changed(&timeLine, &CtrlTimeLine::transitionsChanged);
    QSignalSpy motion(&timeLine, &CtrlTimeLine::motionComputedChanged);
    QSignalSpy rms(&timeLine, &CtrlTimeLine::rmsComputedChanged);
    QSignalSpy msg(&timeLine, &CtrlTimeLine::transitionChangesMsg);
    QSignalSpy edition(&timeLine, &CtrlTimeLine::needTransitionEdition);

    // The wiring must exist before the push, since the signals are emitted during it.
    initialize(page.undoStack(), &window, &timeLine);
    page.undoStack()->push(new EveryHubSignal);
    // The hub is one object shared by the whole process, so the registration and the links to
    // these local objects are taken down before the checks. The null signal and null method in
    // disconnect match every link to that receiver.
    initialize(nullptr, nullptr, nullptr);
    QObject::disconnect(&Connector::instance(), nullptr, &window, nullptr);
    QObject::disconnect(&Connector::instance(), nullptr, &timeLine, nullptr);

    EXPECT_EQ(window.calls, (QStringList{"onPanoDefUpdated", "onVideoUpdated 2", "onPanoVideoDefUpdated 1 42",
                                         "onSoundSyncValidation 1", "updateTitle"}));
    EXPECT_EQ(forwarded,
              (QStringList{"updateStereoUI", "updateBlendingUI", "updateRenderUI", "updateStabilizationUI"}));
    EXPECT_EQ(reload.size(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(motion.size(), 2) << "its own, and the one the controller adds to a reload";
    EXPECT_EQ(rms.size(), 2);
    // Stops the test here if nothing came, because the next line reads the first emission. There
    // the first at(0) picks the emission and the second its first argument.
    ASSERT_EQ(msg.size(), 1);
    EXPECT_EQ(msg.at(0).at(0).toList(), (QVariantList{2, 1}));
    ASSERT_EQ(edition.size(), 1);
    EXPECT_EQ(edition.at(0).at(0).toInt(), -1);
}

#include "HistoryPageTest.moc"

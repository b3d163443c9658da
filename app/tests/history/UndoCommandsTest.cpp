// The project's undo commands on a real document: what each writes, what its undo brings back
// byte for byte in the saved project, the hub signals of its first redo, later redos and undos,
// the merges and the stack limit.

#include "app/tests/history/HistoryTestSupport.h"

#include "ZException.h"
#include "history/UIHistory.h"

#include <QUndoStack>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace UIHistoryCommands;
using PVD = PanoVideoDef;

// The command tests share this fixture: the project document and its helpers, an undo stack
// registered with the commands, and a recorder of the hub. The members below are public because
// the case tables reach them through an UndoCommands reference.
class UndoCommands : public ::testing::Test, public ProjectFixture
{
protected:
    // Registering the stack is what lets a command find it: the tests create commands with new and
    // never push them. No window or timeline is given, so the recorder sees the hub's signals
    // without either of them.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fill();
        initialize(&stack, nullptr, nullptr);
    }
    // Runs before the members are destroyed, so the commands' shared registration no longer points
    // at this test's stack when it goes.
    void TearDown() override { initialize(nullptr, nullptr, nullptr); }

public:
    // A worker's document: a copy of the project with the given change.
    std::unique_ptr<PVD> worker(const std::function<void(PVD&)>& change)
    {
        // The change is made on the copy, so the test's document stays as it was until a command
        // brings the result over. In the case tables the copy dies as soon as the command is made,
        // so undo and redo must work from what the command itself holds.
        auto copy = std::make_unique<PVD>(doc);
        change(*copy);
        return copy;
    }

    QUndoStack stack;
    HubRecorder hub;
};

// One command with what it should announce. The first redo has its own list because it happens
// while the command is being made, and several commands announce less then than on a later redo.
struct CommandCase
{
    const char* name;
    QString text;
    std::function<void(UndoCommands&)> make;
    QStringList firstRedo;
    QStringList laterRedo;
    QStringList undo;
    bool changesFile = true;
};

} // namespace

// Each case goes through make, undo, redo and undo, comparing the saved project after every step.
// Since a case ends undone, the next one starts from the same document.
TEST_F(UndoCommands, EveryCommandIsUndoneAndRedoneExactlyWithItsSignals)
{
    const QStringList pano{"panoVideoDefUpdated 0 0", "transitionUpdated [0,0]"};
    // Later redos and undos of a timeline edit ask for a reload of the timeline; quietEdit is the
    // same list without it, for the first redo.
    const QStringList edited{"reloadTimeLine", "transitionsChanged", "needTransitionEdition -1 -1"};
    const QStringList quietEdit{"transitionsChanged", "needTransitionEdition -1 -1"};
    // The cases take rs.mid(1) for the first redo, which leaves out updateStabilizationUI and
    // keeps the other two in order.
    const QStringList rs{"updateStabilizationUI", "onPanoDefUpdated", "rmsComputedChanged"};
    const QStringList motion{"motionComputedChanged", "onPanoDefUpdated"};
    const QStringList smoothing{"motionComputedChanged", "onPanoDefUpdated", "updateStabilizationUI"};

    // The result of new is dropped on purpose: constructing a command puts it on the registered
    // stack, which owns it from then on and applies it by calling redo.
    const std::vector<CommandCase> cases = {
        {"panorama", "Panorama edition",
         [](UndoCommands& t) { new UndoSetPanoDef(&t.doc, t.panorama({"a", "b"}, {0.0, 1.2}), 0, 0x02); },
         pano, pano, pano},
        {"videos", "Set videos",
         [](UndoCommands& t) { new UndoSetVideo(&t.doc, {t.video("a"), t.video("b"), t.video("c")}); },
         {"onVideoUpdated 0"}, {"onVideoUpdated 0"},
         {"onVideoUpdated 0", "reloadTimeLine", "needTransitionEdition -1 -1"}},
        {"projection", "Panorama edition",
         [](UndoCommands& t) {
             // The cosine and sine of the same angle make a unit quaternion, here a turn of 0.2
             // radians about the second axis.
             ProjectionParameters p;
             p.rotation = Wm5::Quaternion<double>(std::cos(0.1), 0.0, std::sin(0.1), 0.0);
             new UndoSetProjection(&t.doc, p, 500, 0x20);
         },
         {"panoVideoDefUpdated 0 500", "transitionUpdated [1,0]"},
         {"panoVideoDefUpdated 0 500", "transitionUpdated [1,0]"},
         {"panoVideoDefUpdated 0 500", "transitionUpdated [1,0]"}},
        {"edit", "Edit transition", [](UndoCommands& t) { new UndoEditTransition(&t.doc, 1, 1, "start", 2500); },
         {}, {"reloadTimeLine"}, {"reloadTimeLine"}},
        {"add", "Add transition",
         [](UndoCommands& t) {
             PVD::Transition timing;
             timing.start = 5000;
             timing.end = 6000;
             new UndoAddTransition(&t.doc, 3, timing);
         },
         quietEdit, edited, edited},
        {"remove", "Remove transition", [](UndoCommands& t) { new UndoRemoveTransition(&t.doc, 4, 1); }, quietEdit,
         edited, edited},
        {"remove state", "Remove state", [](UndoCommands& t) { new UndoRemoveState(&t.doc, 5, 0); }, quietEdit, edited,
         edited},
        {"split", "Split transition", [](UndoCommands& t) { new UndoSplitTransition(&t.doc, 0, 1, 3500); },
         {"transitionsChanged"}, {"reloadTimeLine", "transitionsChanged"}, {"reloadTimeLine", "transitionsChanged"}},
        {"delays", "Apply synchronization",
         [](UndoCommands& t) { new UndoSetVideosDelays(&t.doc, {{t.video("a"), 100}, {t.video("b"), -20}}); },
         {"onSoundSyncValidation 2"}, {"onSoundSyncValidation 2"}, {"onSoundSyncValidation 2"}},
        {"exposure", "Set exposure scaler", [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 5000, 2.0f); },
         {"transitionUpdated [2,1]", "transitionsChanged"}, {"transitionUpdated [2,1]", "transitionsChanged"},
         {"transitionUpdated [2,1]", "transitionsChanged"}},
        {"blending", "Apply blending preset",
         [](UndoCommands& t) {
             RenderPresetDatas d;
             d.blendMode = 1;
             d.cutting = 3;
             new UndoSetBlendingDatas(&t.doc, d);
         },
         {"onPanoDefUpdated"}, {"updateBlendingUI", "onPanoDefUpdated"}, {"updateBlendingUI", "onPanoDefUpdated"}},
        {"stereo", "Apply stereo assignements",
         [](UndoCommands& t) { new UndoStereoAssignments(&t.doc, {1, 2}, 3, true, 0.5, 10.0); },
         {"onPanoDefUpdated"}, {"updateStereoUI", "onPanoDefUpdated"}, {"updateStereoUI", "onPanoDefUpdated"}},
        {"render", "Apply render settings",
         [](UndoCommands& t) {
             PanoDatas d;
             d.renderWidth = 2048;
             d.renderHeight = 1024;
             VideoOutputRules rules;
             new UndoSetRenderSettings(&t.doc, d, rules, 1, t.dir.filePath("out"), 3, true);
         },
         {}, {"updateRenderUI"}, {"updateRenderUI"}},
        {"motions", "Compute stabilization",
         [](UndoCommands& t) {
             // The change touches one video's motion and the document's deltaRotation_robust, so
             // the byte comparisons cover both places.
             auto source = t.worker([&](PVD& w) {
                 w.videoSet.videos[t.video("b")].motion.insert(0, ZQuaternion(0.0, 1.0, 0.0, 0.0));
                 w.deltaRotation_robust.insert(33, ZQuaternion(0.0, 0.0, 1.0, 0.0));
             });
             new UndoMotionCopy(&t.doc, source.get());
         },
         motion, motion, motion},
        {"smoothing", "Set stabilization level",
         [](UndoCommands& t) {
             auto source = t.worker([](PVD& w) {
                 w.sigma = 10.0;
                 w.rigNotStabilizedPart = {ZQuaternion(0.0, 1.0, 0.0, 0.0)};
             });
             new UndoMotionSmoothingCopy(&t.doc, source.get());
         },
         smoothing, smoothing, smoothing},
        {"rms", "Compute RMS curve",
         [](UndoCommands& t) {
             // Every point gets the same new value while the frames stay, so the difference lies
             // in the values of the curve alone.
             auto source = t.worker([](PVD& w) {
                 for (auto& p : w.rmsCurve)
                     p.rms = 9.0f;
             });
             new UndoRmsCurveCopy(&t.doc, source.get());
         },
         {"rmsComputedChanged"}, {"rmsComputedChanged"}, {"rmsComputedChanged"}},
        {"colour", "Compute color harmonization",
         [](UndoCommands& t) {
             // With an interval of 0 the command announces just onPanoDefUpdated; the later test
             // with an interval of 2500 expects a reloadTimeLine before it.
             auto source = t.worker([](PVD& w) {
                 w.colorInterval = 0;
                 w.colorTransitions[0].eqmode = 2;
             });
             new UndoColorCopy(&t.doc, source.get());
         },
         {"onPanoDefUpdated"}, {"onPanoDefUpdated"}, {"onPanoDefUpdated"}},
        {"rs percentage", "Set rolling shutter",
         [](UndoCommands& t) { new UndoSetRollingShutterPercentage(&t.doc, 0.25); }, rs.mid(1), rs, rs},
        {"rs correction", "Set rolling shutter",
         [](UndoCommands& t) { new UndoSetRollingShutterCorrection(&t.doc, false); }, rs.mid(1), rs, rs},
    };
    // Makes a case added or dropped by accident show up as a failure.
    ASSERT_EQ(cases.size(), 19u);

    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing deletes the previous case's command, so the new one has nothing to merge with
        // and must be entry 0.
        stack.clear();
        const QByteArray before = state();
        // Throws away signals from before the command, so the next take holds its first redo
        // alone.
        hub.take();

        c.make(*this);
        ASSERT_EQ(stack.count(), 1);
        EXPECT_EQ(stack.text(0), c.text);
        EXPECT_EQ(hub.take(), c.firstRedo);
        // Kept as the target for the redo below.
        const QByteArray after = state();
        // Without this check a command that did nothing would pass all the comparisons that
        // follow. An empty result from firstDifference means that the two states are equal.
        if (c.changesFile)
            EXPECT_NE(firstDifference(after, before), "") << "the command changed nothing";

        stack.undo();
        EXPECT_EQ(hub.take(), c.undo);
        EXPECT_EQ(firstDifference(state(), before), "");

        // Redo has to reach the same bytes as the first time, not merely a similar document.
        stack.redo();
        EXPECT_EQ(hub.take(), c.laterRedo);
        EXPECT_EQ(firstDifference(state(), after), "");

        // Catches a command that spoils its stored old values during the redo. It also leaves the
        // document ready for the next case.
        stack.undo();
        EXPECT_EQ(firstDifference(state(), before), "") << "a second undo";
        hub.take();
    }
}

// Two commands are made in a row and the number of stack entries shows whether the second was
// merged into the first. Merged or not, undoing all must reach the state before both, and redoing
// all the state after both.
TEST_F(UndoCommands, MergesFollowEachCommandsRule)
{
    struct MergeCase
    {
        const char* name;
        std::function<void(UndoCommands&)> first;
        std::function<void(UndoCommands&)> second;
        int entries;
    };
    // The rules differ by command: edits of the start and the end of one transition share an
    // entry, exposure merges for equal times, and new videos merge only into an empty list. The
    // rolling-shutter percentage merges, while the correction switch does not.
    const std::vector<MergeCase> cases = {
        {"start then end of one transition",
         [](UndoCommands& t) { new UndoEditTransition(&t.doc, 1, 1, "start", 2500); },
         [](UndoCommands& t) { new UndoEditTransition(&t.doc, 1, 1, "end", 4500); }, 1},
        {"edits of two transitions", [](UndoCommands& t) { new UndoEditTransition(&t.doc, 1, 1, "start", 2500); },
         [](UndoCommands& t) { new UndoEditTransition(&t.doc, 0, 1, "start", 2500); }, 2},
        {"an unknown property still adds an entry",
         [](UndoCommands& t) { new UndoEditTransition(&t.doc, 2, 1, "width", 10); },
         [](UndoCommands& t) { new UndoEditTransition(&t.doc, 1, 1, "width", 10); }, 2},
        {"exposure at one time", [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 5000, 2.0f); },
         [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 5000, 3.0f); }, 1},
        {"exposure at two times", [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 5000, 2.0f); },
         [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 6000, 3.0f); }, 2},
        {"exposure with a save between",
         [](UndoCommands& t) {
             // The save marks index 1 as clean, and QUndoStack does not merge into the command at
             // the clean index. Otherwise the saved state could no longer be reached by undo.
             new UndoSetExposureScaler(&t.doc, 5000, 2.0f);
             t.stack.setClean();
         },
         [](UndoCommands& t) { new UndoSetExposureScaler(&t.doc, 5000, 3.0f); }, 2},
        {"videos after an empty list", [](UndoCommands& t) { new UndoSetVideo(&t.doc, {}); },
         [](UndoCommands& t) { new UndoSetVideo(&t.doc, {t.video("a"), t.video("c")}); }, 1},
        {"videos after videos", [](UndoCommands& t) { new UndoSetVideo(&t.doc, {t.video("a")}); },
         [](UndoCommands& t) { new UndoSetVideo(&t.doc, {t.video("a"), t.video("c")}); }, 2},
        {"rolling-shutter percentage", [](UndoCommands& t) { new UndoSetRollingShutterPercentage(&t.doc, 0.1); },
         [](UndoCommands& t) { new UndoSetRollingShutterPercentage(&t.doc, 0.4); }, 1},
        {"rolling-shutter correction", [](UndoCommands& t) { new UndoSetRollingShutterCorrection(&t.doc, false); },
         [](UndoCommands& t) { new UndoSetRollingShutterCorrection(&t.doc, true); }, 2},
        {"stabilisation level",
         [](UndoCommands& t) {
             auto source = t.worker([](PVD& w) { w.sigma = 10.0; });
             new UndoMotionSmoothingCopy(&t.doc, source.get());
         },
         [](UndoCommands& t) {
             auto source = t.worker([](PVD& w) { w.sigma = 20.0; });
             new UndoMotionSmoothingCopy(&t.doc, source.get());
         },
         1},
    };
    // A case ends with its commands redone, so the document has to be put back from this copy
    // before the next one.
    const PVD pristine = doc;
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the stack deletes the commands without undoing them; the assignment after it is
        // what resets the document.
        stack.clear();
        doc = pristine;
        const QByteArray before = state();
        c.first(*this);
        c.second(*this);
        const QByteArray after = state();
        ASSERT_EQ(stack.count(), c.entries);
        // Undoes every entry in one call. For a merged entry this must bring back the value from
        // before the first command, not the one between the two.
        stack.setIndex(0);
        EXPECT_EQ(firstDifference(state(), before), "") << "undoing every entry goes back before both";
        // Redoes every entry. For exposure at one time, set to 2.0 and then 3.0, the single entry
        // must lead to 3.0.
        stack.setIndex(stack.count());
        EXPECT_EQ(firstDifference(state(), after), "") << "redoing them reaches the newest values";
    }

    // The merged edit holds the newest timing of both edges.
    stack.clear();
    doc = pristine;
    new UndoEditTransition(&doc, 1, 1, "start", 2500);
    new UndoEditTransition(&doc, 1, 1, "end", 4500);
    // One undo is enough to bring back both edges, 3000 and 4000, because the two edits share an
    // entry.
    stack.undo();
    EXPECT_EQ(doc.getTransition(1, 1).start, 3000);
    EXPECT_EQ(doc.getTransition(1, 1).end, 4000);
    stack.redo();
    EXPECT_EQ(doc.getTransition(1, 1).start, 2500);
    EXPECT_EQ(doc.getTransition(1, 1).end, 4500);
}

// Makes 21 commands on a stack limited to 20 entries and on one without a limit, then undoes as
// far as each allows.
TEST_F(UndoCommands, TheLimitDropsTheOldestEntries)
{
    for (int limit : {20, 0}) {
        SCOPED_TRACE(limit);
        // A new stack for each limit, because QUndoStack accepts a limit only while it is empty.
        // It is registered in place of the fixture's stack so that the commands go to it.
        QUndoStack limited;
        // To QUndoStack a limit of 0 means no limit.
        limited.setUndoLimit(limit);
        initialize(&limited, nullptr, nullptr);
        // Gives both videos a known delay of 0, the value expected once all 21 commands are
        // undone.
        doc.setVideoDelays({{video("a"), 0}, {video("b"), 0}});
        // Command i changes the delay of "a" from i - 1 to i. These commands do not merge, so
        // there is one entry for each pass.
        for (int i = 1; i <= 21; ++i)
            new UndoSetVideosDelays(&doc, {{video("a"), i}, {video("b"), 0}});
        EXPECT_EQ(limited.count(), limit == 0 ? 21 : 20);
        while (limited.canUndo())
            limited.undo();
        // With a limit of 20 the entry that went from 0 to 1 is gone, and the oldest one left goes
        // from 1 to 2, so undoing everything stops at 1. Without a limit it reaches 0.
        EXPECT_EQ(doc.getVideoDelays().value(video("a")), limit == 0 ? 0 : 1)
            << "with the limit, the state after the first command";
    }
}

// A command made while no stack is registered must neither change the document nor send a signal.
TEST_F(UndoCommands, APushWithoutAStackAppliesNothing)
{
    // Takes back the registration made in SetUp.
    initialize(nullptr, nullptr, nullptr);
    const QByteArray before = state();
    new UndoSetRollingShutterPercentage(&doc, 0.9);
    new UndoEditTransition(&doc, 1, 1, "start", 2500);
    EXPECT_EQ(firstDifference(state(), before), "");
    EXPECT_TRUE(hub.names.isEmpty());
}

// The output type is checked while the command is being made, so a refused one leaves no change,
// no stack entry and no signal. When a constructor throws, new frees the memory itself.
TEST_F(UndoCommands, AnUnknownOutputTypeIsRefusedBeforeAnythingChanges)
{
    const QByteArray before = state();
    // Type 3 is accepted in the case table above; these three must be refused, among them a
    // negative one.
    for (int type : {9, -1, 7}) {
        try {
            new UndoSetRenderSettings(&doc, PanoDatas(), VideoOutputRules(), 0, dir.filePath("out"), type, false);
            // Reached only when the constructor did not throw, which is the failure this test
            // looks for.
            ADD_FAILURE() << "no exception for type " << type;
        } catch (const ZException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unknown output type (%1)").arg(type));
        }
    }
    EXPECT_EQ(firstDifference(state(), before), "");
    EXPECT_EQ(stack.count(), 0);
    EXPECT_TRUE(hub.names.isEmpty());
}

TEST_F(UndoCommands, APanoramaOfOtherVideosIsUndoneToTheEarlierVideos)
{
    // A copy of the earlier file list, to compare with after the undo.
    const QStringList videos = doc.getVideoFiles();
    const QByteArray before = state();
    new UndoSetPanoDef(&doc, panorama({"a", "b", "c"}, {0.0, 1.5, 3.0}), 1200, 0);
    ASSERT_EQ(doc.getVideoFiles(), (QStringList{video("a"), video("b"), video("c")}));
    const QStringList first = hub.take();
    // Must hold before the elements are read by index.
    ASSERT_EQ(first.size(), 2);
    // The counts flag between the name and the time is left open here. Comparing the whole list
    // again after undo and redo makes sure that it stays the same.
    EXPECT_TRUE(first[0].startsWith("panoVideoDefUpdated ")) << first[0].toStdString();
    EXPECT_TRUE(first[0].endsWith(" 1200"));

    stack.undo();
    EXPECT_EQ(doc.getVideoFiles(), videos);
    // The pictures have to go back together with the files: three after the command, two after the
    // undo.
    EXPECT_EQ(doc.panoDef.pictures.size(), 2);
    EXPECT_EQ(firstDifference(state(), before), "");
    EXPECT_EQ(hub.take(), first) << "the same counts flag and changes both ways";
    stack.redo();
    EXPECT_EQ(hub.take(), first);
    EXPECT_EQ(doc.panoDef.pictures.size(), 3);
}

// The sound clip is a clip through every change of the videos: new videos that hold it keep it
// wherever it sorts, undo brings back the earlier videos with it and redo the new ones; new
// videos without it take the first one, and undo brings it back.
TEST_F(UndoCommands, ChangesOfTheVideosKeepTheSoundClip)
{
    QStringList two{video("b"), video("c")};
    ASSERT_EQ(doc.setVideos(two), 0);
    // Index 1 of "b" and "c" is "c", the clip followed through the rest of the test.
    doc.setAudio(1);
    // Looks the clip up by name, since its index moves: "c" is at 1 among two videos and at 2
    // among three. An index outside the list gives an empty string, which fails the comparison
    // instead of crashing.
    const auto sound = [this] { return doc.getVideoFiles().value(doc.getAudio()).toStdString(); };
    ASSERT_EQ(sound(), video("c").toStdString());

    const QStringList three{video("a"), video("b"), video("c")};
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"videos", [&] { new UndoSetVideo(&doc, three); }},
        {"panorama of other videos",
         [&] { new UndoSetPanoDef(&doc, panorama({"a", "b", "c"}, {0.0, 1.5, 3.0}), 0, 0); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        ASSERT_EQ(doc.getVideoFiles(), three);
        EXPECT_EQ(sound(), video("c").toStdString());
        stack.undo();
        ASSERT_EQ(doc.getVideoFiles(), two);
        EXPECT_EQ(sound(), video("c").toStdString());
        stack.redo();
        EXPECT_EQ(sound(), video("c").toStdString());
        // Puts the two videos back, so the second change starts from the same list as the first.
        stack.undo();
    }

    // The new list does not hold "c", so the sound falls back to index 0. The undo has to restore
    // the choice of clip as well as the files.
    new UndoSetVideo(&doc, {video("a"), video("b")});
    EXPECT_EQ(doc.getAudio(), 0);
    stack.undo();
    EXPECT_EQ(sound(), video("c").toStdString());
}

TEST_F(UndoCommands, TimelineEditsRestoreTheExactTransitions)
{
    // Remove state: the next transition gets its own start back.
    const qint64 start = doc.getTransition(5, 1).start;
    // Row 5 goes from two transitions to one and back. The start is compared too, because the
    // count alone would not show a shifted neighbour.
    new UndoRemoveState(&doc, 5, 0);
    EXPECT_EQ(doc.getTransitionCount(5), 1);
    stack.undo();
    ASSERT_EQ(doc.getTransitionCount(5), 2);
    EXPECT_EQ(doc.getTransition(5, 1).start, start);

    // Split: one transition equal to the one before.
    const PVD::CameraTransition whole = doc.cameraTransitions[1];
    // The copy in whole is taken by value beforehand, so the comparison below does not depend on
    // what the split does to the list.
    new UndoSplitTransition(&doc, 0, 1, 3500);
    EXPECT_EQ(doc.getTransitionCount(0), 3);
    stack.undo();
    ASSERT_EQ(doc.getTransitionCount(0), 2);
    EXPECT_EQ(doc.cameraTransitions[1].start, whole.start);
    EXPECT_EQ(doc.cameraTransitions[1].end, whole.end);
    EXPECT_EQ(doc.cameraTransitions[1].cameras.size(), whole.cameras.size());
    // Looks inside a camera's rotation, so an undo that restored only the times and the number of
    // cameras would fail.
    EXPECT_EQ(doc.cameraTransitions[1].cameras[1].rotation.at(0, 1), whole.cameras[1].rotation.at(0, 1));
}

TEST_F(UndoCommands, ExposureOldValueIsTheScalerInForce)
{
    // Inside the colour transition's span nothing is in force: an entry that changes nothing.
    const QByteArray before = state();
    // The entry is still added to the stack although the saved project stays the same, so the
    // number of entries does not tell whether anything changed.
    new UndoSetExposureScaler(&doc, 3500, 4.0f);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(firstDifference(state(), before), "");

    // Time 8000 falls to the second colour transition. Its scaler was 1.5 before, and the undo
    // must return that value and not a default.
    new UndoSetExposureScaler(&doc, 8000, 4.0f);
    EXPECT_FLOAT_EQ(doc.colorTransitions[1].colorDtScaler, 4.0f);
    stack.undo();
    EXPECT_FLOAT_EQ(doc.colorTransitions[1].colorDtScaler, 1.5f);
}

TEST_F(UndoCommands, WorkerResultsKeepWhatTheWorkerDidNotCompute)
{
    // RMS: the worker's selection (frames 30..59) only; the rest of the curve stays.
    auto rms = worker([](PVD& w) {
        // The worker hands over two points, 30 and 45, in place of a whole curve.
        w.rmsCurve.clear();
        w.rmsCurve.insert(30, {5.0f, 5.0f});
        w.rmsCurve.insert(45, {6.0f, 6.0f});
        w.rmsMatchesCache.clear();
    });
    new UndoRmsCurveCopy(&doc, rms.get());
    QList<int> frames = doc.rmsCurve.keys();
    // The document's points lie 30 frames apart. Frame 30 is replaced, 45 is new, and 0 and
    // everything from 60 on are kept, which makes eleven points.
    EXPECT_EQ(frames, (QList<int>{0, 30, 45, 60, 90, 120, 150, 180, 210, 240, 270}));
    EXPECT_FLOAT_EQ(doc.rmsCurve.value(30).rms, 5.0f);
    EXPECT_FLOAT_EQ(doc.rmsCurve.value(60).rms, 1.0f);

    // Colour with an interval: one computed transition leaves the list as it is, still an entry.
    const QByteArray before = state();
    // The worker's list is cut by one and its first transition altered. Neither change may reach
    // the document, which the byte comparison below confirms.
    auto colour = worker([](PVD& w) {
        w.colorInterval = 2500;
        w.colorTransitions.removeLast();
        w.colorTransitions[0].eqmode = 3;
    });
    // Drops the signals of the RMS command, so the last check sees those of the colour command
    // alone.
    hub.take();
    new UndoColorCopy(&doc, colour.get());
    // The RMS command and the colour command, the second counted although it left the project
    // unchanged.
    EXPECT_EQ(stack.count(), 2);
    EXPECT_EQ(firstDifference(state(), before), "");
    EXPECT_EQ(hub.take(), (QStringList{"reloadTimeLine", "onPanoDefUpdated"}));
}

TEST_F(UndoCommands, RollingShutterUndoWritesEveryVideosOwnValue)
{
    // With correction off the document reports zeros; the videos' own values come back anyway.
    doc.videoSet.rollingShutterCorrection = false;
    // The command sets one percentage for the videos, whose own values differ: 0.3 for "a" and 0.2
    // for "b". A single remembered old value could not restore both.
    new UndoSetRollingShutterPercentage(&doc, 0.5);
    EXPECT_DOUBLE_EQ(doc.getRollingShutterPercentage(video("a")), 0.5);
    stack.undo();
    EXPECT_DOUBLE_EQ(doc.getRollingShutterPercentage(video("a")), 0.3);
    EXPECT_DOUBLE_EQ(doc.getRollingShutterPercentage(video("b")), 0.2);
}

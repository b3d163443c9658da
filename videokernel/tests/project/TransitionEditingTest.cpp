/*
 * Checks the editing operations of PanoVideoDef on a whole document: lookup by type code, add,
 * replace, remove, split and setting a projection. The fixture gives the six lists the same three
 * spans but a different state per index, so a test can tell which transition was copied, moved or
 * dropped. Some tests read single fields, others compare digest strings taken before and after a
 * call. The second half builds pairs of redo and undo closures from the same operations, and the
 * last test runs them as redo, undo, redo, undo on a copy of the fixture's document.
 */
#include "videokernel/tests/project/DocumentDigest.h"
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using PVD = PanoVideoDef;

PVD::Transition timing(qint64 start, qint64 end, int type = 0, bool editable = true)
{
    PVD::Transition t;
    t.start = start;
    t.end = end;
    t.type = type;
    t.editable = editable;
    return t;
}

template <class T> T timed(T t, qint64 start, qint64 end)
{
    t.start = start;
    t.end = end;
    return t;
}

Camera camera(double yaw)
{
    Camera c;
    c.f = 800.0 + yaw;
    c.cx = 960.0;
    c.cy = 540.0;
    c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
    return c;
}

PVD::ColorTransition colour(qint64 start, qint64 end, float scaler)
{
    PVD::ColorSubTransition sub;
    sub.start = start;
    sub.end = end;
    sub.colors.resize(2);
    PVD::ColorTransition c;
    c.setTransition(sub);
    c.start = start;
    c.end = end;
    c.colorDtScaler = scaler;
    return c;
}

// Every list holds transitions starting at 0, 1000 and 5000 ms (ends 0, 2000 and 6000), each
// carrying a state of its own.
class Editing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const qint64 spans[3][2] = {{0, 0}, {1000, 2000}, {5000, 6000}};
        // A fresh document already holds one default transition per list, which would shift the
        // indices by one if it stayed.
        doc.cameraTransitions.clear();
        doc.horizonTransitions.clear();
        doc.colorTransitions.clear();
        doc.maskTransitions.clear();
        doc.cropTransitions.clear();
        doc.orientationTransitions.clear();
        for (int i = 0; i < 3; ++i) {
            const qint64 s = spans[i][0], e = spans[i][1];
            PVD::CameraTransition c;
            // The first camera is the same in all three states; the second is at yaw 0.2, 0.4 and
            // 0.6, so the angle between the two differs from state to state.
            c.cameras = {camera(0.0), camera(0.2 * (i + 1))};
            doc.cameraTransitions.append(timed(c, s, e));
            PVD::HorizonTransition h;
            h.R = rotationFromYawPitchRoll(0.0, 0.1 * i, 0.0);
            doc.horizonTransitions.append(timed(h, s, e));
            doc.colorTransitions.append(colour(s, e, 1.0f + 0.5f * i));
            PVD::MaskTransition m;
            m.maskPoints = {MaskPoint{i, 10.0 * i, 5.0, 1}};
            doc.maskTransitions.append(timed(m, s, e));
            PVD::CropTransition k;
            k.xnMin = 0.1 * i;
            k.projectionType = i;
            doc.cropTransitions.append(timed(k, s, e));
            PVD::OrientationTransition o;
            o.R = rotationFromYawPitchRoll(0.3 * i, 0.0, 0.0);
            doc.orientationTransitions.append(timed(o, s, e));
        }
    }

    PVD doc;
};

} // namespace

TEST(TransitionEditingDefaults, FreshDocumentHoldsOneDefaultPerList)
{
    PVD doc;
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(doc.getTransitionCount(type), 1) << type;
    EXPECT_EQ(doc.getCropTransitionProjection(0), 0);
    EXPECT_EQ(doc.getCropTransitionProjection(1), -1);
    EXPECT_EQ(doc.getCropTransitionProjection(-1), -1);
    EXPECT_EQ(doc.colorTransitions.first().transitions.size(), 1);
    EXPECT_FLOAT_EQ(doc.colorTransitions.first().colorDtScaler, 1.0f);
    EXPECT_FALSE(doc.modified);
}

TEST(TransitionEditingDefaults, ConsideredStateFollowsCuttingAndOneVideoMode)
{
    struct Case {
        unsigned type;
        int cutting;
        bool oneVideo;
        int expected;  // the integer the timeline reads
    };
    // The result depends on type and cutting together: type 3 gives 0 with cutting 2 but 2 with
    // cutting 0 or 1. In one-video mode types 0 and 2 give 3, while 4 and 5 give 0.
    const Case cases[] = {
        {3, 2, false, 0},
        {3, 0, false, 2},
        {3, 1, false, 2},
        {5, 1, false, 1},
        {0, 1, false, 1},
        {4, 2, false, 0},
        {2, 1, false, 0},
        {7, 1, false, 0},
        {2, 2, true, 3},
        {0, 0, true, 3},
        {4, 1, true, 0},
        {5, 1, true, 0},
    };
    for (const Case& c : cases) {
        PVD doc;
        doc.panoDef.cutting = c.cutting;
        doc.enableOneVideoMode = c.oneVideo;
        // With one entry in the video set, isOneVideoMode follows the flag; the ASSERT confirms
        // this before the state is judged.
        doc.videoSet.videos.insert(QStringLiteral("/v/a.mp4"), PVD::VideoEntry());
        ASSERT_EQ(doc.isOneVideoMode(), c.oneVideo);
        EXPECT_EQ(int(doc.getConsideredState(c.type)), c.expected)
            << "type " << c.type << " cutting " << c.cutting << " one video " << c.oneVideo;
    }
}

TEST_F(Editing, CodesOutsideOneToFiveAddressTheCameraList)
{
    // With one camera transition fewer, a count of 2 can come from the camera list alone, as the
    // other lists still hold 3.
    doc.cameraTransitions.removeLast();
    for (int code : {0, 7, -1, 6}) {
        EXPECT_EQ(doc.getTransitionCount(code), 2) << code;
        EXPECT_EQ(doc.getTransition(code, 1).start, 1000) << code;
    }
    // The caller owns the clone. The dynamic_cast proves its real type, which makes the
    // static_cast after it valid.
    std::unique_ptr<PVD::Transition> clone(doc.cloneTransition(7, 1));
    ASSERT_NE(dynamic_cast<PVD::CameraTransition*>(clone.get()), nullptr);
    EXPECT_EQ(static_cast<PVD::CameraTransition*>(clone.get())->cameras.size(), 2);
    doc.removeTransition(7, 0);
    EXPECT_EQ(doc.cameraTransitions.size(), 1);
    EXPECT_EQ(doc.horizonTransitions.size(), 3);
}

TEST_F(Editing, LookupForEditIsNoneInsideATransition)
{
    for (int type = 0; type <= 5; ++type) {
        // 1500 lies between 1000 and 2000, where the state is still changing. At 2000 the
        // transition is complete and its own state is found; at exactly 1000 it has not begun, so
        // the previous one is found.
        EXPECT_EQ(doc.getTransitionForEdit(type, 1500), nullptr) << type;
        EXPECT_EQ(doc.getTransitionForEdit(type, 2000), &doc.getTransition(type, 1)) << type;
        EXPECT_EQ(doc.getTransitionForEdit(type, 1000), &doc.getTransition(type, 0)) << type;
    }
}

TEST_F(Editing, AddCopiesTheStateInForceAndReplaceTakesTheTiming)
{
    // At 3000 index 1 is in force, so its copy goes in at 2 with projection type 1 and xnMin 0.1,
    // while the timing and the editable flag come from the argument.
    EXPECT_EQ(doc.addTransition(PVD::PARAMETER_CROP, timing(3000, 3500, 3, false)), 2);
    const PVD::CropTransition& added = doc.cropTransitions[2];
    EXPECT_EQ(added.projectionType, 1);
    EXPECT_DOUBLE_EQ(added.xnMin, 0.1);
    EXPECT_EQ(added.end, 3500);
    EXPECT_FALSE(added.editable);
    // No transition starts before 0, so the first one is the source and the new one follows it at
    // index 1.
    EXPECT_EQ(doc.addTransition(PVD::PARAMETER_CROP, timing(0, 100)), 1);

    // The colour list moves its sub-transitions with the timing and becomes editable.
    doc.colorTransitions[1].editable = false;
    doc.replaceTransition(PVD::PARAMETER_COLORS, 1, timing(1100, 2500, 4, false));
    const PVD::ColorTransition& c = doc.colorTransitions[1];
    EXPECT_EQ(c.start, 1100);
    EXPECT_EQ(c.end, 2500);
    EXPECT_EQ(c.type, 4);
    EXPECT_TRUE(c.editable);
    EXPECT_EQ(c.transitions.first().start, 1100);
    EXPECT_EQ(c.transitions.last().end, 2500);

    doc.replaceTransition(PVD::PARAMETER_MASK, 1, timing(1100, 2500, 4, false));
    EXPECT_FALSE(doc.maskTransitions[1].editable);
    // Neither adding nor replacing sets the modified flag, in contrast to setProjection further
    // down.
    EXPECT_FALSE(doc.modified);
}

TEST_F(Editing, RemoveSplitAndRemoveStateIgnoreBadIndicesAndRemoveStateJoinsTheSpans)
{
    const std::string before = digest::of(doc);
    for (int bad : {-1, 3, 100})
        doc.removeTransition(PVD::PARAMETER_HORIZON, bad);
    EXPECT_EQ(digest::of(doc), before);

    // The last state, indices outside the list and a split of the initial state change nothing.
    for (int bad : {-1, 2, 3, 100})
        doc.removeState(PVD::PARAMETER_HORIZON, bad);
    for (int bad : {-1, 0, 3, 100})
        doc.splitTransition(PVD::PARAMETER_HORIZON, bad, 500);
    EXPECT_EQ(digest::of(doc), before);

    // Copied before the removal, because afterwards index 1 holds what was index 2.
    const ZMatrix second = doc.horizonTransitions[1].R;
    // Dropping state 0 lets the next transition start where the removed one did: 0-0 and 1000-2000
    // become 0-2000, with the state of the second.
    doc.removeState(PVD::PARAMETER_HORIZON, 0);
    ASSERT_EQ(doc.horizonTransitions.size(), 2);
    EXPECT_EQ(doc.horizonTransitions[0].start, 0);
    EXPECT_EQ(doc.horizonTransitions[0].end, 2000);
    EXPECT_EQ(digest::matrix(doc.horizonTransitions[0].R), digest::matrix(second));
    EXPECT_EQ(doc.horizonTransitions[1].start, 5000);
}

TEST_F(Editing, SplittingAColourTransitionDropsTheSubTransitionsBeforeTheCut)
{
    // A colour transition made of three keyframes 1000-1200, 1200-1600, 1600-2000.
    PVD::ColorTransition& c = doc.colorTransitions[1];
    QList<PVD::ColorSubTransition> subs;
    for (qint64 s : {1000, 1200, 1600}) {
        PVD::ColorSubTransition sub;
        sub.start = s;
        sub.end = s == 1600 ? 2000 : (s == 1000 ? 1200 : 1600);
        sub.colors.resize(2);
        subs.append(sub);
    }
    c.setTransitions(subs);
    ASSERT_FALSE(c.editable);

    // The cut at 1400 falls in the keyframe 1200-1600. The second half loses 1000-1200, starts
    // with 1400-1600 and keeps 1600-2000, which leaves two sub-transitions.
    doc.splitTransition(PVD::PARAMETER_COLORS, 1, 1400);
    ASSERT_EQ(doc.colorTransitions.size(), 4);
    const PVD::ColorTransition& second = doc.colorTransitions[2];
    EXPECT_EQ(second.start, 1400);
    EXPECT_EQ(doc.colorTransitions[1].end, 1400);
    ASSERT_EQ(second.transitions.size(), 2);
    EXPECT_EQ(second.transitions[0].start, 1400);
    EXPECT_EQ(second.transitions[0].end, 1600);
    EXPECT_EQ(second.transitions[1].start, 1600);
}

TEST_F(Editing, SetColorTransitionsLeavesTheSameStorageAlone)
{
    const QList<PVD::ColorTransition> held = doc.colorTransitions;
    // Copying a QList shares its storage. constFirst reads without detaching, whereas a non-const
    // access could give the document its own storage and spoil the comparison.
    const PVD::ColorTransition* storage = &doc.colorTransitions.constFirst();
    doc.setColorTransitions(held);
    EXPECT_EQ(&doc.colorTransitions.constFirst(), storage);
    doc.setColorTransitions({colour(0, 0, 3.0f)});
    EXPECT_EQ(doc.colorTransitions.size(), 1);
    EXPECT_FLOAT_EQ(doc.colorTransitions[0].colorDtScaler, 3.0f);
}

TEST_F(Editing, SetProjectionAppliesCropHorizonAndOrientationAtThePosition)
{
    ProjectionParameters p;
    ZProjection::create(p.projection, 0);
    p.cropX = 0.25;
    p.cropY = 0.1;
    p.cropWidth = 0.5;
    p.cropHeight = 0.4;
    p.rotation = ZQuaternion(std::cos(0.1), 0.0, 0.0, std::sin(0.1));
    double w = 0.0, h = 0.0;
    p.projection->planeSize(w, h);
    const QString orientationBefore = digest::list("o", doc.orientationTransitions);
    const ZMatrix horizonBefore = doc.horizonTransitions[1].R;

    PVD::ChangeList changes;
    // With flags 0 the crop and the horizon are applied but not the orientation, and 0x30 reports
    // both changes. At 3000 index 1 is in force in these lists.
    EXPECT_EQ(doc.setProjection(p, 3000, 0, &changes), 0x30);
    EXPECT_TRUE(doc.modified);
    EXPECT_DOUBLE_EQ(doc.directorsCutSizeRatio, (w * 0.5) / (h * 0.4));
    const PVD::CropTransition& crop = doc.cropTransitions[1];
    EXPECT_DOUBLE_EQ(crop.xnMin, 0.25);
    EXPECT_DOUBLE_EQ(crop.xnMax, 0.75);
    EXPECT_DOUBLE_EQ(crop.ynMin, 0.1);
    EXPECT_DOUBLE_EQ(crop.ynMax, 0.5);
    EXPECT_EQ(crop.projectionType, 0);
    const ZMatrix expected = horizonBefore * rotationFromQuaternion(p.rotation);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(doc.horizonTransitions[1].R.at(r, c), expected.at(r, c), 1e-12);
    EXPECT_EQ(digest::list("o", doc.orientationTransitions), orientationBefore);
    EXPECT_EQ(changes, (PVD::ChangeList{{4, 1}, {1, 1}}));

    // The same projection again changes nothing in the crop; a rotation of 1e-4 or less in
    // every element is no horizon change, though the product is stored.
    changes.clear();
    // A quaternion holds the half angle, so this is a turn of 0.00008 about x. No matrix element
    // moves by more than about 8e-5, which stays under the limit of 1e-4.
    p.rotation = ZQuaternion(std::cos(0.00004), std::sin(0.00004), 0.0, 0.0);
    const ZMatrix beforeTiny = doc.horizonTransitions[1].R;
    EXPECT_EQ(doc.setProjection(p, 3000, 0x30, &changes), 0);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_NE(digest::matrix(doc.horizonTransitions[1].R), digest::matrix(beforeTiny));

    // Inside a transition nothing applies, but the ratio is set and the other bits pass.
    doc.directorsCutSizeRatio = 1.0;
    p.cropWidth = 1.0;
    p.rotation = ZQuaternion(std::cos(0.3), 0.0, std::sin(0.3), 0.0);
    // The bits in 0x70 come back only for reported changes and the rest pass through, so 0x171
    // becomes 0x101.
    EXPECT_EQ(doc.setProjection(p, 1500, 0x71 | 0x100, &changes), 0x101);
    EXPECT_DOUBLE_EQ(doc.directorsCutSizeRatio, (w * 1.0) / (h * 0.4));
    EXPECT_TRUE(changes.isEmpty());

    // 6500 is past the last end, so index 2 is in force. With 0x40 alone just the orientation
    // changes, even though the crop there has another projection type.
    EXPECT_EQ(doc.setProjection(p, 5500 + 1000, 0x40, &changes), 0x40);
    EXPECT_EQ(changes, (PVD::ChangeList{{5, 2}}));
}

// The undo commands of the timeline: each keeps what its first redo needs and calls one
// operation in redo and one in undo. Replaying redo, undo, redo must give the first redo's
// document, and undo the original one.
namespace {

// The closures keep their saved data behind shared_ptr: with plain captures by value redo could
// not write to it, and undo would hold a separate copy.
struct Command {
    std::function<void(PVD&)> redo;
    std::function<void(PVD&)> undo;
};

// Undo puts back just the old timing, which is enough because replacing leaves the state alone.
// The flag keeps a second redo from overwriting what the first one saved.
Command editCommand(int type, int index, PVD::Transition newTiming)
{
    auto old = std::make_shared<PVD::Transition>();
    auto first = std::make_shared<bool>(true);
    return {[=](PVD& d) {
                if (*first) {
                    const PVD::Transition& t = d.getTransition(type, index);
                    *old = timing(t.start, t.end, t.type, t.editable);
                    *first = false;
                }
                d.replaceTransition(type, index, newTiming);
            },
            [=](PVD& d) { d.replaceTransition(type, index, *old); }};
}

// The index is known only once the add has run, as it depends on the start: 3000 gives 2 and 0
// gives 1. Redo stores it again for the next undo.
Command addCommand(int type, PVD::Transition t)
{
    auto index = std::make_shared<int>(-1);
    return {[=](PVD& d) { *index = d.addTransition(type, t); },
            [=](PVD& d) { d.removeTransition(type, *index); }};
}

// The clone is taken before the removal and stays owned by the command. Undo passes a bare pointer
// and can run again, so the insertion must not take it over.
Command removeCommand(int type, int index)
{
    auto kept = std::make_shared<std::unique_ptr<PVD::Transition>>();
    return {[=](PVD& d) {
                if (!*kept)
                    kept->reset(d.cloneTransition(type, index));
                d.removeTransition(type, index);
            },
            [=](PVD& d) { d.insertTransition(type, index, kept->get()); }};
}

// The index needs a successor, since removing a state also moves the next transition's start back.
// Undo therefore takes two steps: insert the clone, then give the next one its saved start. For
// index 0 the joined 0-2000 becomes 0-0 and 1000-2000 again.
Command removeStateCommand(int type, int index)
{
    auto kept = std::make_shared<std::unique_ptr<PVD::Transition>>();
    auto nextStart = std::make_shared<qint64>(0);
    return {[=](PVD& d) {
                if (!*kept) {
                    kept->reset(d.cloneTransition(type, index));
                    *nextStart = d.getTransition(type, index + 1).start;
                }
                d.removeState(type, index);
            },
            [=](PVD& d) {
                d.insertTransition(type, index, kept->get());
                const PVD::Transition& next = d.getTransition(type, index + 1);
                d.replaceTransition(type, index + 1, timing(*nextStart, next.end, next.type, next.editable));
            }};
}

Command splitCommand(int type, int index, int position)
{
    auto kept = std::make_shared<std::unique_ptr<PVD::Transition>>();
    return {[=](PVD& d) {
                if (!*kept)
                    kept->reset(d.cloneTransition(type, index));
                d.splitTransition(type, index, position);
            },
            [=](PVD& d) {
                // Both removals use the same index, since the second half moves into the place of
                // the first; then the uncut clone goes back in.
                d.removeTransition(type, index);
                d.removeTransition(type, index);
                d.insertTransition(type, index, kept->get());
            }};
}

Command projectionCommand(ProjectionParameters p, qint64 position, int flags)
{
    auto snapshot = std::make_shared<std::unique_ptr<PVD>>();
    auto saved = std::make_shared<bool>(false);
    return {[=](PVD& d) {
                // The full copy must come before setProjection, or it would hold the edited
                // document. saveSnapshot gets the changed bits on the first redo only, when the
                // snapshot is new.
                if (!*snapshot)
                    snapshot->reset(new PVD(d));
                const int changed = d.setProjection(p, position, flags);
                if (!*saved) {
                    d.saveSnapshot(**snapshot, changed);
                    *saved = true;
                }
            },
            [=](PVD& d) { d.restoreSnapshot(**snapshot); }};
}

Command exposureCommand(qint64 position, float value)
{
    auto old = std::make_shared<float>(0.0f);
    auto first = std::make_shared<bool>(true);
    return {[=](PVD& d) {
                if (*first) {
                    // The lookup gives null inside a transition, so the position must lie outside
                    // one. A failed ASSERT_NE leaves just this lambda, which works because it
                    // returns void, and not the whole test.
                    auto* t = static_cast<PVD::ColorTransition*>(d.getTransitionForEdit(PVD::PARAMETER_COLORS, position));
                    ASSERT_NE(t, nullptr);
                    *old = t->colorDtScaler;
                    *first = false;
                }
                d.setExposureScaler(position, nullptr, value);
            },
            [=](PVD& d) { d.setExposureScaler(position, nullptr, *old); }};
}

} // namespace

TEST_F(Editing, EveryUndoPatternReplaysToTheSameDocument)
{
    ProjectionParameters projection;
    ZProjection::create(projection.projection, 2);
    projection.cropX = 0.2;
    projection.cropWidth = 0.6;
    projection.rotation = ZQuaternion(std::cos(0.2), 0.0, std::sin(0.2), 0.0);

    struct Case {
        const char* name;
        Command command;
    };
    std::vector<Case> cases;
    // Code 7 goes to the camera list just as 0 does, so undo has to work for such codes too.
    for (int type : {0, 1, 2, 3, 4, 5, 7}) {
        cases.push_back({"edit", editCommand(type, 1, timing(1200, 2600, 6, false))});
        cases.push_back({"add", addCommand(type, timing(3000, 4000, 2))});
        cases.push_back({"add at start", addCommand(type, timing(0, 500))});
        cases.push_back({"remove", removeCommand(type, 1)});
        cases.push_back({"remove state", removeStateCommand(type, 0)});
        // Index 1 is the highest usable one here: 2 is the last state, which removeState leaves
        // alone and which has no successor.
        cases.push_back({"remove middle state", removeStateCommand(type, 1)});
        cases.push_back({"split", splitCommand(type, 1, 1500)});
        cases.push_back({"split last", splitCommand(type, 2, 5250)});
    }
    cases.push_back({"projection", projectionCommand(projection, 3000, 0)});
    cases.push_back({"projection all", projectionCommand(projection, 6500, 0x70)});
    // 1500 is inside a transition, so no list takes the projection, yet the redo must still alter
    // the document and the undo must restore it.
    cases.push_back({"projection inside", projectionCommand(projection, 1500, 0x70)});
    cases.push_back({"exposure", exposureCommand(2500, 4.0f)});

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << cases[i].name << " #" << i);
        PVD d(doc);
        cases[i].command.redo(d);
        const std::string afterRedo = digest::of(d);
        const std::string original = digest::of(doc);
        // A redo without effect would let the undo checks pass for nothing.
        EXPECT_NE(afterRedo, digest::of(doc));
        cases[i].command.undo(d);
        EXPECT_EQ(digest::of(d), original);
        cases[i].command.redo(d);
        EXPECT_EQ(digest::of(d), afterRedo);
        // The second undo shows that the data saved by the first redo survives a full cycle.
        cases[i].command.undo(d);
        EXPECT_EQ(digest::of(d), original);
    }
}

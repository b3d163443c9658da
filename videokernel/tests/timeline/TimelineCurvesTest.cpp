/*
 * Checks the per-frame curves and queries that PanoVideoDef derives from its analysis data: camera
 * motion, RMS points, exposure changes, frames picked for range stitching, and the horizon
 * transition query. Each test fills the public fields of a fresh document directly, calls the
 * getter, and compares it with values worked out by hand. Several tests change the same document
 * step by step, so the order of their statements matters. The two helpers at the top supply
 * rotations of known angle and documents with a known set of videos.
 */
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// The components are in the order w, x, y, z and use half the angle, so this turns about the z
// axis. Products of such quaternions add their angles, which lets the tests predict results by
// plain arithmetic.
ZQuaternion yaw(double angle)
{
    return ZQuaternion(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2));
}

// The keys run from /v/cam0.mp4 upwards, and the exposure test looks its videos up by these names.
PanoVideoDef withVideos(int count, double fps = 30.0)
{
    PanoVideoDef doc;
    for (int i = 0; i < count; ++i)
        doc.videoSet.videos.insert(QStringLiteral("/v/cam%1.mp4").arg(i), PanoVideoDef::VideoEntry());
    doc.videoSet.fps = fps;
    return doc;
}

} // namespace

TEST(TimelineCurves, MotionPairsPerAnalysedFrame)
{
    PanoVideoDef doc = withVideos(1);
    // A single rotation has no neighbour to differ from, so there is no entry at all.
    doc.rigStabilisationRotation = {yaw(0.1)};
    EXPECT_TRUE(doc.getMotionCurve().isEmpty());

    // Three rotations give two steps, each written as a pair of values: 0.3 - 0.1 = 0.2, then 0.3
    // - 0.3 = 0. Without a rigNotStabilizedPart both values of a pair are equal.
    doc.rigStabilisationRotation = {yaw(0.1), yaw(0.3), yaw(0.3)};
    QList<double> curve = doc.getMotionCurve();
    ASSERT_EQ(curve.size(), 4);
    EXPECT_NEAR(curve[0], 0.2, 1e-12);
    EXPECT_NEAR(curve[1], 0.2, 1e-12);
    EXPECT_EQ(curve[2], 0.0);
    EXPECT_EQ(curve[3], 0.0);

    // The part stabilisation leaves composes with the frame's change; angles are not folded
    // into [0, pi].
    doc.rigStabilisationRotation = {yaw(0.0), yaw(0.5)};
    // The first value of the pair includes the remaining part, 0.5 + 4.0 = 4.5, while the second
    // is the step of the stabilisation rotation alone, 0.5.
    doc.rigNotStabilizedPart = {yaw(0.0), yaw(4.0)};
    curve = doc.getMotionCurve();
    ASSERT_EQ(curve.size(), 2);
    EXPECT_NEAR(curve[0], 4.5, 1e-12);
    EXPECT_NEAR(curve[1], 0.5, 1e-12);
    // 4.0 is above pi; a folded angle would read 2 pi - 4.0, about 2.28.
    doc.rigStabilisationRotation = {yaw(0.0), yaw(4.0)};
    EXPECT_NEAR(doc.getMotionCurve()[1], 4.0, 1e-12);

    // Rotations alone are not enough: a document without videos gives an empty curve.
    PanoVideoDef none;
    none.rigStabilisationRotation = {yaw(0.1), yaw(0.3)};
    EXPECT_TRUE(none.getMotionCurve().isEmpty());
}

TEST(TimelineCurves, RmsPointsSplitByTheirCalibration)
{
    PanoVideoDef doc = withVideos(3);
    doc.panoDef.cameras.resize(3);
    doc.cameraTransitions[0].cameras.resize(3);
    doc.cameraTransitions[0].cameras[1].rotation = rotationFromYawPitchRoll(0.5, 0.0, 0.0);
    doc.cameraTransitions[0].cameras[2].rotation = rotationFromYawPitchRoll(1.5, 0.0, 0.0);
    // The expected reference sums camera index times the trace of its rotation. A pure yaw has
    // trace 1 + 2 cos(angle), and camera 0 drops out through its weight of 0. Here that is about
    // 2.755 + 2.283 = 5.038.
    const float current = static_cast<float>(1 * (1 + 2 * std::cos(0.5)) + 2 * (1 + 2 * std::cos(1.5)));
    EXPECT_TRUE(doc.getRmsCurve().isEmpty());

    // The curve lists triples of frame, RMS of a point from another calibration, and RMS of a
    // point from the current one, with 0 in the slot that does not apply. A reference off by
    // 0.0009 still counts as current, one off by 0.01 does not.
    doc.rmsCurve.insert(4, PanoVideoDef::RmsCurvePoint{2.0f, current + 0.0009f});
    doc.rmsCurve.insert(9, PanoVideoDef::RmsCurvePoint{1.5f, current + 0.01f});
    EXPECT_EQ(doc.getRmsCurve(), (QList<double>{4, 0, 2.0, 9, 1.5, 0}));

    // Rolling-shutter ratios are part of the calibration once the correction is on.
    doc.panoDef.pictures.resize(3);
    for (PanoVideoDef::VideoEntry& v : doc.videoSet.videos)
        v.rollingShutterPercentage = 0.5;
    doc.videoSet.rollingShutterAvailable = true;
    doc.videoSet.rollingShutterCorrection = true;
    // Three videos at 0.5 raise the current reference by 150. Frame 9 now matches, and frame 4,
    // whose reference lacks that term, moves to the other slot.
    doc.rmsCurve[9].reference = current + 150.0f;
    EXPECT_EQ(doc.getRmsCurve(), (QList<double>{4, 2.0, 0, 9, 0, 1.5}));

    // One cached frame makes the argument's effect visible: false only detaches the points from
    // the current calibration, true also empties the match cache. The RMS values themselves
    // survive both calls.
    doc.rmsMatchesCache.addFrame(4, {0}, {RmsLinkMatches()});
    doc.invalidateRmsCurve(false);
    EXPECT_EQ(doc.getRmsCurve(), (QList<double>{4, 2.0, 0, 9, 1.5, 0}));
    EXPECT_EQ(doc.rmsMatchesCache.frameMap().size(), 1u);
    doc.invalidateRmsCurve(true);
    EXPECT_TRUE(doc.rmsMatchesCache.frameMap().empty());
    EXPECT_EQ(doc.rmsCurve[4].reference, -1.0f);
    EXPECT_EQ(doc.rmsCurve[4].rms, 2.0f);
}

TEST(TimelineCurves, DeltaExposureIsTheLargestLogChange)
{
    PanoVideoDef doc = withVideos(2);
    // The number of rotations sets the length of the curve, here five entries.
    doc.rigStabilisationRotation.resize(5);
    auto& a = doc.videoSet.videos["/v/cam0.mp4"];
    auto& b = doc.videoSet.videos["/v/cam1.mp4"];
    // The stored numbers are read as ratios, and entry i is the largest absolute logarithm at
    // frame i + 1. Frame 1 has 2.0 and 0.5, which both give log 2; frame 2 has 1.0, which gives 0;
    // frame 3 gives log 4.
    a.exposure = {{1, 2.0}, {2, 1.0}};
    b.exposure = {{1, 0.5}, {3, 4.0}, {4, 8.0}};
    QList<double> curve = doc.getDeltaExposureCurves();
    ASSERT_EQ(curve.size(), 5);
    EXPECT_DOUBLE_EQ(curve[0], std::log(2.0));
    EXPECT_EQ(curve[1], 0.0);
    EXPECT_DOUBLE_EQ(curve[2], std::log(4.0));
    EXPECT_DOUBLE_EQ(curve[3], std::log(8.0));
    EXPECT_EQ(curve[4], 0.0);
    EXPECT_EQ(b.exposure.size(), 3);   // missing frames read as 0, never added

    // A delay moves the first frame read: (100 + 1) x 30 / 1000 = 3.03, so frames 4, 5, ...
    b.dt = 100;
    curve = doc.getDeltaExposureCurves();
    // The second video now starts at frame 4 with 8.0, which outweighs the first video's 2.0 at
    // frame 1. In the next entry its frame 5 is missing and the first video's 1.0 gives 0.
    EXPECT_DOUBLE_EQ(curve[0], std::log(8.0));
    EXPECT_DOUBLE_EQ(curve[1], 0.0);

    // One video without exposure data empties the whole curve, although the other still has
    // values.
    a.exposure.clear();
    EXPECT_TRUE(doc.getDeltaExposureCurves().isEmpty());
}

TEST(TimelineCurves, RangeStitchingFrames)
{
    PanoVideoDef doc = withVideos(1);
    doc.setSelectionBegin(0);
    doc.setSelectionEnd(10000);
    // Ten seconds at 30 fps are 300 frames, so five picks lie 60 apart. With no rotation data each
    // window yields its first frame.
    EXPECT_EQ(doc.selectRangeStitchingFrames(5), (QList<int>{0, 60, 120, 180, 240}));
    EXPECT_TRUE(doc.selectRangeStitchingFrames(0).isEmpty());

    // Windows [1, 3), [3, 5), [5, 7), [7, 9), [9, 11) after the selection's first frame s; the
    // still first and last frames are never chosen, a tie keeps the earlier frame, a frame the
    // analysis did not reach is passed over, and a window without any gives its first frame.
    struct Case { qint64 begin, end; int s; };
    for (const Case c : {Case{0, 370, 0}, Case{1000, 1370, 30}}) {
        // Window by window: 0.1 at frame 2 beats 0.3; frames 3 and 4 tie at 0.2; frame 5 has no
        // entry, so 6 wins; 7 and 8 have none, so 7 is taken; 0.01 at frame 10 beats 0.05. Frames
        // 0 and 11 do not turn at all and would win if they were candidates.
        const std::pair<int, double> angles[] = {{0, 0.0}, {1, 0.3}, {2, 0.1}, {3, 0.2}, {4, 0.2}, {6, 0.5},
                                                 {9, 0.05}, {10, 0.01}, {11, 0.0}};
        doc.deltaRotation_robust.clear();
        for (const auto& a : angles)
            doc.deltaRotation_robust.insert(c.s + a.first, yaw(a.second));
        doc.setSelectionBegin(c.begin);
        doc.setSelectionEnd(c.end);
        // The list is the same for the selection starting at frame 30, because the picks are
        // counted from the selection's first frame.
        EXPECT_EQ(doc.selectRangeStitchingFrames(5), (QList<int>{2, 3, 6, 7, 10})) << c.begin;
        // Looking up the missing frames 5, 7 and 8 must not insert them.
        EXPECT_EQ(doc.deltaRotation_robust.size(), 9);
    }
}

TEST(TimelineCurves, HorizonTransitionQuery)
{
    PanoVideoDef doc;
    EXPECT_FALSE(doc.isInHorizonTransition());   // only the default transition, 0 to 0
    PanoVideoDef::Transition t;
    t.start = 1000;
    t.end = 2000;
    doc.addTransitionToList(doc.horizonTransitions, t);
    // Both ends are exclusive: exactly 1000 and exactly 2000 lie outside the transition.
    const std::pair<qint64, bool> cases[] = {{0, false}, {1000, false}, {1001, true}, {1999, true},
                                             {2000, false}, {2500, false}};
    for (const auto& c : cases) {
        doc.setPosition(c.first);
        EXPECT_EQ(doc.isInHorizonTransition(), c.second) << c.first;
    }
    // An empty list, without even the default transition, must be handled too.
    doc.horizonTransitions.clear();
    EXPECT_FALSE(doc.isInHorizonTransition());
}

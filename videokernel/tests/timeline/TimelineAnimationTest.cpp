/*
 * Builds PanoAnimation objects from a small document and checks what they make of it over time.
 * The constructor turns the document's transitions, given in milliseconds, into tracks of
 * keyframes keyed by frame number, with -1 for the base state. After that an attached panorama or
 * projection is written to directly at each attach, seek or nextFrame. Changes to the document are
 * followed by a new PanoAnimation, since the tracks are taken over when it is built.
 */
#include "timeline/PanoAnimation.h"
#include "project/PanoVideoDef.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ZMatrix yawMatrix(double angle)
{
    return rotationFromYawPitchRoll(angle, 0.0, 0.0);
}

// Angle in radians between two rotations. The absolute value makes q and -q equal, the division
// allows quaternions that are not of unit length, and the min keeps rounding from pushing acos
// past 1, which would give NaN.
double angleBetween(const ZQuaternion& a, const ZQuaternion& b)
{
    const double d = std::fabs(a.Dot(b)) / (a.Length() * b.Length());
    return 2.0 * std::acos(std::min(1.0, d));
}

// Two videos at 30 fps, seam cutting by graph (no smart cut), a horizon transition from
// 1000 ms to 2000 ms (frames 30 to 60) and a second camera transition.
PanoVideoDef project()
{
    PanoVideoDef doc;
    doc.videoSet.fps = 30.0;
    doc.videoSet.videos.insert("/v/a.mp4", PanoVideoDef::VideoEntry());
    doc.videoSet.videos.insert("/v/b.mp4", PanoVideoDef::VideoEntry());
    doc.panoDef.cutting = 0;
    doc.panoDef.cameras.resize(2);
    doc.panoDef.pictures.resize(2);
    doc.cameraTransitions[0].cameras.resize(2);
    doc.cameraTransitions[0].cameras[1].rotation = yawMatrix(1.0);

    PanoVideoDef::Transition t;
    t.start = 1000;
    t.end = 2000;
    // The returned index is used at once, since the new entry's place depends on its start time.
    const int h = PanoVideoDef::addTransitionToList(doc.horizonTransitions, t);
    doc.horizonTransitions[h].R = yawMatrix(0.6);
    t.start = 3000;
    t.end = 4000;
    const int c = PanoVideoDef::addTransitionToList(doc.cameraTransitions, t);
    // The added transition already has its two cameras without a resize here, and only the second
    // is turned further, from yaw 1 to yaw 2, over frames 90 to 120.
    doc.cameraTransitions[c].cameras[1].rotation = yawMatrix(2.0);
    return doc;
}

} // namespace

TEST(TimelineAnimation, TracksFromTheDocument)
{
    PanoVideoDef doc = project();
    PanoVideoDef::Transition t;
    t.start = 1010;   // frame 30 again: replaces the earlier transition
    t.end = 1500;
    const int h = PanoVideoDef::addTransitionToList(doc.horizonTransitions, t);
    doc.horizonTransitions[h].R = yawMatrix(0.9);
    doc.videoSet.videos["/v/a.mp4"].dt = 500;
    doc.videoSet.videos["/v/b.mp4"].dt = -500;
    // The constructor takes the document by reference and puts a default entry into a list that is
    // empty.
    doc.maskTransitions.clear();

    PanoAnimation animation(doc);
    EXPECT_EQ(doc.maskTransitions.size(), 1);   // given its default
    EXPECT_EQ(animation.cameraTrack.keyframes.keys(), (QList<qint64>{-1, 90}));
    EXPECT_EQ(animation.cameraTrack.keyframes[90].end, 120);
    ASSERT_EQ(animation.horizonTrack.keyframes.keys(), (QList<qint64>{-1, 30}));
    EXPECT_EQ(animation.horizonTrack.keyframes[30].end, 45);
    EXPECT_EQ(animation.colorSubTrack.keyframes.keys(), QList<qint64>{-1});
    EXPECT_EQ(animation.colorTrack.keyframes.keys(), QList<qint64>{-1});
    EXPECT_EQ(animation.maskTrack.keyframes.size(), 1);
    ASSERT_EQ(animation.delayFractions.size(), 2);
    // The expected numbers fit (ms + 1) * fps / 1000 with the whole frames taken off: 501 * 0.03 =
    // 15.03 leaves 0.03, and -499 * 0.03 = -14.97 leaves -0.97, so the fraction keeps the sign of
    // the delay.
    EXPECT_NEAR(animation.delayFractions[0], 0.03, 1e-12);
    EXPECT_NEAR(animation.delayFractions[1], -0.97, 1e-12);
    EXPECT_EQ(animation.rollingShutterPercentages, (QVector<double>{0.0, 0.0}));

    // Smart cut keeps only the base states of the geometry.
    doc.panoDef.cutting = 1;
    PanoAnimation smart(doc);
    EXPECT_EQ(smart.cameraTrack.keyframes.size(), 1);
    EXPECT_EQ(smart.horizonTrack.keyframes.size(), 1);

    // The added millisecond matters here: 1001 * 0.02997 is just under 30 and 1002 * 0.02997 just
    // over it, while 999 ms at 30 fps already reaches frame 30.
    EXPECT_EQ(PanoAnimation::frameOf(1000, 29.97), 29);
    EXPECT_EQ(PanoAnimation::frameOf(1001, 29.97), 30);
    EXPECT_EQ(PanoAnimation::frameOf(999, 30.0), 30);
}

// The value sums up how the cameras are turned against the first one. For two cameras it is the
// trace of their relative rotation, 1 + 2 cos(angle), so yaw 1 gives about 2.08 and yaw 2 about
// 0.17. The horizon turn between frames 30 and 60 does not show in it, as it is common to both.
TEST(TimelineAnimation, RigSignature)
{
    PanoVideoDef doc = project();
    PanoAnimation animation(doc);
    const float base = static_cast<float>(1 + 2 * std::cos(1.0));
    const float moved = static_cast<float>(1 + 2 * std::cos(2.0));
    EXPECT_FLOAT_EQ(animation.weightedValueAt(0, 2), base);
    EXPECT_FLOAT_EQ(animation.weightedValueAt(90, 2), base);
    const float halfway = animation.weightedValueAt(105, 2);
    EXPECT_LT(std::min(base, moved), halfway);
    EXPECT_LT(halfway, std::max(base, moved));
    EXPECT_FLOAT_EQ(animation.weightedValueAt(120, 2), moved);
    EXPECT_FLOAT_EQ(animation.weightedValueAt(5000, 2), moved);
    EXPECT_EQ(animation.weightedValueAt(0, 1), 0.0f);

    // Identical rotations give the sum of 3 i; rolling-shutter ratios add 100 each.
    PanoVideoDef plain;
    plain.panoDef.pictures.resize(2);
    plain.videoSet.videos.insert("/v/a.mp4", PanoVideoDef::VideoEntry());
    plain.videoSet.videos.insert("/v/b.mp4", PanoVideoDef::VideoEntry());
    plain.setRollingShutterPercentage(0.25);
    // Four equal cameras give 3 * (1 + 2 + 3) = 18. The ratio of 0.25 set above does not count
    // until the two flags below are on; then the two videos add 25 each, which makes 68, or 50 for
    // a single camera.
    EXPECT_EQ(PanoAnimation(plain).weightedValueAt(7, 4), 18.0f);
    plain.videoSet.rollingShutterAvailable = true;
    plain.videoSet.rollingShutterCorrection = true;
    EXPECT_EQ(PanoAnimation(plain).weightedValueAt(7, 4), 68.0f);
    EXPECT_EQ(PanoAnimation(plain).weightedValueAt(7, 1), 50.0f);
}

TEST(TimelineAnimation, AttachedPanoramaFollowsTheTimeline)
{
    PanoVideoDef doc = project();
    PanoAnimation animation(doc);
    PanoDef pano;
    pano.cameras.resize(2);
    pano.colorEqMode = 0;

    // Writes the state of frame 10 into pano right away and keeps the pointer for later frames, so
    // pano has to live as long as it is attached. Frame 10 lies before the horizon transition,
    // hence the identity.
    animation.attachPanorama(&pano, 10);
    EXPECT_EQ(pano.colorEqMode, 1);
    EXPECT_LT(angleBetween(animation.horizonRotation, ZQuaternion::IDENTITY), 1e-12);
    EXPECT_LT(angleBetween(quaternionFromRotation(pano.cameras[1].rotation), quaternionFromRotation(yawMatrix(1.0))), 1e-9);

    // Inside the horizon transition at once after a seek, then frame by frame to its end.
    animation.seek(45);
    const double mid = angleBetween(animation.horizonRotation, ZQuaternion::IDENTITY);
    EXPECT_GT(mid, 0.01);
    EXPECT_LT(mid, 0.59);
    // Sixteen steps from frame 45 to 61, one past the transition's last frame 60, where the full
    // yaw of 0.6 must be reached. The camera transition starts only at frame 90, so camera 1 still
    // has its yaw of 1.
    for (int f = 46; f <= 61; ++f)
        animation.nextFrame();
    EXPECT_LT(angleBetween(animation.horizonRotation, quaternionFromRotation(yawMatrix(0.6))), 1e-9);
    // Every camera carries the horizon: c_i h.
    const ZQuaternion expected = quaternionFromRotation(yawMatrix(1.0)) * quaternionFromRotation(yawMatrix(0.6));
    EXPECT_LT(angleBetween(quaternionFromRotation(pano.cameras[1].rotation), expected), 1e-9);
    EXPECT_EQ(pano.xnMax, 1.0);

    // Stabilisation: the frame's rotation, the last one past the end.
    doc.setStabilizationEnabled(true);
    // Stabilisation needs motion data besides the switch, and one entry in one video is enough to
    // make it active.
    doc.videoSet.videos["/v/a.mp4"].motion.insert(0, ZQuaternion::IDENTITY);
    const ZQuaternion s0(std::cos(0.1), std::sin(0.1), 0.0, 0.0);
    const ZQuaternion s1(std::cos(0.2), std::sin(0.2), 0.0, 0.0);
    doc.rigStabilisationRotation = {s0, s1};
    // Built after the changes, so that it reads the document with stabilisation on.
    PanoAnimation stabilised(doc);
    ProjectionParameters view;
    stabilised.attachProjection(&view, 0);
    EXPECT_LT(angleBetween(view.rotation, s0), 1e-12);
    stabilised.nextFrame();
    stabilised.nextFrame();
    // Two steps from frame 0 lead to frame 2, but there are rotations for frames 0 and 1 only, so
    // the last one, s1, stays in force.
    EXPECT_EQ(stabilised.frame, 2);
    EXPECT_LT(angleBetween(view.rotation, s1), 1e-12);
    EXPECT_EQ(view.projection->typeId(), 0);
    EXPECT_EQ(view.cropWidth, 1.0);
}

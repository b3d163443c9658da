/*
 * Exercises the rotation estimators from single steps up to whole estimate calls, using scripted
 * detectors, blank images and hand-placed key points. The Open wrapper exposes the inherited state
 * of the two frame slots, so a test can fill them, write correspondences or descriptors, and run
 * fitting, matching or the redetection decision alone. Filling comes first, because the rows and
 * descriptors are attached to the undistorted lists that it builds. Many cases sit on both sides
 * of a limit, so moving a threshold by one shows up as a failure.
 */
#include "motion/RotationEstimator.h"

#include "videokernel/tests/motion/MotionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using motiontest::ScriptedDetector;

namespace {

// Places the centre and the circle radius at half the given size. f takes the field of view in
// radians, so 150 degrees gives about 2.618. updateGeometry comes last so that it sees the final
// values.
Camera fisheye(int size, double fovDegrees)
{
    Camera c;
    c.model = LensModel_fisheye;
    c.cx = size / 2.0;
    c.cy = size / 2.0;
    c.f = fovDegrees * M_PI / 180.0;
    c.fisheye_radius = size / 2.0;
    c.updateGeometry(0);
    return c;
}

// Compares by value, so a component of -0.0 still counts as zero. The zero quaternion means that
// no rotation was found; a real result without a turn is (1, 0, 0, 0) and does not pass.
bool isZero(const ZQuaternion& q)
{
    return q.W() == 0.0 && q.X() == 0.0 && q.Y() == 0.0 && q.Z() == 0.0;
}

// Opens the shared state to the tests.
template <typename Base>
struct Open : Base
{
    using Base::Base;
    using Base::detected;
    using Base::undistorted;
    using Base::link;
    using Base::slot;
    using Base::frameCount;
    using Base::block;
    using Base::prepareUndistorted;

    // n current key points at the given positions in slot s (records of block s).
    void fill(int s, const std::vector<std::pair<double, double>>& yx)
    {
        // A second fill of the same slot replaces its list. The redetection test relies on this
        // when it swaps 100 points for 79 and then for the clumped set.
        this->detected[s].clear();
        FrameKeypoint* b = this->block(s);
        for (std::size_t i = 0; i < yx.size(); ++i) {
            b[i] = FrameKeypoint{};
            b[i].y = yx[i].first;
            b[i].x = yx[i].second;
            // The next pointers follow the order of the list and the last record ends the chain
            // with null, so both ways of walking the points agree.
            b[i].next = i + 1 < yx.size() ? &b[i + 1] : nullptr;
            this->detected[s].push_back(&b[i]);
        }
        // After these two calls undistorted[s][i] belongs to the i-th given position, which is how
        // the tests index it.
        this->prepareUndistorted(s);
        this->undistortKeypoints(s);
    }
};

ZImage blank(int w, int h)
{
    return ZImage(w, h, ZImage::Grey, 8, true);
}

} // namespace

TEST(RotationEstimator, WorkingCamerasDropDistortionAndRollingShutter)
{
    Camera rig = fisheye(1440, 150);
    rig.k1 = 0.02;
    rig.k2 = -0.01;
    rig.k3 = 0.003;
    rig.rollingShutterCorrectionLevel = 2;
    rig.rotation = rotationFromQuaternion(ZQuaternion(0.9, 0.1, 0.3, -0.2));
    // The last argument asks for 5000 key points, yet 3000 are reported. The correspondences are
    // sized to match, with two error rows per point: 2 x 3000 = 6000.
    RotationEstimatorKeypoints e(1440, 1440, 2, rig, true, 100, 5000);
    EXPECT_EQ(e.maximumKeypoints(), 3000);
    EXPECT_EQ(e.workingCamera().k1, 0.0);
    EXPECT_EQ(e.workingCamera().k3, 0.0);
    EXPECT_EQ(e.workingCamera().rollingShutterCorrectionLevel, 0);
    // The working camera keeps the rig's rotation although its distortion is zeroed, while the
    // aligned camera has identity entries in the same matrix.
    EXPECT_EQ(e.workingCamera().rotation.at(0, 1), rig.rotation.at(0, 1));
    EXPECT_EQ(e.alignedCamera().rotation.at(0, 0), 1.0);
    EXPECT_EQ(e.alignedCamera().rotation.at(0, 1), 0.0);
    EXPECT_EQ(e.correspondences().pointCount(), 3000);
    EXPECT_EQ(e.correspondences().errors.rows, 6000);
}

TEST(RotationEstimator, FirstFrameGivesZeroAndTheReductionAdaptsOnEveryFrame)
{
    Camera rig = fisheye(400, 150);
    struct Case { int found, start, after; };
    // Above 1000 found points the reduction rises by one, and exactly 1000 leaves it alone. Too
    // few points lower it, 3 to 2, but it does not go below 1.
    for (const Case c : {Case{1001, 1, 2}, Case{1000, 1, 1}, Case{10, 1, 1}, Case{10, 3, 2}}) {
        RotationEstimatorKeypoints e(400, 400, c.start, rig, true, 100, 1000);
        // The shared pointer takes ownership of the detector, so the raw pointer serves just to
        // set the count beforehand and must not be deleted here.
        auto* raw = new ScriptedDetector(0);
        raw->setCount(c.found);
        e.setDetector(QSharedPointer<ZFeatureDetector>(raw));
        EXPECT_TRUE(isZero(e.estimate(blank(400, 400), RotationEstimator::EPIPOLAR)));
        EXPECT_EQ(e.reductionFactor(), c.after) << c.found;
        // The frame's points stay in list 0 while the current slot has already moved on to 1,
        // ready for the next frame.
        EXPECT_EQ(e.frames(), 1);
        EXPECT_EQ(e.currentSlot(), 1);
        EXPECT_EQ(int(e.detectedList(0).size()), std::min(c.found, 3000));
    }
    RotationEstimatorFlow flow(400, 400, 1, rig, true, 50, 1000);
    flow.setDetector(QSharedPointer<ZFeatureDetector>(new ScriptedDetector(0)));
    EXPECT_TRUE(isZero(flow.estimate(blank(400, 400), RotationEstimator::ROTATION)));
    // The image must have the size given at construction; one extra column is enough to be
    // refused.
    EXPECT_THROW(flow.estimate(blank(401, 400), RotationEstimator::ROTATION), std::invalid_argument);
}

TEST(RotationEstimator, FlowWorkingFrameIs320Wide)
{
    struct Case { int w, h, ww, wh; };
    // The height follows the width's scale, which need not be a whole number: 736 / 320 = 2.3 and
    // 552 / 2.3 = 240.
    for (const Case c : {Case{1920, 1080, 320, 180}, Case{1440, 1440, 320, 320}, Case{736, 552, 320, 240}}) {
        Camera rig = fisheye(c.w, 150);
        RotationEstimatorFlow e(c.w, c.h, 1, rig, true, 50, 1000);
        EXPECT_EQ(e.workingWidth(), c.ww);
        EXPECT_EQ(e.workingHeight(), c.wh);
    }
}

TEST(RotationEstimator, FitNeedsTwentyRowsAndPrunesBelow85PercentInliers)
{
    Camera rig = fisheye(1440, 150);
    // Rows: current point = previous point (no rotation) for inliers, a far jump for outliers;
    // fewer than 20 inliers give the zero quaternion.
    struct Case { int rows, inliers; bool rotation, pruned; };
    // 17 of 20 is exactly 85 percent, so nothing is pruned, but fewer than 20 inliers still give
    // no rotation. 16 of 20 is 80 percent and triggers the pruning.
    for (const Case c : {Case{19, 19, false, false}, Case{20, 20, true, false}, Case{20, 17, false, false},
                         Case{20, 16, false, true}}) {
        Open<RotationEstimatorFlow> e(1440, 1440, 1, rig, false, 50, 1000);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(400.0, 1040.0);
        std::vector<std::pair<double, double>> yx;
        for (int i = 0; i < c.rows; ++i)
            yx.push_back({u(rng), u(rng)});
        e.fill(0, yx);
        e.fill(1, yx);
        for (int i = 0; i < c.rows; ++i) {
            const FrameKeypoint& p = *e.undistorted[0][std::size_t(i)];
            // The jump grows with the row and its direction alternates, so the outliers do not
            // agree on a rotation of their own. Row 16 jumps by 790: y moves by -395 and x by 790.
            const double jump = i >= c.inliers ? 150.0 + 40.0 * i : 0.0;
            e.link.points1.at(0, i) = p.y;
            e.link.points1.at(1, i) = p.x;
            e.link.points2.at(0, i) = p.y + (i % 2 ? jump : -jump * 0.5);
            e.link.points2.at(1, i) = p.x + (i % 2 ? -jump * 0.7 : jump);
            // 0.1 is neither of the values checked after pruning, so a 1.0 or 0.0 found there must
            // have been written by the fit.
            e.link.scores.at(i, 0) = 0.1;
        }
        ZQuaternion q;
        const int m = e.fitRotation(RotationEstimator::ROTATION, c.rows, q);
        EXPECT_EQ(!isZero(q), c.rotation) << c.rows << " " << c.inliers;
        if (c.rows < 20) {
            EXPECT_EQ(m, 0);
            continue;
        }
        // The inlier count is returned even when the rotation stays zero, so a caller cannot take
        // a positive count as success.
        EXPECT_EQ(m, c.inliers);
        if (c.rotation)
            EXPECT_NEAR(quaternionAngle(q), 0.0, 1e-6);
        EXPECT_EQ(int(e.detected[0].size()), c.pruned ? c.inliers : c.rows);
        // Pruning marks the kept rows with 1 and clears the scores beyond them, checked up to the
        // last row, 2999. The shortened list must also end its next chain, or a walk would run
        // into dropped points.
        if (c.pruned) {
            EXPECT_EQ(e.link.scores.at(0, 0), 1.0);
            EXPECT_EQ(e.link.scores.at(c.inliers, 0), 0.0);
            EXPECT_EQ(e.link.scores.at(2999, 0), 0.0);
            EXPECT_EQ(e.detected[0].back()->next, nullptr);
        }
    }
}

TEST(RotationEstimator, RedetectionRules)
{
    Camera rig = fisheye(640, 150);
    Open<RotationEstimatorFlow> e(640, 640, 1, rig, false, 50, 1000);
    // 100 points spread over 16 cells of the 8 x 8 grid.
    std::vector<std::pair<double, double>> spread;
    // The cells are 80 pixels wide and the points sit at their centres, 40 + 80 n. The pattern
    // repeats after 16 points, so more points add no coverage.
    for (int i = 0; i < 100; ++i)
        spread.push_back({40.0 + 80.0 * (i % 4), 40.0 + 80.0 * ((i / 4) % 4)});
    e.fill(0, spread);
    EXPECT_FLOAT_EQ(keypointGridCoverage(640, 640, e.detected[0], 8), 16.0f / 64.0f);
    e.frameCount = 5;
    // The comma expression sets the counter just before the question is asked. The values next to
    // 100 show that multiples of 100 count, not a mere minimum age.
    for (int since : {1, 50, 99, 101})
        EXPECT_FALSE((e.setFramesSinceDetection(since), e.needsRedetection(RotationEstimator::ROTATION, 0, 640, 640)))
            << since;
    for (int since : {0, 100, 200})
        EXPECT_TRUE((e.setFramesSinceDetection(since), e.needsRedetection(RotationEstimator::ROTATION, 0, 640, 640)))
            << since;
    // 7 is no multiple of 100, so from here on the counter cannot be what asks for a redetection.
    e.setFramesSinceDetection(7);
    EXPECT_TRUE(e.needsRedetection(RotationEstimator::EPIPOLAR, 0, 640, 640));
    // 79 points still reach all 16 cells, which leaves the number of points as the sole reason.
    e.fill(0, std::vector<std::pair<double, double>>(spread.begin(), spread.begin() + 79));
    EXPECT_TRUE(e.needsRedetection(RotationEstimator::ROTATION, 0, 640, 640));
    // 100 points in 15 cells: too little coverage.
    std::vector<std::pair<double, double>> clumped;
    for (int i = 0; i < 100; ++i)
        clumped.push_back({40.0 + 80.0 * (i % 3), 40.0 + 80.0 * ((i / 3) % 5)});
    e.fill(0, clumped);
    EXPECT_TRUE(e.needsRedetection(RotationEstimator::ROTATION, 0, 640, 640));
    // A frame that starts with a detection at frameCount 0; afterwards only on request.
    e.frameCount = 0;
    EXPECT_TRUE(e.needsDetection());
    e.frameCount = 3;
    EXPECT_FALSE(e.needsDetection());
    e.redetectFlag = true;
    EXPECT_TRUE(e.needsDetection());
    // Asking consumes the request, so one flag leads to one detection.
    EXPECT_FALSE(e.redetectFlag);
}

TEST(RotationEstimator, TrackedPointsOutsideTheFrameAndTheFisheyeCircleAreDropped)
{
    // The frame is half open: 0 is inside, while the width and the height themselves are outside.
    EXPECT_FALSE(trackedPointInside(-0.5, 10, 320, 180));
    EXPECT_FALSE(trackedPointInside(320, 10, 320, 180));
    EXPECT_TRUE(trackedPointInside(0, 10, 320, 180));
    EXPECT_FALSE(trackedPointInside(10, 180, 320, 180));

    struct Case { int lens; int W, H; double radius, offset; int kept; };
    // Points at distance 0, 300 and 500 from the frame centre (1000 x 1000).
    const Case cases[] = {
        {LensModel_fisheye, 1000, 1000, 400.0, 0.0, 2},
        {LensModel_fisheye, 1000, 1000, 400.0, -150.0, 1},   // the circle moved by the offsets
        {LensModel_fisheye, 1000, 1000, 710.0, 300.0, 3},   // 500^2 + 500^2 < 710^2: no test at all
        {LensModel_standard, 1000, 1000, 100.0, 0.0, 3},
    };
    // With the offset of -150 the centre moves to x = 350 and the distances become 150, 450 and
    // 650, so a radius of 400 keeps one point. The standard lens ignores its radius of 100.
    for (const Case c : cases) {
        Camera camera;
        camera.model = c.lens;
        camera.cx = c.W / 2.0;
        camera.cy = c.H / 2.0;
        camera.fisheye_radius = c.radius;
        camera.offset_x = c.offset;
        std::vector<FrameKeypoint> records(3);
        // The last point stays a hair inside the right edge, so the circle decides about it and
        // not the frame border.
        const double xs[] = {500, 800, 1000 - 1e-9};
        FrameKeypointList list;
        for (int i = 0; i < 3; ++i) {
            records[std::size_t(i)] = FrameKeypoint{};
            records[std::size_t(i)].x = xs[i];
            records[std::size_t(i)].y = 500;
            records[std::size_t(i)].imageIndex = i;
            records[std::size_t(i)].next = i < 2 ? &records[std::size_t(i + 1)] : nullptr;
            list.push_back(&records[std::size_t(i)]);
        }
        EXPECT_EQ(dropKeypointsOutsideFisheyeCircle(list, camera, c.W, c.H), c.kept) << c.radius << " " << c.offset;
        EXPECT_EQ(int(list.size()), c.kept);
        EXPECT_EQ(list.back()->next, nullptr);
    }
}

TEST(RotationEstimator, FlannOnlyWhenBothFramesHoldMoreThan1500KeyPoints)
{
    Camera rig = fisheye(1440, 150);
    struct Case { int current, previous; bool flann; };
    for (const Case c : {Case{1500, 2000, false}, Case{2000, 1500, false}, Case{1501, 1501, true}}) {
        Open<RotationEstimatorKeypoints> e(1440, 1440, 1, rig, false, 100, 1000);
        const int size = e.descriptorBytes();
        ASSERT_GT(size, 0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(300.0, 1100.0);
        std::vector<std::vector<uint8_t>> blocks(2);
        const int counts[2] = {c.current, c.previous};
        for (int s = 0; s < 2; ++s) {
            std::vector<std::pair<double, double>> yx;
            for (int i = 0; i < counts[s]; ++i)
                yx.push_back({u(rng), u(rng)});
            e.fill(s, yx);
            // The block gets its full size before descriptor pointers into it are handed out;
            // resizing it later could leave them dangling.
            blocks[std::size_t(s)].resize(std::size_t(counts[s]) * std::size_t(size));
            for (auto& b : blocks[std::size_t(s)])
                b = uint8_t(rng());
            for (int i = 0; i < counts[s]; ++i) {
                e.undistorted[s][std::size_t(i)]->descriptor = blocks[std::size_t(s)].data() + std::size_t(i) * std::size_t(size);
                e.undistorted[s][std::size_t(i)]->imageIndex = s;
            }
        }
        // The previous frame's points match the current ones where their descriptors agree.
        for (int i = 0; i < 200; ++i)
            std::memcpy(e.undistorted[1][std::size_t(i)]->descriptor, e.undistorted[0][std::size_t(i)]->descriptor,
                        std::size_t(size));
        // Slot 0 becomes the current frame and slot 1 the previous one, matching the order of
        // counts.
        e.slot = 0;
        PoolMemoryManager pool(1u);
        const int rows = e.matchKeypoints(pool);
        EXPECT_EQ(e.lastMatchUsedFlann(), c.flann) << c.current << "/" << c.previous;
        // 200 pairs have equal descriptors. The lower bound leaves room for some of them to be
        // lost in matching, and 3000 is the room for correspondences.
        EXPECT_GE(rows, 150);
        EXPECT_LE(rows, 3000);
    }
}

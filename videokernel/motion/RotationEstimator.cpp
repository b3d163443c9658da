/*
 * Estimates the turn of a rig camera between consecutive video frames from pairs of image points.
 * One estimator extracts points with descriptors in every frame and matches them, the other tracks
 * points by optical flow and detects afresh only when it needs to. Both store positions with the
 * lens distortion removed, put the pairs into link (points1 current frame, points2 previous, row 0
 * y and row 1 x) and pass them to fitRotation. The lists and records exist twice: slot selects the
 * current frame's set, 1 - slot the previous one's, and estimate flips slot at its end. Frames
 * must therefore arrive in video order, and a zero quaternion as result means that no rotation was
 * found.
 */
#include "motion/RotationEstimator.h"

#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZSystemInfo.h"
#include "detection/EpipolarModel.h"
#include "detection/RotationFits.h"
#include "detection/RotationRansac.h"
#include "detectors/FeatureDetectorFactory.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Largest distance (chord of unit rays, about 1 degree) between a matched ray of the current
// frame turned by a hypothesis and its ray in the previous frame for the match to count.
constexpr double kKeypointRotationTolerance = 0.0175;

// The least tolerance (chord of unit rays) of the flow's refit: a fiftieth of a pixel of the
// working frame, below any tracker's spread, so that frames of perfect tracks keep them all.
constexpr double kFlowResidualFloor = 2e-4;

// The camera's own projection of a world ray (distortion and rolling shutter as the camera has
// them). A fisheye lens uses the fisheye projection; the fisheye formula would squeeze the
// positions of any other lens into a few pixels (its f is no angle of view there).
void lensRayToImage(const Camera& camera, double d0, double d1, double d2, double& x, double& y)
{
    switch (camera.model) {
    case LensModel_standard:
        camera.standardRayToImage(d0, d1, d2, x, y);
        break;
    case LensModel_equirectangular:
        camera.equirectRayToImage(d0, d1, d2, x, y);
        break;
    // Covers the fisheye and every model value not named above.
    default:
        camera.fisheyeRayToImage(d0, d1, d2, x, y);
        break;
    }
}

// The full angle of view the rotation fit expects: a fisheye keeps f, a standard lens gets its
// horizontal angle from the focal length in pixels.
double fitFieldOfView(const Camera& camera)
{
    // Taking cx as half the image width, cx = 960 and f = 960 give 2 atan(1), about 1.571 radians
    // or 90 degrees. The test for a positive f keeps the division valid; in every other case f is
    // returned as it is.
    if (camera.model == LensModel_standard && camera.f > 0)
        return 2.0 * std::atan(camera.cx / camera.f);
    return camera.f;
}

// Refits the rotation R (R * x1 ~ x2, rows of X1 and X2 unit rays) over the pairs it explains
// within a tolerance that follows the spread of their residuals: three robust deviations of the
// median residual, never below floor. Starts from rows (the search's inliers) and repeats until
// the pairs no longer change. rows receives the pairs of the last refit, in ascending order.
Eigen::Matrix3d narrowedRotationOfRays(const ZMatrix& X1, const ZMatrix& X2, const Eigen::Matrix3d& initial,
                                       double floor, std::vector<int>& rows, std::vector<double>& residuals)
{
    const int n = std::min(X1.rows, X2.rows);
    Eigen::Matrix3d R = initial;
    // Captures R by reference, so after a refit the same lambda measures against the new rotation.
    const auto residual = [&](int k) {
        const double d0 = R(0, 0) * X1.at(k, 0) + R(0, 1) * X1.at(k, 1) + R(0, 2) * X1.at(k, 2) - X2.at(k, 0);
        const double d1 = R(1, 0) * X1.at(k, 0) + R(1, 1) * X1.at(k, 1) + R(1, 2) * X1.at(k, 2) - X2.at(k, 1);
        const double d2 = R(2, 0) * X1.at(k, 0) + R(2, 1) * X1.at(k, 1) + R(2, 2) * X1.at(k, 2) - X2.at(k, 2);
        return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    };
    std::vector<int> next;
    next.reserve(std::size_t(n));
    for (int pass = 0; pass < 6 && rows.size() >= 2; ++pass) {
        residuals.clear();
        for (int k : rows)
            residuals.push_back(residual(k));
        // The partial sort is enough for the middle element; with an even count this is the upper
        // of the two middle values. It reorders residuals, which therefore no longer run parallel
        // to rows.
        std::nth_element(residuals.begin(), residuals.begin() + std::ptrdiff_t(residuals.size() / 2), residuals.end());
        // The factor 1.4826 turns a median deviation into a standard deviation for normally spread
        // errors. A median of 1e-4 gives 4.45e-4, above the flow's floor of 2e-4; a median of 3e-5
        // gives 1.33e-4, so the floor applies. Without a floor, perfect tracks would give a
        // tolerance near zero and lose pairs to mere rounding.
        const double tolerance = std::max(floor, 3.0 * 1.4826 * residuals[residuals.size() / 2]);
        next.clear();
        // Tests all n pairs, not only those in rows, so a pair the search rejected can come back
        // once the rotation fits it. The loop also yields ascending order, which the comparison
        // with rows below relies on.
        for (int k = 0; k < n; ++k)
            if (residual(k) <= tolerance)
                next.push_back(k);
        // Fewer than two pairs cannot fix a rotation; R and rows then stay as the previous pass
        // left them.
        if (next.size() < 2)
            break;
        // H sums x2 x1^T, so the rotation closest to it turns the rays of X1 onto those of X2.
        // Swapping the factors would give the inverse turn.
        Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
        for (int k : next)
            H += Eigen::Vector3d(X2.at(k, 0), X2.at(k, 1), X2.at(k, 2))
                 * Eigen::Vector3d(X1.at(k, 0), X1.at(k, 1), X1.at(k, 2)).transpose();
        R = procrustesRotation(H);
        // Compared before the swap, but acted on after the refit, so even a first pass that
        // confirms its rows still replaces the initial rotation by one fitted to them.
        const bool same = next == rows;
        rows.swap(next);
        if (same)
            break;
    }
    return R;
}

} // namespace

// Copies everything but next. The lists are compacted by moving contents between records that stay
// in place, so each destination must keep its own link; taking the source's would make the chain
// skip records.
void copyKeypointRecord(FrameKeypoint& destination, const FrameKeypoint& source)
{
    FrameKeypoint* next = destination.next;
    destination = source;
    destination.next = next;
}

// ---- base -----------------------------------------------------------------------------------

RotationEstimator::RotationEstimator(int width_, int height_, int reduction_, Camera& rig, bool adaptive_,
                                     int minKeypoints_, int maxKeypoints_)
    : height(height_), width(width_), reduction(std::max(1, reduction_)), adaptive(adaptive_),
      minKeypoints(minKeypoints_), maxKeypoints(std::min(maxKeypoints_, kCapacity)), rigCamera(rig),
      lastRotation(ZQuaternion::ZERO)
{
    // Checked here, before a derived constructor body runs, so that the flow estimator can divide
    // by width.
    if (width < 1 || height < 1)
        throw std::invalid_argument("RotationEstimator: the frame size must be positive");
    // Three cameras share the rig's geometry: rigCamera with its real lens, working without
    // distortion and rolling shutter, and aligned, which is working with an identity rotation.
    // Each is updated only after its fields are final, so a field changed later needs another
    // updateGeometry.
    working = rigCamera;
    working.rollingShutterCorrectionLevel = 0;
    working.rollingShutterCorrectionQuaternion = ZQuaternion::IDENTITY;
    working.k1 = 0.0;
    working.k2 = 0.0;
    working.k3 = 0.0;
    aligned = working;
    aligned.rotation.setIdentity();
    rigCamera.updateGeometry(0);
    working.updateGeometry(0);
    aligned.updateGeometry(0);

    detector = createFeatureDetector(-1);
    // Four blocks of capacity records: 0 and 1 hold the detected points of the two slots, 2 and 3
    // their undistorted counterparts. The lists and the next links are raw pointers into this
    // storage, so it must not be resized once points exist.
    store.resize(std::size_t(4) * std::size_t(capacity));
    std::memset(static_cast<void*>(store.data()), 0, store.size() * sizeof(FrameKeypoint));
    link.resize(kCapacity);
    link.errors.resize(2 * kCapacity, 1);
    link.initialNbPoints = 0;
    link.modified = true;
    link.provisional = false;
    for (int s = 0; s < 2; ++s) {
        detected[s].reserve(std::size_t(capacity));
        undistorted[s].reserve(std::size_t(capacity));
    }
    inliers.reserve(std::size_t(capacity));
}

RotationEstimator::~RotationEstimator() = default;

// Makes undistorted[s] as long as detected[s], entry i pointing at record i of block 2 + s. It
// sets only the pointers; undistortKeypoints fills the records and must follow, and both must run
// again whenever the detected list has been replaced.
void RotationEstimator::prepareUndistorted(int s)
{
    const std::size_t n = detected[s].size();
    undistorted[s].resize(n);
    FrameKeypoint* b = block(2 + s);
    for (std::size_t i = 0; i < n; ++i)
        undistorted[s][i] = b + i;
}

void RotationEstimator::undistortKeypoints(int s)
{
    const std::size_t n = std::min(detected[s].size(), undistorted[s].size());
    for (std::size_t i = 0; i < n; ++i) {
        const FrameKeypoint& d = *detected[s][i];
        FrameKeypoint& u = *undistorted[s][i];
        // The full copy also carries imageIndex, through which collectCorrespondences finds the
        // previous point. It brings along the detected record's next too, so the link is set anew
        // below to stay within the undistorted block.
        u = d;
        u.next = i + 1 < n ? undistorted[s][i + 1] : nullptr;
        double d0, d1, d2, x, y;
        // Out through the real lens to a ray, then back through the distortion-free camera;
        // refineMatches goes the opposite way.
        rigCamera.imageToRay(d.x, d.y, d0, d1, d2);
        lensRayToImage(working, d0, d1, d2, x, y);
        u.x = x;
        u.y = y;
    }
}

// Fits the rotation to the first count rows of link and returns the number of inliers, which can
// be above zero while result is still zero: fewer than kMinCorrespondences inliers are not
// accepted. The rotation takes rays of the current frame to those of the previous one. With model
// ROTATION it may also shorten the current point lists.
int RotationEstimator::fitRotation(int model, int count, ZQuaternion& result)
{
    result = ZQuaternion::ZERO;
    const int n = std::min(count, kCapacity);
    if (n < kMinCorrespondences)
        return 0;
    ZMatrix R(3, 3);
    int m = 0;
    if (model == ROTATION) {
        estimateRotationRansac(inliers, &connector, link, n, R, 0, fitFieldOfView(working), working, working, -1, &m,
                               false, 0, false, true, true, true);
        // When under 85 percent of the pairs agree, the rest are removed from the current lists so
        // that they do not serve the next frame as previous points. With 200 pairs, 150 inliers
        // (0.75) cause pruning, while 180 (0.9) leave every point in place.
        if (double(float(m) / float(n)) < 0.85) {
            // The scores may still hold tracking errors from collectCorrespondences; they are
            // cleared first, so that afterwards a positive score means inlier and nothing else.
            for (int r = 0; r < link.scores.rows; ++r)
                link.scores.at(r, 0) = 0.0;
            for (int r : inliers)
                if (r >= 0 && r < link.scores.rows)
                    link.scores.at(r, 0) = 1.0;
            pruneToInliers(inliers);
        }
        // The search counts every track within several pixels of its hypothesis, and its refit
        // weighs them all alike: a few tracks that slid (on a weak corner, by the rim) pull a
        // frame's turn by a tenth of a degree, ten times the spread of the others. The rotation
        // is refitted over the tracks it explains as closely as most of them.
        if (m >= kMinCorrespondences) {
            // Reads link, which pruning leaves untouched, so the inlier row numbers are still
            // valid here.
            ZMatrix X1, X2;
            epipolarRays(link, n, aligned, aligned, X1, X2);
            Eigen::Matrix3d R0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    R0(r, c) = R.at(r, c);
            // Works on a sorted copy: the refit compares its rows with an ascending list, and
            // inliers itself keeps the search's result.
            std::vector<int> rows = inliers;
            std::sort(rows.begin(), rows.end());
            std::vector<double> residuals;
            const Eigen::Matrix3d R1 = narrowedRotationOfRays(X1, X2, R0, kFlowResidualFloor, rows, residuals);
            // If too few pairs survive the narrower tolerance, the rotation of the search stands.
            // The returned m stays the search's count in either case.
            if (rows.size() >= std::size_t(kMinCorrespondences))
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        R.at(r, c) = R1(r, c);
        }
    } else {
        // Only the inlier count of this call matters for the result: it decides whether the
        // rotation fit below runs, and that fit overwrites R.
        inliers = estimateEpipolarModel(link, n, aligned, aligned, R, m);
        // The camera turns about its own centre: the essential matrix of such a pair has no
        // translation to find, and the one it fits to the noise trades a part of a small turn
        // for a sideways shift. The rotation is taken from a pure-rotation fit of the matches
        // instead, which also sets aside the points that stay put (the lens's rim, an overlay).
        if (m >= kMinCorrespondences) {
            ZMatrix X1, X2;
            epipolarRays(link, n, aligned, aligned, X1, X2);
            R = robustRotationOfRays(X1, X2, kKeypointRotationTolerance, inliers);
            m = int(inliers.size());
        }
    }
    // Tested again because the pure-rotation fit may have lowered m below the minimum.
    if (m >= kMinCorrespondences)
        result = quaternionFromRotation(R);
    return m;
}

// Ignores the list and goes by the scores that fitRotation has just set to 0 or 1. That works only
// while row r of link was made from point r of the current lists, as collectCorrespondences does;
// the key point estimator overrides this and looks its rows up through rowPoints.
void RotationEstimator::pruneToInliers(const std::vector<int>&)
{
    keepInlierKeypoints(slot);
}

// Compacts both lists of slot s to the points with a positive score, keeping their order, and
// returns how many remain. As k never exceeds i, no record is overwritten before it has been read.
// Points without a score row are dropped, and detected and undistorted stay in step index by
// index.
int RotationEstimator::keepInlierKeypoints(int s)
{
    const std::size_t n = std::min(detected[s].size(), undistorted[s].size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (int(i) >= link.scores.rows || !(link.scores.at(int(i), 0) > 0.0))
            continue;
        if (k != i) {
            copyKeypointRecord(*detected[s][k], *detected[s][i]);
            copyKeypointRecord(*undistorted[s][k], *undistorted[s][i]);
        }
        ++k;
    }
    detected[s].resize(k);
    undistorted[s].resize(k);
    if (k > 0) {
        detected[s][k - 1]->next = nullptr;
        undistorted[s][k - 1]->next = nullptr;
    }
    return int(k);
}

// ---- key points -----------------------------------------------------------------------------

RotationEstimatorKeypoints::RotationEstimatorKeypoints(int width_, int height_, int reduction_, Camera& rig,
                                                       bool adaptive_, int minKeypoints_, int maxKeypoints_)
    : RotationEstimator(width_, height_, reduction_, rig, adaptive_, minKeypoints_, maxKeypoints_)
{
    // One half per slot, so the previous frame's descriptors survive while the current ones are
    // written. The buffer stays empty when the extractor reports no descriptor size, and the code
    // below then passes a null pointer.
    descriptors.assign(std::size_t(2) * std::size_t(capacity) * std::size_t(std::max(0, extractor.descriptorSize())), 0);
    rowPoints.reserve(std::size_t(capacity));
    keepMarks.assign(std::size_t(capacity), 0);
    const std::vector<short> taps{1, 1, 1, 1, 1};
    pyramid1 = std::make_unique<FlowPyramid>(width, height, kRefinementLevels, taps, 2.0f);
    pyramid2 = std::make_unique<FlowPyramid>(width, height, kRefinementLevels, taps, 2.0f);
    startPoints.resize(std::size_t(capacity));
    trackedPoints.resize(std::size_t(capacity));
    matchedPoints.resize(std::size_t(capacity));
    trackStatus.reserve(std::size_t(capacity));
    trackErrors.reserve(std::size_t(capacity));
    previousFrame.allocate(width, height, ZImage::Grey, 8, true);
}

RotationEstimatorKeypoints::~RotationEstimatorKeypoints() = default;

// Sharpens the matched positions of the current frame by optical flow. Each track starts at its
// point in the previous frame with the match as first guess; an accepted end point replaces the
// one in points1, a rejected one leaves the match as it was. Returns the number replaced.
int RotationEstimatorKeypoints::refineMatches(const ZImage& frame, int count)
{
    const int n = std::min({count, link.points1.cols, link.points2.cols, capacity});
    if (n < 1 || frameCount < 1 || frame.bitsPerComponent() != 8 || frame.componentsPerPixel() != 1)
        return 0;
    // Undistorted positions back to the frame's own: through the working camera's ray and the
    // rig camera's lens, the way back of undistortKeypoints.
    const auto toFrame = [&](double ux, double uy, FlowPoint& p) {
        double d0, d1, d2, x, y;
        working.imageToRay(ux, uy, d0, d1, d2);
        lensRayToImage(rigCamera, d0, d1, d2, x, y);
        p = {float(x), float(y)};
    };
    for (int r = 0; r < n; ++r) {
        toFrame(link.points2.at(1, r), link.points2.at(0, r), startPoints[std::size_t(r)]);
        toFrame(link.points1.at(1, r), link.points1.at(0, r), trackedPoints[std::size_t(r)]);
    }
    // The flow overwrites trackedPoints with its results, so the guesses are kept aside for the
    // distance test.
    std::copy(trackedPoints.begin(), trackedPoints.begin() + n, matchedPoints.begin());
    FlowPyramid* pyramids[2] = {pyramid1.get(), pyramid2.get()};
    extractor.computeOpticalFlow(previousFrame, frame, startPoints.data(), trackedPoints.data(), trackStatus, 0.01f,
                                 trackErrors, n, kRefinementWindow, kRefinementLevels, 20, pyramids);
    // The allowed shift grows with the reduction used for detection: at reduction 4 a track may
    // end up to 6 pixels from its match. Anything farther has probably slid onto another feature.
    const double reach = 1.5 * double(reduction);
    int moved = 0;
    for (int r = 0; r < n; ++r) {
        const FlowPoint& t = trackedPoints[std::size_t(r)];
        const FlowPoint& m0 = matchedPoints[std::size_t(r)];
        const double dx = double(t.x) - double(m0.x), dy = double(t.y) - double(m0.y);
        // Written as a negated comparison so that a position that is not a number is rejected too.
        if (trackStatus[std::size_t(r)] != 1 || !(dx * dx + dy * dy <= reach * reach)
            || !trackedPointInside(t.x, t.y, width, height))
            continue;
        double d0, d1, d2, x, y;
        rigCamera.imageToRay(double(t.x), double(t.y), d0, d1, d2);
        lensRayToImage(working, d0, d1, d2, x, y);
        link.points1.at(0, r) = y;
        link.points1.at(1, r) = x;
        ++moved;
    }
    return moved;
}

// Detects, undistorts, matches, fits and only then makes the frame the previous one. The first
// frame has nothing to match and returns the zero quaternion.
ZQuaternion RotationEstimatorKeypoints::estimate(const ZImage& frame, int model)
{
    ZChronometerScope all(QStringLiteral("MOTION_KP_ALL"));
    if (frame.isEmpty() || frame.width() != width || frame.height() != height)
        throw std::invalid_argument("RotationEstimatorKeypoints::estimate: the frame does not have the video's size");
    int n = 0;
    {
        ZChronometerScope timer(QStringLiteral("MOTION_KP_GLOH"));
        uint8_t* d = descriptors.empty()
                         ? nullptr
                         : descriptors.data() + std::size_t(slot) * std::size_t(capacity) * std::size_t(extractor.descriptorSize());
        n = extractor.extract(frame, reduction, detected[slot], block(slot), d, capacity, slot, detector);
    }
    prepareUndistorted(slot);
    undistortKeypoints(slot);

    PoolMemoryManager pool(1u);
    int m = 0;
    if (frameCount > 0) {
        ZChronometerScope timer(QStringLiteral("MOTION_KP_matching_kp"));
        m = matchKeypoints(pool);
        if (model == EPIPOLAR)
            refineMatches(frame, m);
    }
    ZQuaternion result = ZQuaternion::ZERO;
    if (frameCount > 0) {
        ZChronometerScope timer(model == ROTATION ? QStringLiteral("MOTION_KP_RANSAC_ROT")
                                                  : QStringLiteral("MOTION_KP_RANSAC_EPI"));
        fitRotation(model, m, result);
    }
    // Takes effect from the next frame on. It must come after refineMatches, whose reach depends
    // on the reduction this frame was detected with. Reduction moves one step per frame and never
    // falls below 1.
    if (adaptive) {
        if (n > maxKeypoints)
            ++reduction;
        else if (n < minKeypoints && reduction > 1)
            --reduction;
    }
    // Stored only after refineMatches, which still needs the older picture.
    if (frame.bitsPerComponent() == 8 && frame.componentsPerPixel() == 1)
        previousFrame.copyFrom(frame);
    slot = 1 - slot;
    ++frameCount;
    lastRotation = result;
    return result;
}

// Fills link with the pairs and rowPoints with the current point behind each row, and returns the
// number of rows. The indexed matcher is used only when both frames have more than 1500 points;
// otherwise every pair is compared.
int RotationEstimatorKeypoints::matchKeypoints(PoolMemoryManager& pool)
{
    const FrameKeypointList& current = undistorted[slot];
    const FrameKeypointList& previous = undistorted[1 - slot];
    usedFlann = current.size() > 1500 && previous.size() > 1500;
    // Each previous point gets room for two results per thread index, in line with the 2 passed to
    // match. With parallelThreads 4 and a caller of index 6, N is 7 and each array holds 14
    // entries; sized by parallelThreads alone, the caller's entries would lie past the end.
    if (usedFlann) {
        // The matcher files its results under the calling thread's index.
        const int N = std::max(std::max(1, parallelThreads), ZSystemInfo::threadIndex() + 1);
        for (FrameKeypoint* q : previous) {
            q->matchDistances = static_cast<double*>(pool.MallocPool(int64_t(N) * 2 * int64_t(sizeof(double)), 0));
            q->matches = static_cast<FeaturePoint**>(pool.MallocPool(int64_t(N) * 2 * int64_t(sizeof(FeaturePoint*)), 0));
            if (!q->matchDistances || !q->matches)
                throw std::bad_alloc();
        }
        return extractor.match(current, previous, link, 2, &rowPoints);
    }
    return extractor.matchBruteForce(current, previous, link, &rowPoints);
}

// Reduces the current slot to the points behind the inlier rows. Rows are first turned into marks
// per point, so a point named by several rows is kept once and the list order survives whatever
// the row order. Records and descriptors are then packed together.
void RotationEstimatorKeypoints::pruneToInliers(const std::vector<int>& inlierRows)
{
    FrameKeypointList& cur = undistorted[slot];
    FrameKeypointList& det = detected[slot];
    const std::size_t n = std::min(cur.size(), det.size());
    std::fill(keepMarks.begin(), keepMarks.end(), 0);
    const FrameKeypoint* base = block(2 + slot);
    for (int r : inlierRows) {
        if (r < 0 || std::size_t(r) >= rowPoints.size())
            continue;
        // rowPoints holds pointers into the undistorted block, so the distance from its start is
        // the point's list index.
        const std::ptrdiff_t index = rowPoints[std::size_t(r)] - base;
        if (index >= 0 && std::size_t(index) < n)
            keepMarks[std::size_t(index)] = 1;
    }
    const std::size_t size = std::size_t(std::max(0, extractor.descriptorSize()));
    uint8_t* slotDescriptors = descriptors.empty() ? nullptr : descriptors.data() + std::size_t(slot) * std::size_t(capacity) * size;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keepMarks[i])
            continue;
        if (k != i) {
            copyKeypointRecord(*det[k], *det[i]);
            copyKeypointRecord(*cur[k], *cur[i]);
        }
        // After the record copy the pointer still leads to the bytes of point i. They are moved to
        // place k, and both records get the new address, so that descriptor k again belongs to
        // point k.
        if (slotDescriptors && det[k]->descriptor) {
            uint8_t* to = slotDescriptors + k * size;
            if (to != det[k]->descriptor)
                std::memmove(to, det[k]->descriptor, size);
            det[k]->descriptor = to;
            cur[k]->descriptor = to;
        }
        ++k;
    }
    det.resize(k);
    cur.resize(k);
    if (k > 0) {
        det[k - 1]->next = nullptr;
        cur[k - 1]->next = nullptr;
    }
}

// ---- optical flow ---------------------------------------------------------------------------

float keypointGridCoverage(int W, int H, const FrameKeypointList& points, int N)
{
    if (N < 1 || W < 1 || H < 1)
        return 0.0f;
    // Counts on the stack for the usual grid sizes: nothing is allocated per frame.
    int local[16 * 16];
    std::vector<int> wide;
    int* cells = local;
    if (N > 16) {
        wide.resize(std::size_t(N) * std::size_t(N));
        cells = wide.data();
    }
    std::fill(cells, cells + N * N, 0);
    for (const FrameKeypoint* p : points) {
        // Clamping counts a point on or past the border in the nearest edge cell; y = H would
        // otherwise give row N.
        const int r = std::clamp(int(std::floor(p->y / double(H) * N)), 0, N - 1);
        const int c = std::clamp(int(std::floor(p->x / double(W) * N)), 0, N - 1);
        ++cells[r * N + c];
    }
    int empty = 0;
    for (int i = 0; i < N * N; ++i)
        empty += cells[i] == 0;
    return 1.0f - float(empty) / float(N * N);
}

// Removes the points within margin of the image circle's edge or beyond it, compacting the list in
// place, and returns the remaining count. Other lens models are left alone. Run it before
// prepareUndistorted, which takes its length from the detected list.
int dropKeypointsOutsideFisheyeCircle(FrameKeypointList& points, const Camera& camera, int W, int H, double margin)
{
    const int n = int(points.size());
    if (camera.model != LensModel_fisheye)
        return n;
    const float full = float(camera.fisheye_radius);
    // Despite its name this is the squared half diagonal, hence the comparison with full * full.
    // For 1920 x 1080 it is 1212600, about 1101 pixels squared: a radius of 1200 returns early, a
    // radius of 1000 goes on to the test of each point.
    const long long halfDiagonal = (long long)W * W / 4 + (long long)H * H / 4;
    if (float(halfDiagonal) < full * full)
        return n;
    // A negative margin counts as 0. A margin at or above the radius leaves radius 0, and the
    // strict comparison below then drops every point.
    const float radius = std::max(0.0f, full - float(std::max(0.0, margin)));
    const float r2 = radius * radius;
    const float cx = float(camera.cx + camera.offset_x);
    const float cy = float(camera.cy + camera.offset_y);
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float dx = float(points[i]->x) - cx;
        const float dy = float(points[i]->y) - cy;
        if (!(dx * dx + dy * dy < r2))
            continue;
        if (k != i)
            copyKeypointRecord(*points[k], *points[i]);
        ++k;
    }
    points.resize(k);
    if (k > 0)
        points[k - 1]->next = nullptr;
    return int(k);
}

RotationEstimatorFlow::RotationEstimatorFlow(int width_, int height_, int reduction_, Camera& rig, bool adaptive_,
                                             int minKeypoints_, int maxKeypoints_)
    : RotationEstimator(width_, height_, reduction_, rig, adaptive_, minKeypoints_, maxKeypoints_)
{
    lastRotation = ZQuaternion::IDENTITY;
    workWidth = kWorkingWidth;
    // Keeps the aspect ratio, rounding down; the product is formed in 64 bits so that it cannot
    // overflow. A very wide frame can round to 0 rows, which is refused before the pyramids are
    // built.
    workHeight = int((long long)height * kWorkingWidth / width);
    if (workHeight < 1)
        throw std::invalid_argument("RotationEstimatorFlow: the frame is too wide for a working frame");
    pyramid1 = std::make_unique<FlowPyramid>(workWidth, workHeight, levels, kernel, rate);
    pyramid2 = std::make_unique<FlowPyramid>(workWidth, workHeight, levels, kernel, rate);
    previousPoints.resize(std::size_t(capacity));
    predicted.resize(std::size_t(capacity));
    status.reserve(std::size_t(capacity));
    errors.reserve(std::size_t(capacity));
    workingFrame.allocate(workWidth, workHeight, ZImage::Grey, 8, true);
    previousWorkingFrame.allocate(workWidth, workHeight, ZImage::Grey, 8, true);
}

RotationEstimatorFlow::~RotationEstimatorFlow()
{
    pyramid2.reset();
    pyramid1.reset();
}

// Consumes redetectFlag, so it may be called only once per frame; a second call would answer
// differently.
bool RotationEstimatorFlow::needsDetection()
{
    if (frameCount < 1)
        return true;
    if (redetectFlag) {
        redetectFlag = false;
        return true;
    }
    return false;
}

// Decides, after the fit, whether the next frame should track from fresh points. It therefore sees
// the list after pruning: 200 tracked points cut to 70 inliers trigger a detection, as does a
// coverage of fewer than 16 of the 64 cells.
bool RotationEstimatorFlow::needsRedetection(int model, int s, int W, int H) const
{
    if (model == EPIPOLAR)
        return true;
    // The counter is 0 right after a detection, so without the frameCount test the first frame
    // would always detect twice. A detection at frame 0 is followed by one at frame 100 at the
    // latest, when the counter reaches 100.
    if (frameCount >= 1 && framesSinceDetection % 100 == 0)
        return true;
    if (detected[s].size() < 80)
        return true;
    return keypointGridCoverage(W, H, detected[s], 8) < 0.25f;
}

// Replaces the current slot's points by newly detected ones and rebuilds the undistorted list to
// match. The tracked points and their links to the previous frame are lost, so it must run after
// fitRotation and before slot flips.
int RotationEstimatorFlow::detectInto(const ZImage& frame)
{
    extractor.extract(frame, reduction, detected[slot], block(slot), nullptr, capacity, slot, detector);
    framesSinceDetection = 0;
    const int n = dropKeypointsOutsideFisheyeCircle(detected[slot], rigCamera, width, height, rimMargin());
    prepareUndistorted(slot);
    undistortKeypoints(slot);
    return n;
}

// Tracks the previous slot's points into the current frame and fills the detected list of the
// current slot with the survivors; s scales frame pixels to the working frame. Returns the number
// kept. The undistorted list is not touched and must be rebuilt afterwards.
int RotationEstimatorFlow::trackKeypoints(float s, const ZImage& work)
{
    const FrameKeypointList& prev = detected[1 - slot];
    const FrameKeypointList& prevUndistorted = undistorted[1 - slot];
    const int n = int(std::min(prev.size(), prevUndistorted.size()));

    // The previous result is taken as the guess for this turn, which suits a camera turning
    // steadily. The fitted rotation leads from current to previous rays, so its transpose is what
    // carries the old points forward.
    const ZMatrix R = rotationFromQuaternion(lastRotation);
    float C[9], Rf[9], M[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            C[r * 3 + c] = float(rigCamera.rotation.at(r, c));
            Rf[r * 3 + c] = float(R.at(r, c));
        }
    // M = C^T R^T C
    float T[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float v = 0.0f;
            for (int k = 0; k < 3; ++k)
                v += Rf[k * 3 + r] * C[k * 3 + c];   // (R^T C)(r, c)
            T[r * 3 + c] = v;
        }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float v = 0.0f;
            for (int k = 0; k < 3; ++k)
                v += C[k * 3 + r] * T[k * 3 + c];    // (C^T T)(r, c)
            M[r * 3 + c] = v;
        }

    {
        ZChronometerScope timer(QStringLiteral("MOTION_FLOW_INIT"));
        for (int i = 0; i < n; ++i) {
            // The start point is the distorted position, since the flow runs on the real picture;
            // the prediction begins at the undistorted one, where the ray needs no lens
            // correction, and passes through the rig's lens at the end.
            previousPoints[std::size_t(i)] = {float(prev[std::size_t(i)]->x * s), float(prev[std::size_t(i)]->y * s)};
            double d0, d1, d2;
            working.imageToRay(prevUndistorted[std::size_t(i)]->x, prevUndistorted[std::size_t(i)]->y, d0, d1, d2);
            const float r0 = float(d0), r1 = float(d1), r2 = float(d2);
            const float v0 = M[0] * r0 + M[1] * r1 + M[2] * r2;
            const float v1 = M[3] * r0 + M[4] * r1 + M[5] * r2;
            const float v2 = M[6] * r0 + M[7] * r1 + M[8] * r2;
            double x, y;
            lensRayToImage(rigCamera, v0, v1, v2, x, y);
            predicted[std::size_t(i)] = {float(x * s), float(y * s)};
        }
    }
    {
        ZChronometerScope timer(QStringLiteral("MOTION_FLOW_ACTUAL_FLOW"));
        FlowPyramid* pyramids[2] = {pyramid1.get(), pyramid2.get()};
        extractor.computeOpticalFlow(previousWorkingFrame, work, previousPoints.data(), predicted.data(), status,
                                     0.05f, errors, n, kWindow, levels, 20, pyramids);
    }

    detected[slot].clear();
    FrameKeypoint* records = block(slot);
    int k = 0;
    FrameKeypoint* last = nullptr;
    const double W = previousFrame.isEmpty() ? width : previousFrame.width();
    const double H = previousFrame.isEmpty() ? height : previousFrame.height();
    for (int i = 0; i < n; ++i) {
        if (status[std::size_t(i)] != 1)
            continue;
        // The record is filled before the inside test, but k advances only on acceptance, so a
        // rejected point is simply overwritten by the next.
        FrameKeypoint& r = records[k];
        r = *prev[std::size_t(i)];
        r.x = double(predicted[std::size_t(i)].x / s);
        r.y = double(predicted[std::size_t(i)].y / s);
        if (!trackedPointInside(r.x, r.y, W, H))
            continue;
        r.next = nullptr;
        if (last)
            last->next = &r;
        last = &r;
        // The index in the previous lists, not in this one: if points 0 and 2 survive, record 1
        // holds 2. Later compaction copies it along, so the pairing outlasts dropped points.
        r.imageIndex = i;
        r.response = double(errors[std::size_t(i)]);
        detected[slot].push_back(&r);
        ++k;
    }
    return k;
}

// Writes one row per current point, in list order, so that row r is point r as keepInlierKeypoints
// requires. Valid only for tracked points, whose imageIndex names a previous point; an index
// outside the previous list throws. Points beyond the room in link get no row.
int RotationEstimatorFlow::collectCorrespondences(int s)
{
    const FrameKeypointList& cur = undistorted[s];
    const FrameKeypointList& prev = undistorted[1 - s];
    int r = 0;
    const int room = std::min(link.points1.cols, link.scores.rows);
    for (std::size_t i = 0; i < cur.size() && r < room; ++i) {
        const int j = cur[i]->imageIndex;
        if (j < 0 || std::size_t(j) >= prev.size())
            throw std::logic_error("RotationEstimatorFlow: a tracked point names no previous point");
        link.points1.at(0, r) = cur[i]->y;
        link.points1.at(1, r) = cur[i]->x;
        link.points2.at(0, r) = prev[std::size_t(j)]->y;
        link.points2.at(1, r) = prev[std::size_t(j)]->x;
        link.scores.at(r, 0) = cur[i]->response;
        ++r;
    }
    return r;
}

// Tracks or detects, fits, then prepares the points the next frame starts from. A frame that
// begins with a detection returns the zero quaternion, as does one with too few agreeing pairs.
ZQuaternion RotationEstimatorFlow::estimate(const ZImage& frame, int model)
{
    ZChronometerScope all(QStringLiteral("MOTION_FLOW_ALL"));
    if (frame.isEmpty() || frame.width() != width || frame.height() != height ||
        frame.bitsPerComponent() != 8 || frame.componentsPerPixel() != 1)
        throw std::invalid_argument("RotationEstimatorFlow::estimate: the frame is not 8-bit grey of the video's size");
    frame.resizeTo(workingFrame, workWidth, workHeight);
    const float s = float(kWorkingWidth) / float(width);
    const bool detect = needsDetection();
    if (!detect) {
        ZChronometerScope timer(QStringLiteral("MOTION_FLOW_FLOW"));
        trackKeypoints(s, workingFrame);
    } else {
        ZChronometerScope timer(QStringLiteral("MOTION_FLOW_HARRIS"));
        extractor.extract(frame, reduction, detected[slot], block(slot), nullptr, capacity, slot, detector);
        framesSinceDetection = 0;
    }
    const int n = dropKeypointsOutsideFisheyeCircle(detected[slot], rigCamera, width, height, rimMargin());
    prepareUndistorted(slot);
    undistortKeypoints(slot);

    PoolMemoryManager pool(1u);
    // A frame that starts with a detection has no tracked points to pair.
    const bool compare = frameCount > 0 && !detect;
    int m = 0;
    if (compare) {
        ZChronometerScope timer(QStringLiteral("MOTION_FLOW_matching_flow"));
        m = collectCorrespondences(slot);
    }
    ZQuaternion result = ZQuaternion::ZERO;
    if (compare) {
        ZChronometerScope timer(model == ROTATION ? QStringLiteral("MOTION_FLOW_RANSAC_ROT")
                                                  : QStringLiteral("MOTION_FLOW_RANSAC_EPI"));
        fitRotation(model, m, result);
    }
    // Only a detection tells whether the reduction suits the picture; a tracked count merely
    // shrinks. The flag requests a new detection with the changed reduction.
    if (detect && adaptive) {
        if (n > maxKeypoints) {
            ++reduction;
            redetectFlag = true;
        } else if (n < minKeypoints && reduction > 1) {
            --reduction;
            redetectFlag = true;
        }
    }
    if (needsRedetection(model, slot, width, height)) {
        ZChronometerScope timer(QStringLiteral("MOTION_HARRIS"));
        detectInto(frame);
        // The detection just made already used the adjusted reduction, so the request is met and
        // the next frame can track instead of starting over.
        redetectFlag = false;
    }
    // Everything that reads the previous slot or the previous pictures is done by now; moved
    // further up, these steps would make the frame compare with itself.
    slot = 1 - slot;
    ++frameCount;
    lastRotation = result;
    previousWorkingFrame.copyFrom(workingFrame);
    previousFrame.copyFrom(frame);
    ++framesSinceDetection;
    return result;
}

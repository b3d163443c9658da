#pragma once
// Frame-to-frame rotation of one video camera. estimate() compares the given frame with the one
// given before and returns the rotation between them, or the zero quaternion when none could be
// established (always on the first frame).
//
// RotationEstimator holds what both estimators share: two frame slots of key points and their
// undistorted copies (positions in an ideal fisheye picture of the same camera without lens
// distortion or rolling shutter), one correspondence link (first points = current frame, second
// points = previous frame), the working cameras, the detector and the adaptive reduction of the
// detection picture. Every buffer is allocated once at construction.
//
// RotationEstimatorKeypoints matches described key points of consecutive frames;
// RotationEstimatorFlow tracks corners with pyramidal optical flow on a 320-pixel-wide copy of the
// frame, starting each search where the last rotation predicts it.
//
// An estimator is used by one thread at a time. Owners hold and destroy the concrete type.

#include "camera/Camera.h"
#include "ZImage.h"
#include "ZMessageConnector.h"
#include "ZQuaternion.h"
#include "document/PanoLink.h"
#include "motion/FrameKeypointExtractor.h"

#include <QSharedPointer>

#include <memory>
#include <vector>

class ZFeatureDetector;

class RotationEstimator
{
public:
    enum Model { ROTATION = 0, EPIPOLAR = 1 };
    static constexpr int kCapacity = 3000;
    static constexpr int kMinCorrespondences = 20;

    RotationEstimator(const RotationEstimator&) = delete;
    RotationEstimator& operator=(const RotationEstimator&) = delete;

    virtual ZQuaternion estimate(const ZImage& frame, int model) = 0;

    void setDetector(const QSharedPointer<ZFeatureDetector>& handle) { detector = handle; }

    // Undistorted copies of the slot's detected key points (rig camera's ray, working camera's
    // fisheye projection whatever the lens).
    void undistortKeypoints(int slot);
    // The rotation of the first count link rows (zero below 20 rows or 20 inliers); returns the
    // inlier count. With ROTATION and fewer than 85 % inliers the current key points are pruned.
    int fitRotation(int model, int count, ZQuaternion& result);
    // Keeps the slot's key points whose link row has a weight above 0, in order.
    int keepInlierKeypoints(int slot);

    // Read access for callers and tests.
    int reductionFactor() const { return reduction; }
    int maximumKeypoints() const { return maxKeypoints; }
    int frames() const { return frameCount; }
    int currentSlot() const { return slot; }
    const FrameKeypointList& detectedList(int s) const { return detected[s]; }
    const FrameKeypointList& undistortedList(int s) const { return undistorted[s]; }
    const PanoLink& correspondences() const { return link; }
    const Camera& workingCamera() const { return working; }
    const Camera& alignedCamera() const { return aligned; }
    ZQuaternion lastEstimate() const { return lastRotation; }

protected:
    RotationEstimator(int width, int height, int reduction, Camera& rigCamera, bool adaptive,
                      int minKeypoints, int maxKeypoints);
    ~RotationEstimator();

    // Called by fitRotation when the ROTATION model prunes; inlierRows are link rows.
    virtual void pruneToInliers(const std::vector<int>& inlierRows);
    // Resizes undistorted[s] to the detected count (records of block 2 + s).
    void prepareUndistorted(int s);
    FrameKeypoint* block(int b) { return store.data() + std::size_t(b) * std::size_t(capacity); }

    int capacity = kCapacity;
    int height;
    int width;
    int reduction;
    bool adaptive;
    int minKeypoints;
    int maxKeypoints;
    Camera& rigCamera;
    Camera working;
    Camera aligned;
    QSharedPointer<ZFeatureDetector> detector;
    ZMessageConnector connector;
    FrameKeypointExtractor extractor;
    std::vector<FrameKeypoint> store;   // 4 x capacity
    PanoLink link;
    FrameKeypointList detected[2];
    FrameKeypointList undistorted[2];
    int frameCount = 0;
    int slot = 0;
    ZQuaternion lastRotation;
    std::vector<int> inliers;
};

// Copies a record whole except the destination's next link.
void copyKeypointRecord(FrameKeypoint& destination, const FrameKeypoint& source);

class RotationEstimatorKeypoints : public RotationEstimator
{
public:
    static constexpr int kRefinementWindow = 7;
    static constexpr int kRefinementLevels = 2;

    RotationEstimatorKeypoints(int width, int height, int reduction, Camera& rigCamera, bool adaptive,
                               int minKeypoints, int maxKeypoints);
    ~RotationEstimatorKeypoints();

    ZQuaternion estimate(const ZImage& frame, int model) override;
    // Matches the current slot's undistorted key points (FLANN when both lists hold more than
    // 1500, else exhaustive) into the link; returns the rows.
    int matchKeypoints(PoolMemoryManager& pool);
    int descriptorBytes() const { return extractor.descriptorSize(); }
    // Whether the last matching used the FLANN matcher.
    bool lastMatchUsedFlann() const { return usedFlann; }

    // Moves the current point of each of the first count link rows to where the pyramidal
    // Lucas-Kanade flow finds the previous point's surroundings in the frame, starting at the
    // match (a key point found on the reduced frame is placed to about a reduced pixel, too
    // coarse for the turn of ten frames of a slow pan). A row whose flow is lost or strays
    // beyond the detection's own reach keeps the matched position. Returns the rows moved.
    int refineMatches(const ZImage& frame, int count);

protected:
    // Keeps the current key point of each inlier row once, in list order, with its descriptor
    // moved so the slot's descriptors stay back to back.
    void pruneToInliers(const std::vector<int>& inlierRows) override;

private:
    ZImage previousFrame;
    std::unique_ptr<FlowPyramid> pyramid1;
    std::unique_ptr<FlowPyramid> pyramid2;
    std::vector<FlowPoint> startPoints;
    std::vector<FlowPoint> trackedPoints;
    std::vector<FlowPoint> matchedPoints;
    std::vector<uint8_t> trackStatus;
    std::vector<float> trackErrors;
    std::vector<uint8_t> descriptors;   // 2 x capacity x descriptor size
    std::vector<const FrameKeypoint*> rowPoints;
    std::vector<uint8_t> keepMarks;
    bool usedFlann = false;
};

class RotationEstimatorFlow : public RotationEstimator
{
public:
    static constexpr int kWorkingWidth = 320;
    static constexpr int kWindow = 5;
    // Pixels of the working frame kept clear inside a fisheye's rim: a tracking window that
    // reaches the rim holds on to the sharp edge of the black outside, which does not turn.
    static constexpr int kRimMargin = kWindow + 2;

    RotationEstimatorFlow(int width, int height, int reduction, Camera& rigCamera, bool adaptive,
                          int minKeypoints, int maxKeypoints);
    ~RotationEstimatorFlow();

    ZQuaternion estimate(const ZImage& frame, int model) override;

    bool needsDetection();
    bool needsRedetection(int model, int slot, int W, int H) const;
    int trackKeypoints(float s, const ZImage& workingFrame);
    int collectCorrespondences(int slot);

    int workingWidth() const { return workWidth; }
    // kRimMargin in the frame's pixels.
    double rimMargin() const { return double(kRimMargin) * double(width) / double(workWidth); }
    int workingHeight() const { return workHeight; }
    int sinceDetection() const { return framesSinceDetection; }
    bool redetectRequested() const { return redetectFlag; }

    // For tests of the tracking rules.
    void setFramesSinceDetection(int n) { framesSinceDetection = n; }

    bool redetectFlag = false;
    int framesSinceDetection = 0;

private:
    int detectInto(const ZImage& frame);

    int workWidth;
    int workHeight;
    ZImage previousFrame;
    ZImage previousWorkingFrame;
    ZImage workingFrame;
    std::vector<short> kernel{1, 1, 1, 1, 1};
    int kernelSize = 5;
    float rate = 2.0f;
    int levels = 2;
    std::unique_ptr<FlowPyramid> pyramid1;
    std::unique_ptr<FlowPyramid> pyramid2;
    std::vector<FlowPoint> previousPoints;
    std::vector<FlowPoint> predicted;
    std::vector<uint8_t> status;
    std::vector<float> errors;
};

// Whether a tracked position lies in the W x H frame ([0, W) x [0, H)).
inline bool trackedPointInside(double column, double row, double W, double H)
{
    return column >= 0.0 && column < W && row >= 0.0 && row < H;
}
// Fraction (0..1) of the N x N cells of a W x H frame holding at least one point.
float keypointGridCoverage(int W, int H, const FrameKeypointList& points, int N);
// For a fisheye camera whose circle does not contain the frame's half diagonal: removes the
// points outside the image circle, or within margin pixels inside its rim (the rest move to the
// front in order). Returns the count.
int dropKeypointsOutsideFisheyeCircle(FrameKeypointList& points, const Camera& camera, int W, int H,
                                      double margin = 0.0);

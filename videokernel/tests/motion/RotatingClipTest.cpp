// Clips drawn through the project's camera code from a seeded ImageMagick plasma panorama: the
// camera turns by 1 degree per frame about its vertical axis, then by a pitch-roll mix. The flow
// estimator (ROTATION) must follow every frame, the key-point estimator (EPIPOLAR) every tenth.

#include "motion/RotationEstimator.h"
#include "videokernel/tests/motion/RenderedPanorama.h"

#include "ZRotation.h"
#include "detectors/FeatureDetectorFactory.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace motiontest;

// World-to-camera rotation of frame t: 1 degree of yaw per frame for the first half, then a
// pitch-roll mix of 0.6 and 0.8 degrees per frame.
ZMatrix frameRotation(int t, int frames)
{
    const double deg = M_PI / 180.0;
    const int half = frames / 2;
    const int a = std::min(t, half), b = std::max(0, t - half);
    return rotationFromYawPitchRoll(0.0, 0.6 * b * deg, 0.8 * b * deg) * rotationFromYawPitchRoll(a * deg, 0.0, 0.0);
}

// Angle in degrees between the estimate and the true rotation from frame a to frame b, taking
// the estimate as carrying current-frame rays onto previous-frame rays in camera coordinates.
double errorDegrees(const ZQuaternion& estimate, int a, int b, int frames)
{
    const ZMatrix truth = frameRotation(a, frames) * ZMatrix::transposed(frameRotation(b, frames));
    return quaternionAngleBetween(estimate, quaternionFromRotation(truth)) * 180.0 / M_PI;
}

struct ClipCase
{
    const char* name;
    Camera camera;
    int width, height;
};

} // namespace

TEST(RotatingClip, FlowFollowsEveryFrameAndKeyPointsEveryTenth)
{
    Panorama pano;
    ASSERT_TRUE(plasmaPanorama(pano, 2048, 1024, 17)) << "ImageMagick's convert could not draw the panorama";
    const int frames = 40;
    for (const ClipCase& c : {ClipCase{"fisheye", fisheyeCamera(), 1440, 1440},
                              ClipCase{"standard", standardCamera(), 1920, 1080}}) {
        Camera rig = c.camera;
        RotationEstimatorFlow flow(c.width, c.height, 2, rig, true, 50, 1000);
        flow.setDetector(createFeatureDetector(2));
        RotationEstimatorKeypoints keypoints(c.width, c.height, 2, rig, true, 100, 1000);
        double worstFlow = 0, worstKeypoints = 0;
        int flowMisses = 0, keyMisses = 0;
        for (int t = 0; t < frames; ++t) {
            const ZImage frame = renderView(pano, c.camera, frameRotation(t, frames), c.width, c.height);
            const ZQuaternion q = flow.estimate(frame, RotationEstimator::ROTATION);
            if (t > 0) {
                if (q.W() == 0 && q.X() == 0 && q.Y() == 0 && q.Z() == 0) {
                    ++flowMisses;
                    EXPECT_EQ(t, 1) << c.name;
                }
                else
                    worstFlow = std::max(worstFlow, errorDegrees(q, t - 1, t, frames));
            }
            if (t % 10 == 0) {
                const ZQuaternion k = keypoints.estimate(frame, RotationEstimator::EPIPOLAR);
                if (t > 0) {
                    if (k.W() == 0 && k.X() == 0 && k.Y() == 0 && k.Z() == 0)
                        ++keyMisses;
                    else
                        worstKeypoints = std::max(worstKeypoints, errorDegrees(k, t - 10, t, frames));
                }
            }
        }
        // The second frame may start with a detection after the first one raised the reduction:
        // it has nothing tracked to compare and gives no estimate.
        EXPECT_LE(flowMisses, 1) << c.name;
        EXPECT_EQ(keyMisses, 0) << c.name;
        EXPECT_LE(worstFlow, 0.1) << c.name;
        // The epipolar fit has no robust loss in its refinement: 0.41 degrees (fisheye) and 0.19
        // degrees (standard) measured over 10-degree steps.
        EXPECT_LE(worstKeypoints, 0.6) << c.name;
    }
}

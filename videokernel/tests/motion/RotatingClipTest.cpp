// Clips drawn through the project's camera code from a seeded ImageMagick plasma panorama: the
// camera turns by 1 degree per frame about its vertical axis, then by a pitch-roll mix. The flow
// estimator (ROTATION) must follow every frame, the key-point estimator (EPIPOLAR) every tenth.

#include "motion/RotationEstimator.h"
#include "motion/VisualMotion.h"
#include "videokernel/tests/motion/RenderedPanorama.h"

#include "KernelContext.h"
#include "ZRotation.h"
#include "decode/ZVideoDecoderPipeline.h"
#include "detectors/FeatureDetectorFactory.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <functional>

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

constexpr double kDeg = M_PI / 180.0;

ZQuaternion product(const ZQuaternion& a, const ZQuaternion& b)
{
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

bool isZero(const ZQuaternion& q)
{
    const ZQuaternion zero(0, 0, 0, 0);
    return std::memcmp(&q, &zero, sizeof q) == 0;
}

// Angle (degrees) and unit axis of a rotation, the axis on the side of a positive angle.
double angleAndAxis(const ZQuaternion& q, double axis[3])
{
    const double s = std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i)
        axis[i] = s > 0 ? sign * q[i + 1] / s : 0.0;
    return 2.0 * std::atan2(s, std::fabs(q[0])) / kDeg;
}

// Angle (degrees) between the axes of two rotations.
double axisErrorDegrees(const ZQuaternion& a, const ZQuaternion& b)
{
    double u[3], v[3];
    angleAndAxis(a, u);
    angleAndAxis(b, v);
    return std::acos(std::min(1.0, std::fabs(u[0] * v[0] + u[1] * v[1] + u[2] * v[2]))) / kDeg;
}

// Encodes the grey views of frames 0 .. count - 1 with libx264 as a camera would (4:2:0, a
// moderate quality); false when ffmpeg fails.
bool encodeClip(const QString& path, int side, int count, double fps, const std::function<ZImage(int)>& view)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                  QStringLiteral("%1x%1").arg(side), "-r", QString::number(fps), "-i", "-", "-c:v", "libx264",
                  "-preset", "veryfast", "-crf", "12", "-threads", "2", "-pix_fmt", "yuv420p", path});
    if (!ffmpeg.waitForStarted(-1))
        return false;
    for (int t = 0; t < count; ++t) {
        const ZImage frame = view(t);
        for (int y = 0; y < side; ++y)
            ffmpeg.write(reinterpret_cast<const char*>(frame.line(y)), side);
        ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

struct ClipCase
{
    const char* name;
    Camera camera;
    int width, height;
};

// One camera's clip analysed as the motions action does (two threads, key points every tenth
// frame): its key-frame rotations and its drift-corrected rotations. False when the clip does not
// open with that many frames.
struct ClipMotion
{
    std::vector<ZQuaternion> flow;
    std::vector<ZQuaternion> keys;
    QMap<qint64, ZQuaternion> corrected;
};

bool analyseClip(const QString& clip, const Camera& camera, int frames, ClipMotion* out, int start = 0, int count = -1)
{
    ZVideoDecoderPipeline pipeline;
    if (!pipeline.open(clip, 0) || pipeline.frameCount(0) != frames)
        return false;
    const int saved = parallelThreads;
    parallelThreads = 2;
    VisualMotion motion(nullptr, {{clip, &pipeline}}, 1);
    const QVector<Camera> rig{camera};
    std::atomic<bool> abort{false};
    motion.computeMotion({clip}, std::vector<int>{start}, std::vector<int>{count < 0 ? frames : count}, &abort, &rig,
                         10, {});
    motion.rotations(clip, out->corrected);
    out->flow = motion.perFrameRotations[clip];
    out->keys = motion.keyFrameRotations[clip];
    parallelThreads = saved;
    return true;
}

// A real 190-degree fisheye of side x side pixels (its circle touching the frame's sides) on a rig
// camera pitched by 20 and rolled by -15 degrees, so that the world's vertical turn is about none
// of the camera's axes.
Camera mountedFisheye(int side)
{
    Camera camera = fisheyeCamera();
    camera.cx = camera.cy = side / 2;
    camera.fisheye_radius = side / 2;
    camera.f = 190.0 * kDeg;
    camera.rotation = rotationFromYawPitchRoll(0.0, 20.0 * kDeg, -15.0 * kDeg);
    camera.updateGeometry(0);
    return camera;
}

// A rig camera mounted as `mount` on a rig yawing by `step` degrees a frame: the camera's
// orientation at frame t and the true turn between frames a and b.
struct YawTurn
{
    ZMatrix mount;
    double step;
    ZMatrix at(int t) const { return mount * rotationFromYawPitchRoll(step * t * kDeg, 0.0, 0.0); }
    ZQuaternion between(int a, int b) const { return quaternionFromRotation(at(a) * ZMatrix::transposed(at(b))); }
};

// The turn filmed by `camera` (side x side pixels) from `pano` as an MP4 clip.
bool filmTurn(const QString& clip, const Panorama& pano, const Camera& camera, const YawTurn& turn, int side,
              int frames, double fps)
{
    return encodeClip(clip, side, frames, fps, [&](int t) { return renderView(pano, camera, turn.at(t), side, side); });
}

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

// A real 190-degree fisheye (its circle touching the frame's sides, black outside, the rim's
// still edge in every frame) on a rig camera pitched and rolled, so that the world's vertical
// turn is about none of the camera's axes; encoded with libx264 and read back through the FFmpeg
// pipeline, analysed as the motions action does (quality 1, key points every tenth frame).
// Small steps are what a slow pan at 50 or 60 fps gives: each key-point rotation of ten frames,
// and the chain of the drift-corrected rotations, must stay within 1 % of the truth, the chain's
// axis with the world's vertical.
TEST(RotatingClip, SmallTurnsOfARealFisheyeThroughTheMotionAnalysis)
{
    Panorama pano;
    ASSERT_TRUE(plasmaPanorama(pano, 2048, 1024, 17)) << "ImageMagick's convert could not draw the panorama";
    const int side = 1440, frames = 61;
    const Camera camera = mountedFisheye(side);
    QTemporaryDir dir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/rotating-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    for (const double step : {0.12, 0.25}) {
        SCOPED_TRACE(step);
        const YawTurn turn{camera.rotation, step};
        const QString clip = dir.filePath(QStringLiteral("turn-%1.mp4").arg(step));
        ASSERT_TRUE(filmTurn(clip, pano, camera, turn, side, frames, 50.0));
        ClipMotion analysed;
        ASSERT_TRUE(analyseClip(clip, camera, frames, &analysed));
        const QMap<qint64, ZQuaternion>& corrected = analysed.corrected;

        const std::vector<ZQuaternion>& keys = analysed.keys;
        for (int j = 0; j < (frames - 1) / 10; ++j) {
            SCOPED_TRACE(j);
            ASSERT_FALSE(isZero(keys[std::size_t(j)]));
            double axis[3];
            const double block = 10 * step;
            // The encoder's loss moves single blocks by up to 1.2 % (measured, as much in the
            // flow's chain of the same frames); before the pure-rotation fit they came out at
            // 53 to 82 % of the turn.
            EXPECT_NEAR(angleAndAxis(keys[std::size_t(j)], axis), block, 0.02 * block);
        }
        // The motion curve holds inverses; their chain over the clip against the truth.
        ASSERT_EQ(corrected.lastKey(), frames - 1);
        ZQuaternion chain(1, 0, 0, 0);
        for (int k = 1; k < frames; ++k) {
            const ZQuaternion& q = corrected[k];
            ASSERT_FALSE(isZero(q)) << k;
            chain = product(chain, ZQuaternion(q[0], -q[1], -q[2], -q[3]));
        }
        double axis[3];
        const double total = step * (frames - 1);
        EXPECT_NEAR(angleAndAxis(chain, axis), total, 0.01 * total);
        EXPECT_LE(axisErrorDegrees(chain, turn.between(0, frames - 1)), 0.5);
    }
}

// Twenty seconds at 30 fps of a steady turn (6 degrees a second, 120 in all) and of a hand-held
// one (the rate swinging between -34 and +48 degrees a second), seen by the same pitched and
// rolled fisheye. The drift-corrected rotations chained from the first frame must follow the
// truth about every axis: an error about the world's vertical is a yaw that drifts, one about a
// horizontal axis a horizon that tilts, and both grow with the angle turned when the measured
// axis leans.
TEST(RotatingClip, LongTurnsKeepTheirAxisThroughTheMotionAnalysis)
{
    Panorama pano;
    ASSERT_TRUE(plasmaPanorama(pano, 2048, 1024, 23)) << "ImageMagick's convert could not draw the panorama";
    const int side = 640, frames = 601;
    const Camera camera = mountedFisheye(side);
    const ZMatrix mount = camera.rotation;
    QTemporaryDir dir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/rotating-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    struct Turn
    {
        const char* name;
        std::function<double(double)> yaw;   // degrees at a time in seconds
    };
    const Turn turns[] = {
        {"steady", [](double t) { return 6.0 * t; }},
        // Rate 7 + 41 sin(2 pi t / 5) degrees a second.
        {"hand-held", [](double t) { return 7.0 * t + 41.0 * 5.0 / (2 * M_PI) * (1.0 - std::cos(2 * M_PI * t / 5.0)); }},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.name);
        const auto rotationAt = [&](int k) {
            return mount * rotationFromYawPitchRoll(turn.yaw(k / 30.0) * kDeg, 0.0, 0.0);
        };
        const QString clip = dir.filePath(QStringLiteral("%1.mp4").arg(QString::fromLatin1(turn.name)));
        ASSERT_TRUE(encodeClip(clip, side, frames, 30.0,
                               [&](int k) { return renderView(pano, camera, rotationAt(k), side, side); }));
        ClipMotion analysed;
        ASSERT_TRUE(analyseClip(clip, camera, frames, &analysed));
        const QMap<qint64, ZQuaternion>& corrected = analysed.corrected;
        ASSERT_EQ(corrected.lastKey(), frames - 1);

        // The chain from frame 0 (camera rays of frame k onto those of frame 0) against the
        // truth, its error split about the world's axes as the camera sees them.
        ZQuaternion chain(1, 0, 0, 0);
        double worstVertical = 0, worstHorizontal = 0;
        for (int k = 1; k < frames; ++k) {
            const ZQuaternion& q = corrected[k];
            ASSERT_FALSE(isZero(q)) << k;
            chain = product(chain, ZQuaternion(q[0], -q[1], -q[2], -q[3]));
            if (k % 30 != 0)
                continue;
            const ZMatrix truth = rotationAt(0) * ZMatrix::transposed(rotationAt(k));
            // error = truth^T * estimate, as a small rotation vector in frame k's camera, then
            // in the world's axes (the camera's rotation at k carries world into camera).
            const ZMatrix error = ZMatrix::transposed(truth) * rotationFromQuaternion(chain);
            const double e[3] = {0.5 * (error.at(2, 1) - error.at(1, 2)), 0.5 * (error.at(0, 2) - error.at(2, 0)),
                                 0.5 * (error.at(1, 0) - error.at(0, 1))};
            const ZMatrix toWorld = ZMatrix::transposed(rotationAt(k));
            double w[3];
            for (int r = 0; r < 3; ++r)
                w[r] = (toWorld.at(r, 0) * e[0] + toWorld.at(r, 1) * e[1] + toWorld.at(r, 2) * e[2]) / kDeg;
            // The world's turn is about its own axis 0 (the yaw's axis of the camera code).
            worstVertical = std::max(worstVertical, std::fabs(w[0]));
            worstHorizontal = std::max(worstHorizontal, std::hypot(w[1], w[2]));
        }
        // Measured: 0.04 and 0.03 degrees (steady), 0.08 and 0.14 (hand-held) over 120 and 140
        // degrees; before, the flow's axis leaned 0.5 to 1 degree and the key points' 0.1 to 0.2.
        EXPECT_LE(worstVertical, 0.3);
        EXPECT_LE(worstHorizontal, 0.2);
    }
}

// A clip analysed from a frame between key frames to another (as a camera started late in the
// rig, or a selection, gives): the turns from the first frame to the next key frame, and from the
// last key frame to the last frame, are held to key-point rotations of their own like every
// other block, so the chain over the analysed frames follows the truth as closely as one of
// whole blocks does.
TEST(RotatingClip, AnalysisBetweenKeyFramesHoldsItsFirstAndLastTurns)
{
    Panorama pano;
    ASSERT_TRUE(plasmaPanorama(pano, 2048, 1024, 29)) << "ImageMagick's convert could not draw the panorama";
    const int side = 640, frames = 61, start = 7, count = 47;   // frames 7 to 53
    const Camera camera = mountedFisheye(side);
    const YawTurn turn{camera.rotation, 0.5};
    QTemporaryDir dir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/rotating-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath(QStringLiteral("turn.mp4"));
    ASSERT_TRUE(filmTurn(clip, pano, camera, turn, side, frames, 30.0));
    ClipMotion analysed;
    ASSERT_TRUE(analyseClip(clip, camera, frames, &analysed, start, count));

    // The key-point rotations of the cut blocks: 7 to 10 and 50 to 53.
    struct Span
    {
        int block, from, to;
    };
    for (const Span& s : {Span{0, 7, 10}, Span{5, 50, 53}}) {
        SCOPED_TRACE(s.block);
        const ZQuaternion& key = analysed.keys[std::size_t(s.block)];
        ASSERT_FALSE(isZero(key));
        EXPECT_LE(quaternionAngleBetween(key, turn.between(s.from, s.to)) / kDeg, 0.03);
    }
    // The chain over the analysed turns (8 .. 53 hold the turns from frame 7) against the truth.
    const QMap<qint64, ZQuaternion>& corrected = analysed.corrected;
    ZQuaternion chain(1, 0, 0, 0);
    for (int k = start + 1; k <= start + count - 1; ++k) {
        const ZQuaternion& q = corrected[k];
        ASSERT_FALSE(isZero(q)) << k;
        chain = product(chain, ZQuaternion(q[0], -q[1], -q[2], -q[3]));
    }
    // Measured: 0.014 degrees over the 23 degrees turned; before, the cut blocks had no
    // key-point rotation and were left to the flow.
    EXPECT_LE(quaternionAngleBetween(chain, turn.between(start, start + count - 1)) / kDeg, 0.05);
}

// A world with a photograph's structure (straight edges, rows of windows, foliage), turning by a
// pixel of a 2048-wide panorama a frame as the sample rig films it, seen by a 960-pixel fisheye
// that starts between key frames. On such a world a few of the flow's tracks slide along an edge
// now and then; the flow's turn of every frame must still follow the truth, and so must the
// stored motion chained from the first analysed frame at every frame, between key frames too:
// there the key points hold it only through the turns of the frames before.
TEST(RotatingClip, StoredMotionFollowsAFilmedWorldBetweenKeyFrames)
{
    Panorama pano;
    ASSERT_TRUE(photoPanorama(pano, QStringLiteral(SAMPLE_DATA_DIR "/photos/uttower/uttower_left.jpg"), 2048, 1024))
        << "ImageMagick's convert could not read the photograph";
    const int side = 960, frames = 201, start = 7;
    const Camera camera = mountedFisheye(side);
    const YawTurn turn{camera.rotation, 360.0 / 2048.0};
    QTemporaryDir dir(QStringLiteral(ZEVRA_TEST_BINARY_DIR "/rotating-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath(QStringLiteral("filmed.mp4"));
    ASSERT_TRUE(filmTurn(clip, pano, camera, turn, side, frames, 30.0));
    ClipMotion analysed;
    ASSERT_TRUE(analyseClip(clip, camera, frames, &analysed, start, frames - start));

    // The flow's turn of each frame: its error about each axis, and its worst.
    double worst = 0, squares = 0;
    int count = 0;
    for (int k = start; k + 1 < frames; ++k) {
        const ZQuaternion& q = analysed.flow[std::size_t(k)];
        if (isZero(q))
            continue;
        const double e = quaternionAngleBetween(q, turn.between(k, k + 1)) / kDeg;
        worst = std::max(worst, e);
        squares += e * e;
        ++count;
    }
    ASSERT_GE(count, frames - start - 3);
    // Measured: 0.018 degrees at worst, 0.005 in the root mean square (of 0.18 a frame); before the
    // refit over the tracks that agree, 0.13 and 0.017.
    EXPECT_LE(worst, 0.04);
    EXPECT_LE(std::sqrt(squares / count), 0.012);

    // The stored motion (inverses) chained from the first analysed frame, at every frame from the
    // 150th turn on, against the truth: the angle within 0.3 %, the axis within 0.2 degrees.
    const QMap<qint64, ZQuaternion>& corrected = analysed.corrected;
    ZQuaternion chain(1, 0, 0, 0);
    double worstAngle = 0, worstAxis = 0;
    for (int k = start + 1; k < frames; ++k) {
        const ZQuaternion& q = corrected[k];
        ASSERT_FALSE(isZero(q)) << k;
        chain = product(chain, ZQuaternion(q[0], -q[1], -q[2], -q[3]));
        if (k - start < 150)
            continue;
        const ZQuaternion want = turn.between(start, k);
        double axis[3];
        const double angle = angleAndAxis(chain, axis), wanted = angleAndAxis(want, axis);
        worstAngle = std::max(worstAngle, 100.0 * std::fabs(angle - wanted) / wanted);
        worstAxis = std::max(worstAxis, axisErrorDegrees(chain, want));
    }
    // Measured: 0.08 % and 0.03 degrees; before, 0.16 % and 0.24 degrees (between key frames).
    EXPECT_LE(worstAngle, 0.3);
    EXPECT_LE(worstAxis, 0.2);
}

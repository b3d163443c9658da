// Motion analysis of a real clip: fisheye views of a plasma panorama turning 0.5 degree per
// frame (then a pitch-roll mix), encoded by ffmpeg with libx264 and read back through the FFmpeg
// pipeline, analysed in the order of the motions action.

#include "motion/VisualMotion.h"
#include "videokernel/tests/motion/RenderedPanorama.h"

#include "KernelContext.h"
#include "ZRotation.h"
#include "decode/ZVideoDecoderPipeline.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kDeg = M_PI / 180.0;

ZMatrix frameRotation(int t, int frames)
{
    // The first half only yaws and the second adds pitch and roll on top of the yaw reached. With
    // 101 frames, half is 50, so frame 60 has a = 50 and b = 10: yaw 25, pitch 3 and roll 4
    // degrees. The clamps make the parts meet at frame 50 without a jump.
    const int half = frames / 2;
    const int a = std::min(t, half), b = std::max(0, t - half);
    return rotationFromYawPitchRoll(0.0, 0.3 * b * kDeg, 0.4 * b * kDeg) * rotationFromYawPitchRoll(0.5 * a * kDeg, 0.0, 0.0);
}

ZQuaternion truth(int a, int b, int frames)
{
    // The relative rotation R(a) * R(b)^T. In this order consecutive steps cancel in the middle,
    // which the chain at the end of the test relies on.
    return quaternionFromRotation(frameRotation(a, frames) * ZMatrix::transposed(frameRotation(b, frames)));
}

ZQuaternion mul(const ZQuaternion& a, const ZQuaternion& b)
{
    // The Hamilton product with the scalar part at index 0; it does not commute, so the order of
    // the factors matters.
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

bool isZero(const ZQuaternion& q)
{
    // An all-zero quaternion marks a step without an estimate; a real rotation has length 1 and
    // cannot be mistaken for it. The comparison is bytewise, so a negative zero would not count as
    // zero.
    const ZQuaternion zero(0, 0, 0, 0);
    return std::memcmp(&q, &zero, sizeof q) == 0;
}

} // namespace

TEST(MotionClip, RotatingFisheyeClipThroughTheFfmpegPipeline)
{
    const int frames = 101, W = 1440;
    motiontest::Panorama pano;
    ASSERT_TRUE(motiontest::plasmaPanorama(pano, 2048, 1024, 17)) << "ImageMagick's convert could not draw the panorama";
    const Camera camera = motiontest::fisheyeCamera();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath(QStringLiteral("rotating.mp4"));
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
                      "-s", QStringLiteral("%1x%1").arg(W), "-r", "30", "-i", "-", "-c:v", "libx264", "-preset",
                      "veryfast", "-crf", "12", "-pix_fmt", "yuv420p", clip});
        ASSERT_TRUE(ffmpeg.waitForStarted(-1));
        for (int t = 0; t < frames; ++t) {
            const ZImage view = motiontest::renderView(pano, camera, frameRotation(t, frames), W, W);
            // Raw video has no padding between rows, so exactly W bytes of each row are sent.
            for (int y = 0; y < W; ++y)
                ffmpeg.write(reinterpret_cast<const char*>(view.line(y)), W);
            // QProcess buffers what is written and no event loop runs here; without this wait,
            // about 2 MB per frame would pile up in memory.
            ffmpeg.waitForBytesWritten(-1);
        }
        // The end of input tells ffmpeg to finish the file; without it the wait below would not
        // return.
        ffmpeg.closeWriteChannel();
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }

    ZVideoDecoderPipeline pipeline;
    ASSERT_TRUE(pipeline.open(clip, 0));
    ASSERT_EQ(pipeline.frameCount(0), frames);

    // The thread count is shared beyond this test, so it is put back after the analysis. An ASSERT
    // placed in between would return early and leave it changed.
    const int saved = parallelThreads;
    parallelThreads = 2;
    // The motions action: one video without delay, the whole selection, key frames every 10.
    VisualMotion motion(nullptr, {{clip, &pipeline}}, 2);
    const QVector<Camera> rig{camera};
    std::atomic<bool> abort{false};
    motion.computeMotion({clip}, std::vector<int>{0}, std::vector<int>{frames}, &abort, &rig, 10, {});
    QMap<qint64, ZQuaternion> corrected;
    motion.rotations(clip, corrected);
    parallelThreads = saved;

    const std::vector<ZQuaternion>& raw = motion.perFrameRotations[clip];
    // 101 frames have 100 steps between them; entry k is the step from frame k to k + 1.
    ASSERT_EQ(raw.size(), std::size_t(frames - 1));
    int misses = 0;
    double worst = 0;
    for (int k = 0; k < frames - 1; ++k) {
        if (isZero(raw[std::size_t(k)])) {
            ++misses;
            continue;
        }
        const double e = quaternionAngleBetween(raw[std::size_t(k)], truth(k, k + 1, frames)) / kDeg;
        worst = std::max(worst, e);
    }
    // The flow estimator may need one frame after its first detection.
    EXPECT_LE(misses, 1);
    EXPECT_LE(worst, 0.1);
    int keys = 0;
    for (const ZQuaternion& q : motion.keyFrameRotations[clip])
        keys += isZero(q) ? 0 : 1;
    // 100 steps at a key-frame interval of 10 give 10 key rotations, and each must have been
    // found.
    EXPECT_EQ(keys, 10);

    // The corrected 100-frame chain (the motion curve's entries are inverses).
    ASSERT_EQ(corrected.firstKey(), 1);
    ASSERT_EQ(corrected.lastKey(), 100);
    ZQuaternion chain(1, 0, 0, 0);
    for (int k = 1; k <= 100; ++k) {
        const ZQuaternion& q = corrected[k];
        // Negating the vector part inverts a unit quaternion. The product then telescopes: R(0)
        // R(1)^T * R(1) R(2)^T and so on leaves R(0) R(100)^T, which is truth(0, 100).
        chain = mul(chain, ZQuaternion(q[0], -q[1], -q[2], -q[3]));
    }
    // Half a degree over 100 steps is far less than 100 errors of 0.1 degree could add up to, so
    // this checks that drift stays small.
    EXPECT_LE(quaternionAngleBetween(chain, truth(0, 100, frames)) / kDeg, 0.5);

    // Key-frame interval 1: no key-point estimates, the rotations are the raw ones.
    ZVideoDecoderPipeline again;
    ASSERT_TRUE(again.open(clip, 0));
    VisualMotion flowOnly(nullptr, {{clip, &again}}, 2);
    flowOnly.computeMotion({clip}, 0, 30, &abort, &rig, 1);
    for (const ZQuaternion& q : flowOnly.keyFrameRotations[clip])
        EXPECT_TRUE(isZero(q));
}

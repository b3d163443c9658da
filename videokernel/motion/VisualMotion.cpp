/*
 * Works out how the cameras of one or more videos turn from frame to frame. computeMotion() checks
 * its input, sizes the stores and analyses the videos in parallel; trackVideo() reads one video in
 * order and fills two lists, the optical-flow turns between neighbouring frames and the key-point
 * turns between key frames further apart. rotations() is meant for afterwards: it has
 * correctDrift() spread the disagreement of the two lists over the frames, since small flow errors
 * add up along a chain. Threads receive pointers to their own video's entries, looked up before
 * the parallel loop, and share only the progress counter and the signals.
 */
#include "motion/VisualMotion.h"

#include "KernelContext.h"
#include "ZChronometer.h"
#include "ZException.h"
#include "ZOmp.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "detectors/DetectorDefaults.h"
#include "detectors/FeatureDetectorFactory.h"
#include "motion/RotationEstimator.h"
#include "records/ImageLoadOptions.h"

#include <Wm5Math.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The zero quaternion marks "no estimate", which is different from kIdentity, "no turn". Mixing
// them up would make correctDrift() take a failed frame for one where the camera stood still.
const ZQuaternion kZero(0.0, 0.0, 0.0, 0.0);
const ZQuaternion kIdentity(1.0, 0.0, 0.0, 0.0);

// The caller passes __LINE__ itself, because the macro expanded in here would give this line for
// every error.
QString location(int line)
{
    return QStringLiteral("File: \"videokernel/motion/VisualMotion.cpp\" Line: %1").arg(line);
}

bool isZero(const ZQuaternion& q)
{
    // A comparison of bytes, so a component of -0.0 makes the quaternion count as non-zero. It
    // recognises the exact marker, not small values.
    return std::memcmp(&q, &kZero, sizeof(ZQuaternion)) == 0;
}

// Hamilton product a x b.
ZQuaternion product(const ZQuaternion& a, const ZQuaternion& b)
{
    return ZQuaternion(a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                       a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                       a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
                       a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1]);
}

// Conjugate divided by the squared length; zero for a zero quaternion.
ZQuaternion inverse(const ZQuaternion& q)
{
    const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (n > 0.0) {
        const double inv = 1.0 / n;
        return ZQuaternion(q[0] * inv, -q[1] * inv, -q[2] * inv, -q[3] * inv);
    }
    return kZero;
}

// Scales to length one. The zero quaternion comes back as zero, where dividing by its length would
// give NaN.
ZQuaternion normalised(const ZQuaternion& q)
{
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > 0.0)
        return ZQuaternion(q[0] / length, q[1] / length, q[2] / length, q[3] / length);
    return kZero;
}

// Rounding can push the real part of a unit quaternion slightly past 1, for example to
// 1.0000000000000002, for which std::acos returns NaN.
double clampedAcos(double x)
{
    if (x <= -1.0)
        return M_PI;
    if (x >= 1.0)
        return 0.0;
    return std::acos(x);
}

} // namespace

VisualMotion::VisualMotion(QObject* progressTarget, const DecoderMap& decoderMap, int qualityValue)
    : QObject(nullptr), quality(qualityValue), decoders(decoderMap), clock(&ZChronometer::now)
{
    // A null target is allowed and simply leaves the signals unrelayed. SIGNAL() signatures are
    // matched as text at run time, so renaming a signal on either side still compiles but breaks
    // the relay.
    if (progressTarget) {
        // Direct relays: the signals leave from the analysis threads and the target's own
        // connections decide how they reach their receivers.
        connect(this, SIGNAL(startProgress(int)), progressTarget, SIGNAL(startProgress(int)), Qt::DirectConnection);
        connect(this, SIGNAL(endProgress()), progressTarget, SIGNAL(endProgress()), Qt::DirectConnection);
        connect(this, SIGNAL(progress(int)), progressTarget, SIGNAL(progress(int)), Qt::DirectConnection);
        connect(this, SIGNAL(progressMessage(QString)), progressTarget, SIGNAL(progressMessage(QString)),
                Qt::DirectConnection);
    }
}

VisualMotion::~VisualMotion() = default;

// Maps the quality step to the reduction handed to both estimators: a higher step means less
// reduction, and a value outside 0 to 3 gets the same 4 as step 1.
int VisualMotion::reductionForQuality(int q)
{
    switch (q) {
    case 0:
        return 6;
    case 1:
        return 4;
    case 2:
        return 2;
    case 3:
        return 1;
    default:
        return 4;
    }
}

Camera VisualMotion::defaultCamera(int width, int height, int lensType)
{
    Camera camera;
    camera.model = lensType;
    camera.cx = double(width / 2);
    camera.cy = double(height / 2);
    camera.offset_x = 0.0;
    camera.offset_y = 0.0;
    camera.radius = 0.5 * double(sqrtf(float(width) * float(width) + float(height) * float(height)));
    camera.f = lensType == LensModel_fisheye ? 2.6179938779914944 : -1.0;
    return camera;
}

// The rate of the first decoder in the map's order; the other videos are not asked. Returns 0 when
// there is none, so check before dividing by it.
float VisualMotion::frameRate() const
{
    if (decoders.isEmpty() || !decoders.first())
        return 0.0f;
    return float(decoders.first()->frameRate(0));
}

void VisualMotion::prepareRotationStores()
{
    for (auto it = decoders.cbegin(); it != decoders.cend(); ++it) {
        if (!it.value())
            continue;
        // A video of N frames has N - 1 turns, entry k being the turn between frames k and k + 1;
        // max() covers an empty video. Resizing fills only new entries, so results of an earlier
        // analysis stay until they are overwritten.
        const int n = std::max(0, it.value()->frameCount(0) - 1);
        perFrameRotations[it.key()].resize(std::size_t(n), kZero);
        keyFrameRotations[it.key()].resize(std::size_t(n), kZero);
        estimatedFrames[it.key()].resize(std::size_t(n), false);
    }
}

// Counts the frames for the progress display. A negative count stands for everything from the
// start frame to the end: 300 frames from frame 100 add 200. The sum is kept in 64 bits and
// clamped, so many long videos cannot overflow the int.
int VisualMotion::totalFrameCount(const QStringList& videos, const std::vector<int>& startFrames,
                                  const std::vector<int>& frameCounts) const
{
    qint64 total = 0;
    for (int i = 0; i < videos.size() && std::size_t(i) < frameCounts.size(); ++i) {
        if (frameCounts[std::size_t(i)] >= 0) {
            total += frameCounts[std::size_t(i)];
            continue;
        }
        ZVideoDecoderPipelineInterface* decoder = decoders.value(videos[i], nullptr);
        if (decoder)
            total += qint64(decoder->frameCount(0)) - startFrames.at(std::size_t(i));
    }
    return int(std::clamp<qint64>(total, INT_MIN, INT_MAX));
}

void VisualMotion::computeMotion(const QStringList& videos, const std::vector<int>& startFrames,
                                 std::vector<int> frameCounts, const std::atomic<bool>* abort, const QVector<Camera>* rigCameras,
                                 int keyFrameInterval, std::vector<std::vector<ZQuaternion>> rollingShutter)
{
    // Broken preconditions are refused before anything is read.
    if (std::size_t(videos.size()) != frameCounts.size())
        throw ZException(QStringLiteral("Motion analysis: %1 videos but %2 frame counts")
                             .arg(videos.size()).arg(frameCounts.size()), location(__LINE__));
    if (startFrames.size() < frameCounts.size())
        throw ZException(QStringLiteral("Motion analysis: start frame index out of range"), location(__LINE__));
    for (int i = 0; i < videos.size(); ++i) {
        if (!decoders.value(videos[i], nullptr))
            throw ZException(QStringLiteral("Motion analysis: no decoder for the video %1").arg(videos[i]),
                             location(__LINE__));
        if (startFrames[std::size_t(i)] < 0)
            throw ZException(QStringLiteral("Motion analysis: negative start frame %1 for the video %2")
                                 .arg(startFrames[std::size_t(i)]).arg(videos[i]), location(__LINE__));
    }
    if (rigCameras && rigCameras->size() < videos.size())
        throw ZException(QStringLiteral("Motion analysis: %1 rig cameras for %2 videos")
                             .arg(rigCameras->size()).arg(videos.size()), location(__LINE__));

    // 1. Stores of every video.
    prepareRotationStores();

    // 2. Common length.
    int common = INT_MAX;
    for (std::size_t i = 0; i < frameCounts.size(); ++i) {
        ZVideoDecoderPipelineInterface* decoder = decoders.value(videos[int(i)], nullptr);
        if (!decoder)
            continue;
        // Frames left after the start in the shortest video, used wherever the count is -2.
        // Lengths of 300 and 250 with starts 0 and 20 give min(300, 230) = 230.
        common = std::min(common, decoder->frameCount(0) - startFrames.at(i));
    }
    for (int& count : frameCounts)
        if (count == -2)
            count = common;

    // 3. Progress total.
    emit startProgress(totalFrameCount(videos, startFrames, frameCounts));
    emit progressMessage(tr("Motion analysis"));

    // 4.
    frameCounter.store(0);
    startTime = clock();
    videoCount = videos.size();

    // Everything the threads touch is looked up here.
    const std::size_t videoSlots = std::size_t(videoCount);
    // operator[] on the maps may insert an entry, which must not happen while other threads use
    // them. That is why the pointers are collected here and the loop below works on vectors alone.
    std::vector<ZVideoDecoderPipelineInterface*> pipelines(videoSlots);
    std::vector<VideoStores> stores(videoSlots);
    for (int i = 0; i < videoCount; ++i) {
        pipelines[std::size_t(i)] = decoders.value(videos[i]);
        stores[std::size_t(i)].perFrame = &perFrameRotations[videos[i]];
        stores[std::size_t(i)].keyFrames = &keyFrameRotations[videos[i]];
        stores[std::size_t(i)].estimated = &estimatedFrames[videos[i]];
        // The whole video until trackVideo() has decoded the start frame and narrows the range. It
        // stays this wide if the video cannot be started.
        analysedRanges[videos[i]] = {0, INT_MAX};
        stores[std::size_t(i)].range = &analysedRanges[videos[i]];
    }
    // Videos without rolling shutter data get an empty list, so the index in the loop is valid for
    // each of them.
    rollingShutter.resize(std::max(rollingShutter.size(), std::size_t(videoCount)));

    // The Harris detector of the flow estimators uses this parameter; set once, here.
    defaultHarrisParameter = 0.08f;

    // 5. One video per thread.
    ZOmpErrorCapture errors("computeMotion");
    // At least one thread, even if parallelThreads is zero or negative. The static schedule with
    // chunks of one deals the videos out in turn: with two threads, videos 0 and 2 go to one and 1
    // and 3 to the other.
    const int threads = std::max(1, parallelThreads);
#pragma omp parallel for schedule(static, 1) num_threads(threads)
    for (int i = 0; i < videoCount; ++i) {
        // An exception must not leave an OpenMP loop body, or the program terminates. It is
        // therefore captured here and thrown again after the loop, on the calling thread.
        errors.run([&] {
            analyseVideo(pipelines[std::size_t(i)], startFrames[std::size_t(i)], frameCounts[std::size_t(i)],
                         stores[std::size_t(i)], abort, rigCameras ? &(*rigCameras)[i] : nullptr,
                         keyFrameInterval, rollingShutter[std::size_t(i)]);
        });
    }
    // 6.
    errors.rethrow();
    emit endProgress();
}

// Uses the same frame count for all videos; -1 reads each to its end and -2 cuts all to the
// shortest remaining length.
void VisualMotion::computeMotion(const QStringList& videos, const std::vector<int>& startFrames, int frameCount,
                                 const std::atomic<bool>* abort, const QVector<Camera>* rigCameras, int keyFrameInterval,
                                 std::vector<std::vector<ZQuaternion>> rollingShutter)
{
    computeMotion(videos, startFrames, std::vector<int>(std::size_t(videos.size()), frameCount), abort, rigCameras,
                  keyFrameInterval, std::move(rollingShutter));
}

// Same start and count for all videos, without rolling shutter data.
void VisualMotion::computeMotion(const QStringList& videos, int startFrame, int frameCount, const std::atomic<bool>* abort,
                                 const QVector<Camera>* rigCameras, int keyFrameInterval)
{
    computeMotion(videos, std::vector<int>(std::size_t(videos.size()), startFrame),
                  std::vector<int>(std::size_t(videos.size()), frameCount), abort, rigCameras, keyFrameInterval, {});
}

void VisualMotion::computeMotion(const QStringList& videos, const std::atomic<bool>* abort, const QVector<Camera>* rigCameras,
                                 int keyFrameInterval)
{
    computeMotion(videos, 0, -1, abort, rigCameras, keyFrameInterval);
}

void VisualMotion::analyseVideo(ZVideoDecoderPipelineInterface* decoder, int startFrame, int frameCount,
                                VideoStores stores, const std::atomic<bool>* abort, const Camera* camera, int keyFrameInterval,
                                const std::vector<ZQuaternion>& rollingShutter)
{
    const int reduction = reductionForQuality(quality);
    // A private copy, because trackVideo() writes the rolling shutter correction of the current
    // frame into it. The caller's rig camera stays unchanged, and threads do not write to a shared
    // one.
    Camera copy = camera ? Camera(*camera)
                         : defaultCamera(decoder->width(), decoder->height(),
                                         ImageLoadSettings::current().exifForcedLensModel);
    trackVideo(decoder, copy, stores, startFrame, frameCount, reduction, abort, keyFrameInterval, rollingShutter);
}

// Analyses one video on one thread. Results go to the stores frame by frame, so an abort or a
// failed read keeps what was found up to then. Both estimators hold a reference to camera, which
// must therefore outlive them and is how the per-frame correction reaches them.
void VisualMotion::trackVideo(ZVideoDecoderPipelineInterface* decoder, Camera& camera, VideoStores stores,
                              int startFrame, int frameCount, int reduction, const std::atomic<bool>* abort, int keyFrameInterval,
                              const std::vector<ZQuaternion>& rollingShutter)
{
    const int width = decoder->width(), height = decoder->height();
    const int E = decoder->frameCount(0);
    // A start at or past the end reads nothing.
    if (startFrame >= E)
        return;

    RotationEstimatorFlow flow(width, height, reduction, camera, true, 50, 1000);
    RotationEstimatorKeypoints keypoints(width, height, reduction, camera, true, 100, 1000);
    flow.setDetector(createFeatureDetector(2));

    // Limits the count to what the video holds; a negative count stays negative and means "to the
    // end". With 300 frames and start 100, a count of 500 gives n = 200 and last frame 299, a
    // count of 50 gives last frame 149.
    const int n = std::min(frameCount, E - startFrame);
    // The last frame to analyse. Key points are also read on the first and on the last frame, so
    // that the turns between them and the nearest key frames of the grid are held to the key
    // points like every other block: left to the flow alone, their error would stay in every
    // later orientation of the video.
    const int lastFrame = n < 0 ? E - 1 : startFrame + n - 1;
    // A start frame that cannot be decoded ends the video like a failing read.
    if (decoder->decodeFrame(startFrame, 0) != 0)
        return;
    // From here on the range tells correctDrift() which frames were really analysed. Its end moves
    // along with each finished frame, so it is right after an early stop too.
    if (stores.range)
        *stores.range = {startFrame, startFrame};
    const QString readTimer = QStringLiteral("MOTION_ReadNextFrame");
    const QString flowTimer = QStringLiteral("RE1");
    const QString keyTimer = QStringLiteral("RE10");
    for (int i = startFrame; i < E; ++i) {
        if ((abort && *abort) || (n != -1 && i - startFrame >= n))
            break;
        // The start frame was already decoded by the positioning call above; reading again here
        // would skip it and shift every stored turn by one.
        if (i != startFrame) {
            ZChronometer::start(readTimer);
            const int status = decoder->decodeNextFrame(0);
            ZChronometer::stop(readTimer);
            if (status != 0)
                break;
        }
        emit progress(1);
        // The counter is shared by all videos, so the thread that draws a multiple of 100 sends
        // the message for all of them.
        const int c = frameCounter.fetch_add(1);
        if (c != 0 && c % 100 == 0) {
            const double s = ZChronometer::convert(ZChronometer::Seconds, clock() - startTime);
            // Frames per second and video; the 0.5 keeps the divisor above zero right after the
            // start. For 300 frames of 2 videos in 5 seconds: 300 / 10.5 = 28.6, shown as 28.
            const double fps = std::floor(double(c) / (double(videoCount) * s + 0.5));
            emit progressMessage(tr("Motion analysis") + QStringLiteral(" (%1 fps)").arg(fps));
        }

        ZImage picture;
        decoder->getFrameLuma(picture);

        const std::size_t r = std::size_t(i - startFrame);
        // The list counts from the start frame, not from frame 0. Multiplying by qc on the left
        // and its inverse on the right keeps the angle of the rotation and turns its axis by the
        // camera's own rotation. This has to precede both estimates, which work with this camera.
        if (camera.rollingShutterCorrectionLevel > 0 && r < rollingShutter.size()) {
            const ZQuaternion qc = quaternionFromRotation(ZMatrix(camera.rotation));
            camera.rollingShutterCorrectionQuaternion = product(product(qc, rollingShutter[r]), inverse(qc));
        }

        ZChronometer::start(flowTimer);
        // Runs on every frame, since each call compares with the frame of the call before. A
        // skipped call would make the next turn span two frames.
        const ZQuaternion e1 = flow.estimate(picture, RotationEstimator::ROTATION);
        ZChronometer::stop(flowTimer);
        // The turn between frames i - 1 and i is entry i - 1; frame 0 has no predecessor.
        if (i > 0) {
            (*stores.perFrame)[std::size_t(i - 1)] = e1;
            (*stores.estimated)[std::size_t(i - 1)] = true;
        }
        if (stores.range)
            stores.range->second = i;
        // This estimator sees key frames only, so its "previous frame" is the previous key frame
        // and its result spans the whole block. With interval 10, start 3 and last frame 27 it
        // runs on 3, 10, 20 and 27, and the turns go to entries (10 - 1) / 10 = 0, 1 and 2. An
        // interval of 1 or less turns it off.
        if (keyFrameInterval > 1 && (i % keyFrameInterval == 0 || i == startFrame || i == lastFrame)) {
            ZChronometer::start(keyTimer);
            const ZQuaternion e2 = keypoints.estimate(picture, RotationEstimator::EPIPOLAR);
            ZChronometer::stop(keyTimer);
            // The turn from the previous key frame (the grid's or the first frame) to this one
            // belongs to the block of the frames before this one.
            if (i > startFrame)
                (*stores.keyFrames)[std::size_t((i - 1) / keyFrameInterval)] = e2;
        }
    }
}

// Corrects the flow turns A with the key-point turns B and writes the inverse of each result to
// out under its frame number. Blocks are fixed at ten frames, so B has to come from an analysis
// with a key frame interval of 10. first and last are the analysed frame range.
void VisualMotion::correctDrift(const std::vector<ZQuaternion>& A, const std::vector<ZQuaternion>& B, int m,
                                QMap<qint64, ZQuaternion>& out, int first, int last)
{
    const long nA = long(A.size());
    const long nB = long(B.size());
    // Starts as identity, so frames before the first estimate count as not turning. It is carried
    // from block to block.
    ZQuaternion previous = kIdentity;
    // A frame the flow has no estimate for takes the one before it, in the block's chain and in
    // the output alike: left out, its turn would be missing from the motions for good.
    ZQuaternion used[10];
    for (long b = 0; b < nB && b < long(m / 10); ++b) {
        const long F = 10 * b;
        // a. The chained flow rotations of the block's analysed turns: those from frame
        // max(F, first) to frame min(F + 10, last), which its key-point rotation spans.
        const long from = std::max(F, long(first)) - F;
        // Offsets within the block. Analysed frames 3 to 27 give 3 to 10 in block 0 and 0 to 7 in
        // block 2, matching what the key points span there. A block outside the range ends up with
        // to <= from, so nothing is chained and no share is computed.
        const long to = std::min(F + 10, long(last)) - F;
        ZQuaternion Q = kIdentity;
        for (long j = 0; j < 10; ++j) {
            ZQuaternion q;
            if (F + j < nA && !isZero(A[std::size_t(F + j)])) {
                q = A[std::size_t(F + j)];
                previous = q;
            }
            else
                q = previous;
            used[j] = q;
            if (j >= from && j < to)
                Q = product(Q, q);
        }
        // b. Disagreement with the key-point rotation (not folded back above pi).
        const ZQuaternion& key = B[std::size_t(b)];
        const double a = quaternionAngleBetween(key, Q);
        // c. An equal share of the difference, undone on every analysed frame of the block.
        ZQuaternion C = kIdentity;
        // No correction without a key-point estimate, or when the two differ by 0.4 or more, too
        // much to be treated as drift. The last condition also keeps the division by to - from
        // away from zero.
        if (!isZero(key) && a < 0.4 && to > from) {
            const ZQuaternion D = product(inverse(key), Q);
            const double s = D[1] * D[1] + D[2] * D[2] + D[3] * D[3];
            double t = 0.0, ax = 1.0, ay = 0.0, az = 0.0;
            // s is the squared sine of half the angle. Near zero the axis cannot be derived by
            // division, so t stays 0 and C becomes the identity.
            if (s > Wm5::Math<double>::ZERO_TOLERANCE) {
                t = 2.0 * clampedAcos(D[0]);
                const double length = std::sqrt(s);
                ax = D[1] / length;
                ay = D[2] / length;
                az = D[3] / length;
            }
            // A quaternion holds half its angle, hence the 2. If the flow chain gives 31 degrees
            // and the key points 30 about the same axis, t is 1 degree and each of ten turns is
            // turned back by 0.1, with half = 0.05. The minus signs in C make it undo the
            // difference.
            const double half = t / (2.0 * double(to - from));
            const double sn = std::sin(half);
            C = ZQuaternion(std::cos(half), -ax * sn, -ay * sn, -az * sn);
        }
        // d. Output.
        for (long j = 0; j < 10 && F + j < nA; ++j) {
            const long idx = F + j;
            // C goes on the right because D was formed as inverse(key) x Q: for small turns the
            // corrected chain is close to Q x inverse(D), which equals key. Turns outside the
            // analysed range are passed on uncorrected.
            const ZQuaternion R = j >= from && j < to ? product(used[j], C) : used[j];
            // Entry idx leads to frame idx + 1, hence the key. Normalising removes the rounding
            // error of the products, and an entry already in out for that frame is replaced.
            out.insert(qint64(idx + 1), normalised(inverse(R)));
        }
    }
}

// Adds the drift-corrected turns of one video to out. A video without a decoder is an error, but
// one that was never analysed has no stores and leaves out as it was.
void VisualMotion::rotations(const QString& video, QMap<qint64, ZQuaternion>& out) const
{
    ZVideoDecoderPipelineInterface* decoder = decoders.value(video, nullptr);
    if (!decoder)
        throw ZException(QStringLiteral("Motion analysis: no decoder for the video %1").arg(video), location(__LINE__));
    // Stands in for a missing list. find() is used since this method is const and must not create
    // entries, and a named empty vector lets both branches below refer to a list without copying
    // it.
    static const std::vector<ZQuaternion> none;
    const auto a = perFrameRotations.find(video);
    const auto b = keyFrameRotations.find(video);
    const auto range = analysedRanges.find(video);
    const bool analysed = range != analysedRanges.end();
    correctDrift(a != perFrameRotations.end() ? a->second : none, b != keyFrameRotations.end() ? b->second : none,
                 decoder->frameCount(0), out, analysed ? range->second.first : 0,
                 analysed ? range->second.second : INT_MAX);
}

#pragma once
// How the camera rig turns from frame to frame in every input video, and how well the rig
// calibration stitches the videos frame by frame.
//
// computeMotion reads the frames of every video in order as grey pictures (one video per thread),
// gives every frame to an optical-flow rotation estimator and every key frame to a key-point
// rotation estimator, and keeps the raw estimates per video:
//   perFrameRotations[v][k]  rotation between frames k and k + 1 (zero quaternion: none)
//   keyFrameRotations[v][j]  key-point rotation between frames I j and I (j + 1)
//   estimatedFrames[v][k]    perFrameRotations[v][k] was written by an analysis
// The stores are sized to frame count - 1 per video and keep their contents between calls.
//
// rotations turns the raw estimates into a drift-corrected rotation per frame: every block of ten
// flow rotations is chained and, when it agrees with the block's key-point rotation within 0.4
// radian, nudged so that the chain ends on it.
//
// computeRMScurve measures, for every analysed frame, the mean transfer distance in pixels of
// matched key points of linked cameras through the calibration the project's camera transitions
// give at that frame. Detection and matching results are kept in the project's match cache.
//
// Progress leaves through four signals, each relayed (directly, from whichever thread emits it)
// to the signal of the same signature of the progress target.

#include "camera/Camera.h"
#include "ZQuaternion.h"
#include "project/PanoVideoDef.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <utility>
#include <vector>

class ZVideoDecoderPipelineInterface;

class VisualMotion : public QObject
{
    Q_OBJECT

public:
    using DecoderMap = QMap<QString, ZVideoDecoderPipelineInterface*>;
    using RotationStore = std::map<QString, std::vector<ZQuaternion>>;
    using FlagStore = std::map<QString, std::vector<bool>>;
    using RmsCurve = QMap<int, PanoVideoDef::RmsCurvePoint>;

    // The pipelines stay the caller's; the target's progress signals receive ours.
    VisualMotion(QObject* progressTarget, const DecoderMap& decoders, int quality);
    ~VisualMotion() override;

    // videos: keys of the decoder map. startFrames: first frame of each video. frameCounts: frames
    // to analyse from there; -1 up to the end of the video, -2 the common length (the fewest
    // frames any video still has after its start). rigCameras: one camera per video, or null for
    // default cameras. keyFrameInterval <= 1 switches the key-point estimator off.
    // rollingShutter[v][i]: rolling-shutter rotation of frame start + i of video v.
    void computeMotion(const QStringList& videos, const std::vector<int>& startFrames,
                       std::vector<int> frameCounts, const std::atomic<bool>* abort, const QVector<Camera>* rigCameras,
                       int keyFrameInterval, std::vector<std::vector<ZQuaternion>> rollingShutter);
    void computeMotion(const QStringList& videos, const std::vector<int>& startFrames, int frameCount,
                       const std::atomic<bool>* abort, const QVector<Camera>* rigCameras, int keyFrameInterval,
                       std::vector<std::vector<ZQuaternion>> rollingShutter);
    void computeMotion(const QStringList& videos, int startFrame, int frameCount, const std::atomic<bool>* abort,
                       const QVector<Camera>* rigCameras, int keyFrameInterval);
    void computeMotion(const QStringList& videos, const std::atomic<bool>* abort, const QVector<Camera>* rigCameras,
                       int keyFrameInterval);

    // Drift-corrected rotations of the video: key k + 1 holds the unit inverse of the rotation
    // between frames k and k + 1, for every frame of a complete block of ten (a frame without a
    // flow estimate takes the estimate before it, the identity at the start); other keys stay.
    void rotations(const QString& video, QMap<qint64, ZQuaternion>& out) const;

    // Frame rate of the first video (smallest name); 0 without videos.
    float frameRate() const;

    // offsets: added to the timeline frame to get each video's frame. Frames first', first' +
    // step, ... below last are analysed, first' = step (first / step). The document's reference
    // panorama is animated frame by frame; curve and cache are updated in place.
    void computeRMScurve(const QStringList& videos, const QVector<int>& offsets, int first, int last,
                         int step, PanoVideoDef* document, RmsCurve& curve, RmsMatchesCache& cache,
                         const std::atomic<bool>* abort);

    // The reduction factor of the estimators for a quality: 0 -> 6, 1 -> 4, 2 -> 2, 3 -> 1, else 4.
    static int reductionForQuality(int quality);
    // A camera of the frame size for a video without rig camera.
    static Camera defaultCamera(int width, int height, int lensType);
    // Drift correction of one video's stores (m = the video's frame count). Frames first to
    // last were analysed: the key-point rotation of a block spans its turns between them only,
    // and only those turns share its correction.
    static void correctDrift(const std::vector<ZQuaternion>& A, const std::vector<ZQuaternion>& B,
                             int m, QMap<qint64, ZQuaternion>& out, int first = 0, int last = INT_MAX);

    int quality;
    DecoderMap decoders;
    RotationStore perFrameRotations;
    RotationStore keyFrameRotations;
    FlagStore estimatedFrames;
    // Per video, its first and last analysed frame.
    std::map<QString, std::pair<int, int>> analysedRanges;
    std::atomic<int> frameCounter{0};
    qint64 startTime = 0;
    int videoCount = 0;
    // Milliseconds since the epoch; replaceable so that the frame-rate message can be tested.
    std::function<qint64()> clock;

signals:
    void startProgress(int total);
    void endProgress();
    void progress(int steps);
    void progressMessage(QString message);

private:
    struct VideoStores
    {
        std::vector<ZQuaternion>* perFrame = nullptr;
        std::vector<ZQuaternion>* keyFrames = nullptr;
        std::vector<bool>* estimated = nullptr;
        std::pair<int, int>* range = nullptr;
    };

    void prepareRotationStores();
    int totalFrameCount(const QStringList& videos, const std::vector<int>& startFrames,
                        const std::vector<int>& frameCounts) const;
    void analyseVideo(ZVideoDecoderPipelineInterface* decoder, int startFrame, int frameCount,
                      VideoStores stores, const std::atomic<bool>* abort, const Camera* camera, int keyFrameInterval,
                      const std::vector<ZQuaternion>& rollingShutter);
    void trackVideo(ZVideoDecoderPipelineInterface* decoder, Camera& camera, VideoStores stores,
                    int startFrame, int frameCount, int reduction, const std::atomic<bool>* abort, int keyFrameInterval,
                    const std::vector<ZQuaternion>& rollingShutter);
};

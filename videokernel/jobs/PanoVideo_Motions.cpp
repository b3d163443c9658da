// The motion, motion-smoothing and RMS-curve actions: the frame ranges of the selection, the
// analysis on the job thread, and the hand-over of the results.

#include "jobs/PanoVideo.h"

#include "VideoKernel.h"
#include "motion/VisualMotion.h"

#include <cmath>

namespace {

// Frame of a timeline time in milliseconds (the + 1 ms keeps exact frame starts inside).
int frameOf(qint64 milliseconds, double fps)
{
    // Worked at 29.97 fps: frame 1 starts at 33.37 ms, held as 33. Without the added millisecond
    // 33 gives 0.989 and truncates to frame 0; with it 34 gives 1.019, frame 1.
    return int(double(milliseconds + 1) * fps / 1000.0);
}

} // namespace

// Works on m_document and then hands the result over. runVideoProjectJob reloads m_document from
// the source only after a stitch, so later steps such as the render see these motions because they
// are written here.
void PanoVideo::computeMotions()
{
    const double fps = m_document.getFps();
    const int s = frameOf(m_document.getSelectionBegin(), fps);
    const int e = frameOf(m_document.getSelectionEnd(), fps);
    const auto& videos = m_document.videoSet.videos;

    MotionRequest request;
    for (auto it = videos.cbegin(); it != videos.cend(); ++it) {
        request.videos.append(it.key());
        // The video's own offset is added to the selection start: at 25 fps, dt = 1000 and s = 50
        // give 25.025 + 50, so frame 75.
        request.startFrames.push_back(int(double(it->dt + 1) * fps / 1000.0 + double(s)));
        // Both ends count: s = 50 and e = 59 make 10 frames.
        request.frameCounts.push_back(e - s + 1);
    }

    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    VisualMotion::DecoderMap map;
    for (int i = 0; i < m_openedFiles.size() && i < m_decoders.size(); ++i)
        map.insert(m_openedFiles[i], m_decoders[i]);
    const int quality = globalPanoVideoDatas ? globalPanoVideoDatas->motionEstimationQuality : 1;
    VisualMotion motion(this, map, quality);

    request.rigCameras = m_document.getRigCameras();
    if (request.rigCameras.isEmpty()) {
        messageConnector()->error(tr("A stitch is required to compute motions."));
        return;
    }

    // One list per video, in the key order of request.videos; with the correction off the lists
    // stay empty.
    request.rollingShutter.resize(std::size_t(videos.size()));
    if (m_document.getRollingShutterCorrection()) {
        const ZQuaternion identity(1.0, 0.0, 0.0, 0.0);
        int v = 0;
        for (auto it = videos.cbegin(); it != videos.cend(); ++it, ++v) {
            const double amount = m_document.getRollingShutterPercentage(it.key());
            auto& list = request.rollingShutter[std::size_t(v)];
            for (int k = 0; k < request.frameCounts[std::size_t(v)]; ++k) {
                // The merged rotation of the timeline frame, not of the video's own frame.
                const auto found = m_document.deltaRotation_robust.constFind(qint64(s) + k);
                if (found == m_document.deltaRotation_robust.cend()) {
                    // A frame without a stored rotation still takes a place, so that entry k stays
                    // the k-th frame of the selection.
                    list.push_back(identity);
                } else {
                    ZQuaternion q;
                    // Weights the frame's rotation against no rotation by this video's own amount.
                    q.Slerp(amount, identity, found.value());
                    list.push_back(q);
                }
            }
        }
    }

    QMap<QString, QMap<qint64, ZQuaternion>> results;
    m_motionAnalysis(motion, request, &m_abort, results);

    for (auto it = m_document.videoSet.videos.begin(); it != m_document.videoSet.videos.end(); ++it) {
        // A video missing from the results yields an empty map and keeps the motions it had.
        const QMap<qint64, ZQuaternion> rotations = results.value(it.key());
        for (auto r = rotations.cbegin(); r != rotations.cend(); ++r) {
            const ZQuaternion& q = r.value();
            // An all-zero quaternion is no rotation; skipping it leaves an earlier entry for that
            // frame in place.
            if (q.W() == 0.0 && q.X() == 0.0 && q.Y() == 0.0 && q.Z() == 0.0)
                continue;
            it->motion.insert(r.key(), q);
        }
    }

    m_document.setStabilizationEnabled(true);
    computeRigStabilization(false);
    handOverResults(&PanoVideo::needMotionCopy, &PanoVideo::motionCopy, {});
    emit motionsFinished();
}

// Opens no decoder and analyses no picture: it starts from what m_document already holds.
void PanoVideo::smoothMotions()
{
    computeRigStabilization(true);
    handOverResults(&PanoVideo::needMotionSmoothingCopy, &PanoVideo::motionCopy, {});
    emit motionComputedChanged();
    emit stabSettingsChanged();
}

void PanoVideo::computeRmsCurve()
{
    if (!m_document.hasPanorama()) {
        markRunFailed();
        return;
    }
    const double fps = m_document.getFps();
    const QStringList files = m_document.getVideoFiles();
    const int s = frameOf(m_document.getSelectionBegin(), fps);
    const int e = frameOf(m_document.getSelectionEnd(), fps);
    QVector<int> offsets;
    // Unlike the start frames in computeMotions, these leave out the selection start, since s and
    // e are passed separately.
    for (const PanoVideoDef::VideoEntry& v : m_document.videoSet.videos)
        offsets.append(int(double(v.dt + 1) * fps / 1000.0));

    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    VisualMotion::DecoderMap map;
    for (int i = 0; i < m_openedFiles.size() && i < m_decoders.size(); ++i)
        map.insert(m_openedFiles[i], m_decoders[i]);
    // The quality is fixed at 0 here, whatever the global setting says.
    VisualMotion motion(this, map, 0);
    m_rmsAnalysis(motion, files, offsets, s, e, &m_abort);
    handOverResults(&PanoVideo::needRMSCurveCopy, &PanoVideo::rmsCurveCopy, {});
    emit rmsFinished();
}

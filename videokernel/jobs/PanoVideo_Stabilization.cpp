// The rig's merged motion and its stabilisation, computed on the job's own document.

#include "jobs/PanoVideo.h"

#include "motion/RigSmoothing.h"

#include <vector>

// Fills out with one rotation for each frame from 1 to the last motion key of the videos in use,
// expressed in the first camera's frame. Without a panorama there are no camera orientations, so
// out is left as it was.
void PanoVideo::mergeVideoMotions(QMap<qint64, ZQuaternion>& out)
{
    if (!m_document.hasPanorama())
        return;
    const QVector<Camera>& cameras = m_document.panoDef.cameras;
    const double rate = m_document.getFps();

    struct Source
    {
        qint64 offset;
        ZQuaternion camera;
        ZQuaternion cameraInverse;
        const QMap<qint64, ZQuaternion>* motion;
    };
    std::vector<Source> sources;
    qint64 last = 0;
    int index = 0;
    ZQuaternion c0(1.0, 0.0, 0.0, 0.0);
    for (auto it = m_document.videoSet.videos.cbegin(); it != m_document.videoSet.videos.cend(); ++it, ++index) {
        if (index >= cameras.size()) {
            // A reference panorama with fewer cameras than videos: the rest have no orientation.
            messageConnector()->log(QStringLiteral("No camera for the motion of %1").arg(it.key()));
            continue;
        }
        Source s;
        // Milliseconds become frames, cut to a whole number. The extra millisecond makes up for
        // rounded delays: at 30 fps a dt of 33 gives 34 * 30 / 1000 = 1.02, so 1, where 33 alone
        // would give 0.
        s.offset = qint64(double(it->dt + 1) * rate / 1000.0);
        s.camera = quaternionFromRotation(cameras[index].rotation);
        s.cameraInverse = inverseQuaternion(s.camera);
        s.motion = &it->motion;
        if (index == 0)
            c0 = s.camera;
        if (!it->motion.isEmpty())
            last = std::max(last, it->motion.lastKey());
        sources.push_back(s);
    }
    const ZQuaternion c0Inverse = inverseQuaternion(c0);

    std::vector<ZQuaternion> collected;
    for (qint64 i = 1; i <= last; ++i) {
        collected.clear();
        for (const Source& s : sources) {
            auto found = s.motion->constFind(i + s.offset);
            // A video without motion at this frame is left out of the mean rather than counted as
            // standing still.
            if (found != s.motion->cend())
                collected.push_back(s.cameraInverse * found.value() * s.camera);
        }
        const ZQuaternion r = robustQuaternionMean(collected);
        // The mean is turned from the rig's frame into the first camera's. If that camera is the
        // only source, the inverse pairs cancel and its own motion comes back.
        ZQuaternion q = c0 * r * c0Inverse;
        // A null quaternion cannot be normalised, so identity, meaning no rotation, takes its
        // place and the frame still gets an entry.
        if (isNullQuaternion(q))
            q = ZQuaternion(1.0, 0.0, 0.0, 0.0);
        q.Normalize(0.0);
        out.insert(i, q);
    }
}

void PanoVideo::computeRigStabilization(bool reuse)
{
    // An earlier merge is reused only if it holds something; an empty map is computed even when
    // reuse is asked for.
    if (!reuse || m_document.deltaRotation_robust.isEmpty())
        mergeVideoMotions(m_document.deltaRotation_robust);
    m_document.rigStabilisationRotation.clear();
    m_document.rigNotStabilizedPart.clear();
    emit startProgress(1);
    const double sigma = m_document.sigma;
    // The last argument is sigma counted in frames: 2.0 at 30 fps gives 60.
    smoothRigRotations(this, m_document.deltaRotation_robust, m_document.rigStabilisationRotation,
                       m_document.rigNotStabilizedPart, sigma < 30.0, int(sigma * m_document.getFps()));
    emit progress(1);
    emit endProgress();
}

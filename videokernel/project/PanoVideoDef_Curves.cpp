// Curves the timeline draws from the analysis results, and the queries derived from them.

#include "project/PanoVideoDef.h"

#include "timeline/PanoAnimation.h"

#include <cmath>

// Gives two interleaved values for each frame from the second on: at 2(j-1) the angle of the step
// from the previous rotation combined with the part left unstabilised, at 2(j-1)+1 the angle
// between the two neighbouring rotations. Four rotations give six values; fewer than two give
// none.
QList<double> PanoVideoDef::getMotionCurve() const
{
    QList<double> curve;
    const QVector<ZQuaternion>& R = rigStabilisationRotation;
    const QVector<ZQuaternion>& N = rigNotStabilizedPart;
    if (videoSet.videos.isEmpty() || R.size() < 2)
        return curve;
    curve.reserve(2 * (R.size() - 1));
    for (int j = 1; j < R.size(); ++j) {
        const ZQuaternion S = R[j] * R[j - 1].Inverse();
        // The unstabilised list may be shorter; beyond its end the step counts alone.
        curve.append(j < N.size() ? quaternionAngle(S * N[j]) : quaternionAngle(S));
        curve.append(quaternionAngleBetween(R[j - 1], R[j]));
    }
    return curve;
}

// Gives three values per point: the key, the rms if it is outdated, the rms if it is current, with
// 0 in the slot that does not apply. A point at 40 with rms 1.5 gives 40, 0, 1.5 while its stored
// reference matches the present weighted value, and 40, 1.5, 0 once they differ by more than
// 0.001.
QList<double> PanoVideoDef::getRmsCurve()
{
    QList<double> curve;
    if (videoSet.videos.isEmpty() || rmsCurve.isEmpty())
        return curve;
    PanoAnimation animation(*this);
    const int cameraCount = panoDef.cameras.size();
    curve.reserve(3 * rmsCurve.size());
    for (auto it = rmsCurve.cbegin(); it != rmsCurve.cend(); ++it) {
        const float reference = animation.weightedValueAt(it.key(), cameraCount);
        curve.append(static_cast<double>(it.key()));
        if (std::fabs(it->reference - reference) > 0.001f) {
            curve.append(it->rms);
            curve.append(0.0);
        } else {
            curve.append(0.0);
            curve.append(it->rms);
        }
    }
    return curve;
}

// Points stay in the curve and keep their rms. The reference of -1 makes getRmsCurve report them
// as outdated, unless the weighted value itself lies within 0.001 of -1.
void PanoVideoDef::invalidateRmsCurve(bool clearMatches)
{
    if (clearMatches)
        rmsMatchesCache.clear();
    for (RmsCurvePoint& p : rmsCurve)
        p.reference = -1.0f;
}

QList<double> PanoVideoDef::getDeltaExposureCurves() const
{
    QList<double> result;
    if (videoSet.videos.isEmpty())
        return result;
    // One video without exposure data makes the whole curve empty, as the maximum below has to
    // cover all videos.
    for (const VideoEntry& v : videoSet.videos)
        if (v.exposure.isEmpty())
            return result;
    const int count = rigStabilisationRotation.size();
    for (int u = 0; u < count; ++u)
        result.append(0.0);
    // Each entry is the largest |ln e| over the videos, so a doubled and a halved exposure both
    // count as 0.69. Absent or zero values count as no change, and the last entry stays 0.
    bool first = true;
    for (const VideoEntry& video : videoSet.videos) {
        // Each video starts at its own offset: dt 499 at 30 fps gives 15 + 1 = 16.
        qint64 t = static_cast<qint64>((video.dt + 1) * videoSet.fps / 1000.0) + 1;
        for (int u = 0; u + 1 < count; ++u, ++t) {
            const double e = video.exposure.value(t, 0.0);
            double v = e != 0.0 ? std::fabs(std::log(e)) : 0.0;
            if (!first)
                v = std::max(v, result[u]);
            result[u] = v;
        }
        first = false;
    }
    return result;
}

// Frame numbers in the result count from the start of the selection.
QList<int> PanoVideoDef::selectRangeStitchingFrames(int count) const
{
    QList<int> frames;
    if (count <= 0)
        return frames;
    const double fps = videoSet.fps;
    if (deltaRotation_robust.isEmpty()) {
        // Without rotation data the frames are evenly spaced: 10 s at 30 fps with count 5 gives
        // step 60 and frames 0, 60, 120, 180, 240.
        const int step = static_cast<int>(static_cast<double>(selectionEnd - selectionBegin) * fps
                                          / (static_cast<double>(count) * 1000.0));
        for (int k = 0; k < count; ++k)
            frames.append(k * step);
        return frames;
    }
    const int s = static_cast<int>(static_cast<double>(selectionBegin + 1) * fps / 1000.0);
    const int span = static_cast<int>(static_cast<double>(selectionEnd + 1) * fps / 1000.0) - s;
    // The selection is cut into count adjoining windows. With s = 0, span = 300 and count = 5 the
    // first covers frames 1 to 59 and the second 60 to 119; hi of one window equals lo of the
    // next, so no frame is offered twice. A window without data yields its first frame.
    for (int k = 0; k < count; ++k) {
        const int l = k * (span - 1);
        const int lo = s + l / count + 1;
        const int hi = s + (l + span - 1) / count + 1;
        // The frame of least motion; frames the analysis did not reach are passed over.
        int chosen = lo;
        double best = 0.0;
        bool found = false;
        for (int i = lo; i < hi; ++i) {
            const auto d = deltaRotation_robust.constFind(i);
            if (d == deltaRotation_robust.cend())
                continue;
            const double angle = quaternionAngle(*d);
            if (!found || angle < best) {
                best = angle;
                chosen = i;
                found = true;
            }
        }
        frames.append(chosen - s);
    }
    return frames;
}

// True while the current position lies before the end of the horizon transition in force, that is,
// while the horizon is still being interpolated.
bool PanoVideoDef::isInHorizonTransition() const
{
    if (horizonTransitions.isEmpty())
        return false;
    return position < horizonTransitions[indexInForce(horizonTransitions, position)].end;
}

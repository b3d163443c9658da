// Building the animation's keyframe tracks and tables from a video project.

#include "timeline/PanoAnimation.h"

#include "project/PanoVideoDef.h"

#include <cmath>

namespace {

// Turns a project's transition lists into the keyframe maps and per-frame tables that the
// animation plays, and computes a signature of the camera geometry. The constructor converts times
// to frames, stores transitions under their start frames, fits neighbouring crop keyframes and
// aligns the rotation tracks. It leaves the tracks unpositioned for playback, so a seek has to
// follow before frames are stepped. weightedValueAt() reads the camera track and the
// rolling-shutter ratios, not the playback position.
template <class K, class T> void setTiming(K& keyframe, const T& transition, double fps)
{
    keyframe.start = PanoAnimation::frameOf(transition.start, fps);
    keyframe.end = PanoAnimation::frameOf(transition.end, fps);
    keyframe.curve.setType(QEasingCurve::Type(transition.type));
}

// The first transition gives the base keyframe under -1 (its own times unused); unless only
// the base is wanted, each later one a keyframe under its start frame (a later transition on
// the same frame replaces an earlier one).
template <class K, class T, class Set>
void buildTrack(PanoAnimation::KeyframeTrack<K>& track, const QList<T>& list, double fps,
                bool baseOnly, Set&& set)
{
    for (int i = 0; i < list.size(); ++i) {
        K keyframe;
        if (i > 0) {
            if (baseOnly)
                break;
            setTiming(keyframe, list[i], fps);
        }
        set(keyframe, list[i]);
        track.keyframes.insert(i == 0 ? -1 : keyframe.start, keyframe);
    }
}

void setCrop(PanoAnimation::CropKeyframe& k, const PanoVideoDef::CropTransition& t)
{
    const double v[8] = {t.xnMin, t.xnMax, t.ynMin, t.ynMax, t.params[0], t.params[1], t.params[2], t.params[3]};
    k.setCrop(v, t.projectionType);
}

} // namespace

qint64 PanoAnimation::frameOf(qint64 ms, double fps)
{
    // The added millisecond makes up for times cut to whole milliseconds: at 30 fps frame 1 begins
    // at 33.3 ms, and 33 gives 34 x 30 / 1000 = 1.02, thus 1, where 33 alone would give 0.99, thus
    // 0.
    return static_cast<qint64>(static_cast<double>(ms + 1) * fps / 1000.0);
}

PanoAnimation::PanoAnimation(PanoVideoDef& document, QObject* parent) : QObject(parent)
{
    const double fps = document.getFps();
    document.ensureDefaultTransitions();
    // In this mode the other tracks are held to their base keyframe and the stabilisation and
    // rolling-shutter rotation tables stay empty, while both colour tracks are still built in
    // full.
    const bool smartCut = document.panoDef.cutting == 1;

    buildTrack(cameraTrack, document.cameraTransitions, fps, smartCut,
               [](CameraKeyframe& k, const PanoVideoDef::CameraTransition& t) { k.setCameras(t.cameras); });

    buildTrack(horizonTrack, document.horizonTransitions, fps, smartCut,
               [](HorizonKeyframe& k, const PanoVideoDef::HorizonTransition& t) { k.setRotation(t.R); });
    if (!smartCut) {
        if (document.isStabilizationActive())
            stabilizationRotations = document.rigStabilisationRotation;
        if (document.videoSet.rollingShutterAvailable && document.videoSet.rollingShutterCorrection)
            rollingShutterRotations = document.deltaRotation_robust;
    }

    // Sub-transitions of every colour transition share one track, each eased with the type of
    // the colour transition that holds it.
    bool firstSub = true;
    for (const PanoVideoDef::ColorTransition& c : document.colorTransitions) {
        for (const PanoVideoDef::ColorSubTransition& sub : c.transitions) {
            ColorSubKeyframe k;
            qint64 key = -1;
            // Only the first sub-transition of the first colour transition becomes the base; if
            // that transition has none, the first one met later keeps its own times and start
            // frame.
            if (!(firstSub && &c == &document.colorTransitions.first())) {
                k.start = frameOf(sub.start, fps);
                k.end = frameOf(sub.end, fps);
                k.curve.setType(QEasingCurve::Type(c.type));
                key = k.start;
            }
            firstSub = false;
            k.setValues(sub.colors);
            colorSubTrack.keyframes.insert(key, k);
        }
    }
    buildTrack(colorTrack, document.colorTransitions, fps, false,
               [](ColorKeyframe& k, const PanoVideoDef::ColorTransition& t) { k.setHistogram(t.histo, t.colorDtScaler); });

    buildTrack(maskTrack, document.maskTransitions, fps, smartCut,
               [](MaskKeyframe& k, const PanoVideoDef::MaskTransition& t) { k.setPoints(t.maskPoints); });

    // Crop keyframes, each neighbouring pair fitted once as the track grows.
    const QList<PanoVideoDef::CropTransition>& crops = document.cropTransitions;
    for (int i = 0; i < crops.size(); ++i) {
        CropKeyframe k;
        if (i > 0) {
            if (smartCut)
                break;
            setTiming(k, crops[i], fps);
        }
        setCrop(k, crops[i]);
        cropTrack.keyframes.insert(i == 0 ? -1 : k.start, k);
        if (i == 0) {
            cropTrack.from = cropTrack.keyframes.begin();
        } else {
            // While building, from and to act as a cursor on the stored keyframes: the fit has to
            // change the map's copies, not k, and it writes to both neighbours.
            cropTrack.to = std::next(cropTrack.from);
            if (cropTrack.to != cropTrack.keyframes.end()) {
                CropKeyframe::fitTransition(cropTrack.from.value(), cropTrack.to.value());
                cropTrack.from = cropTrack.to;
            }
        }
    }

    buildTrack(orientationTrack, document.orientationTransitions, fps, smartCut,
               [](HorizonKeyframe& k, const PanoVideoDef::OrientationTransition& t) { k.setRotation(t.R); });

    // Shorter arcs, propagated along each rotation track in key order.
    for (auto it = cameraTrack.keyframes.begin(); it != cameraTrack.keyframes.end(); ++it)
        if (it != cameraTrack.keyframes.begin())
            it->alignTo(*std::prev(it));
    // Waits until the tracks are complete, as a keyframe's predecessor in key order is settled
    // only then. Going forward matters: a quaternion and its negative are the same rotation, so a
    // keyframe must be compared with the sign its predecessor ended up with.
    for (KeyframeTrack<HorizonKeyframe>* track : {&horizonTrack, &orientationTrack})
        for (auto it = track->keyframes.begin(); it != track->keyframes.end(); ++it)
            if (it != track->keyframes.begin())
                it->alignTo(*std::prev(it));

    const QMap<QString, int> delays = document.getVideoDelays();
    for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
        // Keeps the part that frameOf() cuts off: a delay of 50 ms at 30 fps gives 51 x 30 / 1000
        // = 1.53, so 0.53 is stored. apply() looks the fractions up by camera index.
        const double x = (it.value() + 1) * fps / 1000.0;
        delayFractions.append(x - static_cast<qint32>(x));
    }

    resync = document.resync;
    directorsCut = document.directorsCutEnabled;

    // One ratio per picture of the reference panorama, the pictures following the videos'
    // order; zeros unless the correction is available and on.
    const int pictures = document.panoDef.pictures.size();
    // Does not depend on the cutting mode, so ratios can be set while the rotation table is empty;
    // apply() then ignores them, but weightedValueAt() still counts them.
    const bool correcting = document.videoSet.rollingShutterAvailable && document.videoSet.rollingShutterCorrection;
    const QList<PanoVideoDef::VideoEntry> videos = document.videoSet.videos.values();
    for (int i = 0; i < pictures; ++i)
        rollingShutterPercentages.append(correcting && i < videos.size() ? videos[i].rollingShutterPercentage : 0.0);
}

PanoAnimation::~PanoAnimation() = default;

float PanoAnimation::weightedValueAt(qint64 at, int cameraCount) const
{
    const QMap<qint64, CameraKeyframe>& map = cameraTrack.keyframes;
    float s = 0.0f;
    if (!map.isEmpty() && cameraCount > 0) {
        // Makes the same choice as a seek, but with a local iterator and scratch cameras, so
        // playback is undisturbed.
        auto it = map.upperBound(at);
        if (it != map.cbegin())
            --it;
        QVector<Camera> cameras(cameraCount);
        if (it->end >= at && it != map.cbegin())
            it->interpolate(at, *std::prev(it), cameras);
        else
            it->applyTo(cameras);
        const ZMatrix r0t = ZMatrix::transposed(cameras[0].rotation);
        for (int i = 1; i < cameraCount; ++i) {
            // Taken relative to camera 0, so a rotation shared by the whole rig cancels out. Equal
            // rotations have trace 3 and a 90 degree turn has trace 1: three cameras all alike
            // give 1 x 3 + 2 x 3 = 9, and turning camera 1 by 90 degrees gives 7.
            const ZMatrix m = cameras[i].rotation * r0t;
            const double trace = m.at(0, 0) + m.at(1, 1) + m.at(2, 2);
            s = static_cast<float>(s + i * trace);
        }
    }
    for (double r : rollingShutterPercentages)
        s = static_cast<float>(s + 100.0 * r);
    return s;
}

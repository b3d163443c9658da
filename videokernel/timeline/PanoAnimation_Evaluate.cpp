// Evaluating the animation frame by frame into a panorama and/or projection parameters.

#include "timeline/PanoAnimation.h"

#include <algorithm>

namespace {

// Plays the keyframe tracks into the attached targets frame by frame. seek() places the tracks by
// searching their maps, while nextFrame() only checks whether a keyframe starts on the new frame;
// both end in apply(), which evaluates the tracks, writes the targets and composes the rotations.
// A track remembers in `applied` the keyframe it last wrote at rest, so unchanged values are
// skipped. A seek has to come first, because it sets the positions that nextFrame() moves on from.
const ZQuaternion Identity(1.0, 0.0, 0.0, 0.0);

// Picks the last keyframe starting at or before the frame, or the first one if none does. If its
// span has not ended and it has a predecessor, the track moves from that predecessor; otherwise it
// rests. With keyframes at -1 and 100 (ending at 150), frame 120 moves from -1 to 100 and frame
// 151 rests on 100. Clearing `applied` makes the next evaluation write even at rest.
template <class K> void position(PanoAnimation::KeyframeTrack<K>& track, qint64 frame)
{
    auto& map = track.keyframes;
    track.applied = map.end();
    if (map.isEmpty()) {
        track.from = track.to = map.end();
        return;
    }
    track.to = map.upperBound(frame);
    if (track.to != map.begin())
        --track.to;
    track.from = track.to;
    if (track.to->end >= frame && track.to != map.begin())
        track.from = std::prev(track.to);
}

template <class K> void advance(PanoAnimation::KeyframeTrack<K>& track, qint64 frame)
{
    auto& map = track.keyframes;
    if (map.isEmpty() || !map.contains(frame))
        return;
    // A start frame reached while the earlier transition still runs cuts it short: the new one
    // leaves from the earlier keyframe's full values. One step is enough because frames are
    // visited one by one.
    track.from = track.to;
    track.to = std::next(track.to);
    if (track.to == map.end())
        track.to = track.from;
}

// Writes the resting values once per keyframe, or the eased values while a transition runs;
// true when something was written.
template <class K, class Rest, class Move>
bool evaluate(PanoAnimation::KeyframeTrack<K>& track, qint64 frame, bool forceRest, Rest&& rest, Move&& move)
{
    auto& map = track.keyframes;
    if (track.from == map.end())
        return false;
    if (track.from == track.to) {
        if (track.from == track.applied && !forceRest)
            return false;
        rest(track.from.value());
        track.applied = track.from;
        return true;
    }
    move(track.to.value(), track.from.value());
    // Rest begins after one more moving frame: with an end of 150, frame 151 still goes through
    // move, where the curve clamps progress to 1, frame 152 writes the resting values and 153
    // writes nothing. Resetting `applied` lets that resting write through.
    if (track.to->end < frame)
        track.from = track.to;
    track.applied = map.end();
    return true;
}

void resetRollingShutter(Camera& c)
{
    c.rollingShutterCorrectionLevel = 0;
    c.rollingShutterCorrectionQuaternion = Identity;
    c.rollingShutterRows = 0;
}

// The panorama's projection object through an owning holder.
template <class F> void withProjection(PanoDef& pano, F&& f)
{
    // The raw pointer is cleared while the holder owns the object, since f may replace the object
    // through the holder; release() then hands ownership back to the panorama without deleting.
    std::unique_ptr<ZProjection> holder(pano.projectionObject);
    pano.projectionObject = nullptr;
    f(holder);
    pano.projectionObject = holder.release();
}

} // namespace

void PanoAnimation::attachPanorama(PanoDef* target, qint64 at)
{
    panorama = target;
    if (panorama)
        panorama->colorEqMode = 1;
    // The seek clears the `applied` positions; without it a resting track would count as written
    // and the new target would miss its values.
    seek(at);
}

void PanoAnimation::attachProjection(ProjectionParameters* target, qint64 at)
{
    projection = target;
    seek(at);
}

void PanoAnimation::attachPanoramaAndProjection(PanoDef* pano, ProjectionParameters* target, qint64 at)
{
    panorama = pano;
    if (panorama)
        panorama->colorEqMode = 1;
    projection = target;
    seek(at);
}

void PanoAnimation::seek(qint64 at)
{
    frame = at;
    position(cameraTrack, frame);
    position(horizonTrack, frame);
    position(orientationTrack, frame);
    position(colorSubTrack, frame);
    position(colorTrack, frame);
    position(maskTrack, frame);
    position(cropTrack, frame);
    // An empty track or table writes nothing, and the orientation track is skipped outside the
    // director's cut, so those factors stay at the identity. nextFrame() must not reset them,
    // because a resting track relies on the value written earlier.
    stabilizationRotation = horizonRotation = orientationRotation = Identity;
    apply();
}

void PanoAnimation::nextFrame()
{
    ++frame;
    advance(cameraTrack, frame);
    advance(horizonTrack, frame);
    advance(orientationTrack, frame);
    advance(colorSubTrack, frame);
    advance(colorTrack, frame);
    advance(maskTrack, frame);
    advance(cropTrack, frame);
    apply();
}

void PanoAnimation::apply()
{
    bool camerasChanged = false;
    if (panorama) {
        QVector<Camera>& cameras = panorama->cameras;
        camerasChanged = evaluate(
            cameraTrack, frame, false, [&](const CameraKeyframe& k) { k.applyTo(cameras); },
            [&](const CameraKeyframe& k, const CameraKeyframe& p) { k.interpolate(frame, p, cameras); });
        if (camerasChanged) {
            // Keeps the keyframes' own rotations apart, because the end of this method overwrites
            // the cameras' rotations with composed ones. Composing from the camera itself would
            // pile up stabilisation and horizon on frames where the camera track rests.
            cameraRotations.clear();
            for (const Camera& c : cameras)
                cameraRotations.append(quaternionFromRotation(ZMatrix(c.rotation)));
        }
    }

    const bool horizonChanged = evaluate(
        horizonTrack, frame, !stabilizationRotations.isEmpty() || resync,
        [&](const HorizonKeyframe& k) { k.quaternion(horizonRotation); },
        [&](const HorizonKeyframe& k, const HorizonKeyframe& p) { k.interpolateQuaternion(frame, p, horizonRotation); });

    bool orientationChanged = false;
    if (directorsCut)
        orientationChanged = evaluate(
            orientationTrack, frame, false, [&](const HorizonKeyframe& k) { k.quaternion(orientationRotation); },
            [&](const HorizonKeyframe& k, const HorizonKeyframe& p) {
                k.interpolateQuaternion(frame, p, orientationRotation);
            });

    if (panorama) {
        PanoDef& pano = *panorama;
        evaluate(colorSubTrack, frame, false, [&](const ColorSubKeyframe& k) { k.applyTo(pano.colors); },
                 [&](const ColorSubKeyframe& k, const ColorSubKeyframe& p) { k.interpolate(frame, p, pano.colors); });
        evaluate(colorTrack, frame, false,
                 [&](const ColorKeyframe& k) { k.applyTo(pano.colorHistogram, pano.colorDtScaler); },
                 [&](const ColorKeyframe& k, const ColorKeyframe& p) {
                     k.interpolate(frame, p, pano.colorHistogram, pano.colorDtScaler);
                 });
        evaluate(maskTrack, frame, false, [&](const MaskKeyframe& k) { k.points(pano.maskPoints); },
                 [&](const MaskKeyframe& k, const MaskKeyframe& p) { k.interpolate(frame, p, pano.maskPoints); });

        // evaluate() changes the crop track's position, so one target consumes it per frame: the
        // projection if attached, otherwise the panorama. A second evaluation would find a resting
        // keyframe already applied and write nothing.
        if (!directorsCut || projection) {
            // Rendered full-sphere in its own projection.
            withProjection(pano, [&](std::unique_ptr<ZProjection>& holder) {
                const int type = holder ? holder->typeId() : 0;
                pano.projection = type;
                ZProjection::create(holder, type);
            });
            pano.xnMin = 0.0;
            pano.xnMax = 1.0;
            pano.ynMin = 0.0;
            pano.ynMax = 1.0;
        } else {
            auto written = [&pano](const double window[4], std::unique_ptr<ZProjection>& holder) {
                pano.xnMin = window[0];
                pano.xnMax = window[1];
                pano.ynMin = window[2];
                pano.ynMax = window[3];
                pano.projection = holder ? holder->typeId() : 0;
            };
            evaluate(
                cropTrack, frame, false,
                [&](const CropKeyframe& k) {
                    withProjection(pano, [&](std::unique_ptr<ZProjection>& holder) {
                        double window[4];
                        k.applyTo(window, holder);
                        written(window, holder);
                    });
                },
                [&](const CropKeyframe& k, const CropKeyframe& p) {
                    withProjection(pano, [&](std::unique_ptr<ZProjection>& holder) {
                        double window[4];
                        k.interpolate(frame, p, window, holder);
                        written(window, holder);
                    });
                });
        }
    }

    if (projection) {
        ProjectionParameters& target = *projection;
        if (!directorsCut) {
            ZProjection::create(target.projection, 0);
            target.cropX = 0.0;
            target.cropY = 0.0;
            target.cropWidth = 1.0;
            target.cropHeight = 1.0;
        } else {
            auto written = [&target](const double c[4]) {
                // The window is left, right, top, bottom: 0.25, 0.75, 0.1, 0.9 becomes x 0.25, y
                // 0.1, width 0.5, height 0.8.
                target.cropX = c[0];
                target.cropY = c[2];
                target.cropWidth = c[1] - c[0];
                target.cropHeight = c[3] - c[2];
            };
            evaluate(
                cropTrack, frame, false,
                [&](const CropKeyframe& k) {
                    double c[4];
                    k.applyTo(c, target.projection);
                    written(c);
                },
                [&](const CropKeyframe& k, const CropKeyframe& p) {
                    double c[4];
                    k.interpolate(frame, p, c, target.projection);
                    written(c);
                });
        }
    }

    const int n = stabilizationRotations.size();
    const bool stabilized = n > 0;
    if (stabilized)
        stabilizationRotation = stabilizationRotations[frame < n ? int(frame) : n - 1];

    if (panorama && !rollingShutterRotations.isEmpty()) {
        QVector<Camera>& cameras = panorama->cameras;
        const auto m = rollingShutterRotations.constFind(frame);
        // Cameras beyond the shortest of the three lists get ratio 0 and are reset below, which
        // also keeps the cameraRotations lookup in range.
        const int count = std::min({cameras.size(), rollingShutterPercentages.size(), cameraRotations.size()});
        for (int i = 0; i < cameras.size(); ++i) {
            const double p = i < count ? rollingShutterPercentages[i] : 0.0;
            if (m == rollingShutterRotations.cend() || p == 0.0) {
                resetRollingShutter(cameras[i]);
                continue;
            }
            const ZQuaternion& c = cameraRotations[i];
            // Conjugation by the camera's rotation keeps the angle of the frame's rotation and
            // turns its axis. The Slerp from the identity then takes the fraction p of it, so 4
            // degrees at ratio 0.5 give 2.
            const ZQuaternion r = c * m.value() * c.Inverse();
            ZQuaternion eased;
            eased.Slerp(p, Identity, r);
            const ImageDef* picture = i < panorama->pictures.size() ? panorama->pictures[i].data() : nullptr;
            cameras[i].rollingShutterRows = picture ? picture->Height() : 0;
            cameras[i].rollingShutterCorrectionLevel = 5;
            cameras[i].rollingShutterCorrectionQuaternion = eased;
        }
    }

    if (!(camerasChanged || horizonChanged || orientationChanged || stabilized))
        return;
    if (panorama) {
        QVector<Camera>& cameras = panorama->cameras;
        const int count = std::min(cameras.size(), cameraRotations.size());
        for (int i = 0; i < count; ++i) {
            ZQuaternion s = stabilizationRotation;
            if (resync && n > 0) {
                // Blending needs the entry after this frame, so from the last index on the final
                // entry is used unblended. A delay fraction of 0.25 gives the Slerp parameter 0.75
                // between this frame's rotation and the next.
                if (frame < n - 1) {
                    const double fraction = i < delayFractions.size() ? delayFractions[i] : 0.0;
                    s.Slerp(1.0 - fraction, stabilizationRotations[int(frame)], stabilizationRotations[int(frame) + 1]);
                } else {
                    s = stabilizationRotations[n - 1];
                }
            }
            ZQuaternion q = cameraRotations[i] * s * horizonRotation;
            // With a projection attached the orientation goes into that target instead, so it is
            // not applied twice.
            if (!projection)
                q = q * orientationRotation;
            cameras[i].rotation = rotationFromQuaternion(q);
            cameras[i].updateGeometry(0);
        }
        if (projection)
            projection->rotation = orientationRotation;
    } else if (projection) {
        projection->rotation = stabilizationRotation * horizonRotation * orientationRotation;
    }
}

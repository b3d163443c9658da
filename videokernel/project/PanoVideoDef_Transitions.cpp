/*
 * Fills project transitions from calibration data and splits them at a time position. The
 * interpolateAt methods share one path: a keyframe k0 takes the previous transition's values, k1
 * takes this one's values and timing, and the blend at the position overwrites this object's own
 * fields. They leave start and end alone, so a new end has to be set elsewhere. Colour works on
 * two levels: sub-transitions are cut one by one, while histogram and equalisation mode belong to
 * the whole transition.
 */
#include "project/PanoVideoDef.h"

#include "timeline/PanoAnimation.h"

#include <algorithm>

namespace {

// The type number is cast straight to a QEasingCurve type, so the stored numbers follow Qt's enum:
// 0 is Linear, 3 is InOutQuad.
template <class K> void setTiming(K& keyframe, const PanoVideoDef::Transition& t)
{
    keyframe.start = t.start;
    keyframe.end = t.end;
    keyframe.curve = QEasingCurve(QEasingCurve::Type(t.type));
}

} // namespace

// Multiplying by the transposed first rotation leaves rotations relative to camera 0, whose own
// becomes the identity. The part taken out is what HorizonTransition::setFromCameras stores from
// the same cameras, so the two together hold the full rotation.
void PanoVideoDef::CameraTransition::setFromCameras(const QVector<Camera>& source)
{
    cameras = source;
    if (cameras.isEmpty())
        return;
    const ZMatrix r0t = ZMatrix::transposed(source[0].rotation);
    for (int i = 0; i < cameras.size(); ++i)
        cameras[i].rotation = source[i].rotation * r0t;
}

void PanoVideoDef::CameraTransition::interpolateAt(qint64 position, const CameraTransition& previous)
{
    // Without a counterpart for each camera there is nothing to blend from, so the transition
    // keeps its own values; a longer previous list is let through.
    if (previous.cameras.size() < cameras.size())
        return;
    PanoAnimation::CameraKeyframe k0;
    k0.setCameras(previous.cameras);
    PanoAnimation::CameraKeyframe k1;
    setTiming(k1, *this);
    k1.setCameras(cameras);
    k1.alignTo(k0);
    // A split never takes a homography away: the flag is only ever set here.
    QVector<bool> hadHomography(cameras.size());
    for (int i = 0; i < cameras.size(); ++i)
        hadHomography[i] = cameras[i].hasH;
    k1.interpolate(position, k0, cameras);
    for (int i = 0; i < cameras.size(); ++i)
        if (hadHomography[i])
            cameras[i].hasH = true;
}

PanoVideoDef::HorizonTransition::HorizonTransition() : R(3, 3)
{
    R.setIdentity();
}

void PanoVideoDef::HorizonTransition::setFromCameras(const QVector<Camera>& cameras)
{
    if (cameras.isEmpty()) {
        R.resize(3, 3);
        R.setIdentity();
    } else {
        R = cameras[0].rotation;
    }
}

void PanoVideoDef::HorizonTransition::interpolateAt(qint64 position, const HorizonTransition& previous)
{
    PanoAnimation::HorizonKeyframe k0;
    k0.setRotation(previous.R);
    PanoAnimation::HorizonKeyframe k1;
    setTiming(k1, *this);
    k1.setRotation(R);
    k1.alignTo(k0);
    k1.interpolate(position, k0, R);
}

void PanoVideoDef::ColorSubTransition::interpolateAt(qint64 position, const ColorSubTransition& previous)
{
    if (previous.colors.size() < colors.size())
        return;
    PanoAnimation::ColorSubKeyframe k0;
    k0.setValues(previous.colors);
    PanoAnimation::ColorSubKeyframe k1;
    setTiming(k1, *this);
    k1.setValues(colors);
    k1.interpolate(position, k0, colors);
}

PanoVideoDef::ColorTransition::ColorTransition()
{
    transitions.append(ColorSubTransition());
}

// The list must come in time order, since the span is read from its first and last entry:
// 3000-3500 and 3500-4000 give 3000-4000. Even a list of one entry clears editable, unlike
// setTransition.
void PanoVideoDef::ColorTransition::setTransitions(const QList<ColorSubTransition>& list)
{
    if (list.isEmpty())
        return;   // a colour transition always keeps at least one sub-transition
    transitions = list;
    editable = false;
    start = list.first().start;
    end = list.last().end;
}

void PanoVideoDef::ColorTransition::setTransition(const ColorSubTransition& sub)
{
    transitions = QList<ColorSubTransition>{sub};
    editable = true;
    start = sub.start;
    end = sub.end;
}

// Keeps the sub-transitions up to the one that holds the position. With ends at 3500 and 4000,
// position 3200 blends sub 0 with the last sub of previous and drops sub 1; 3700 blends sub 1 with
// sub 0 and drops nothing; 3500 stops at sub 0, leaves its colours as they are and drops sub 1.
void PanoVideoDef::ColorTransition::cutSubTransitionsAt(qint64 position, const ColorTransition& previous)
{
    if (transitions.isEmpty())
        return;
    int s = 0;
    while (s < transitions.size() - 1 && transitions[s].end < position)
        ++s;
    if (position != transitions[s].end) {
        ColorSubTransition before;
        const ColorSubTransition* source = nullptr;
        if (s == 0) {
            if (!previous.transitions.isEmpty())
                source = &previous.transitions.last();
        } else {
            source = &transitions[s - 1];
        }
        if (source) {
            before.start = source->start;
            before.end = source->end;
            before.type = source->type;
            before.editable = source->editable;
            before.colors = source->colors;
        }
        transitions[s].interpolateAt(position, before);
    }
    while (transitions.size() > s + 1)
        transitions.removeLast();
}

void PanoVideoDef::ColorTransition::interpolateAt(qint64 position, const ColorTransition& previous)
{
    // The cut uses the timing of the sub-transition, the histogram blend below that of the whole
    // transition.
    cutSubTransitionsAt(position, previous);
    PanoAnimation::ColorKeyframe k0;
    k0.setHistogram(previous.histo, previous.colorDtScaler);
    PanoAnimation::ColorKeyframe k1;
    ::setTiming(k1, *this);
    k1.setHistogram(histo, colorDtScaler);
    k1.interpolate(position, k0, histo, colorDtScaler);
    // A nonzero mode on either side gives 1, and nothing here sets it back to 0.
    if (eqmode != 0 || previous.eqmode != 0)
        eqmode = 1;
}

void PanoVideoDef::MaskTransition::setMaskPoints(const QVector<MaskPoint>& points)
{
    maskPoints = points;   // shares the storage; a no-op when it already does
}

void PanoVideoDef::MaskTransition::interpolateAt(qint64 position, const MaskTransition& previous)
{
    PanoAnimation::MaskKeyframe k0;
    k0.setPoints(previous.maskPoints);
    PanoAnimation::MaskKeyframe k1;
    setTiming(k1, *this);
    k1.setPoints(maskPoints);
    k1.interpolate(position, k0, maskPoints);
}

void PanoVideoDef::CropTransition::setFromCrop(double xMin, double xMax, double yMin, double yMax,
                                               const ZProjection* projection)
{
    xnMin = xMin;
    xnMax = xMax;
    ynMin = yMin;
    ynMax = yMax;
    if (!projection)
        return;
    projectionType = projection->typeId();
    // Entries past the projection's own parameter count keep their old values.
    const int n = std::min(projection->paramCount(), 4);
    for (int i = 0; i < n; ++i)
        params[i] = projection->parameter(i);
}

void PanoVideoDef::CropTransition::interpolateAt(qint64 position, const CropTransition& previous)
{
    auto keyframeOf = [](const CropTransition& c, PanoAnimation::CropKeyframe& k) {
        const double v[8] = {c.xnMin, c.xnMax, c.ynMin, c.ynMax, c.params[0], c.params[1], c.params[2], c.params[3]};
        k.setCrop(v, c.projectionType);
    };
    PanoAnimation::CropKeyframe k0;
    keyframeOf(previous, k0);
    PanoAnimation::CropKeyframe k1;
    setTiming(k1, *this);
    keyframeOf(*this, k1);
    PanoAnimation::CropKeyframe::fitTransition(k0, k1);

    double window[4];
    std::unique_ptr<ZProjection> projection;
    k1.interpolate(position, k0, window, projection);
    xnMin = window[0];
    xnMax = window[1];
    ynMin = window[2];
    ynMax = window[3];
    projectionType = projection->typeId();
    const int n = std::min(projection->paramCount(), 4);
    for (int i = 0; i < n; ++i)
        params[i] = projection->parameter(i);
}

// Operations on one transition list: the transition in force at a position, setting the state
// in force, noticing whether that changed anything, adding and splitting transitions.

#include "project/PanoVideoDef.h"

#include <cmath>
#include <random>

namespace {

using PVD = PanoVideoDef;

// The overload picks the code from the transition's type. These codes end up in the change list,
// where they have to agree with the ones the editing operations use to select a list.
int typeCode(const PVD::CameraTransition&) { return PVD::PARAMETER_CAMERAS; }
int typeCode(const PVD::HorizonTransition&) { return PVD::PARAMETER_HORIZON; }
int typeCode(const PVD::ColorTransition&) { return PVD::PARAMETER_COLORS; }
int typeCode(const PVD::MaskTransition&) { return PVD::PARAMETER_MASK; }
int typeCode(const PVD::CropTransition&) { return PVD::PARAMETER_CROP; }
int typeCode(const PVD::OrientationTransition&) { return PVD::PARAMETER_ORIENTATION; }

void setPayload(PVD::CameraTransition& t, const PanoDef& pano) { t.setFromPano(pano); }
void setPayload(PVD::HorizonTransition& t, const PanoDef& pano) { t.setFromPano(pano); }
void setPayload(PVD::MaskTransition& t, const PanoDef& pano) { t.setFromPano(pano); }
void setPayload(PVD::CropTransition& t, const PanoDef& pano) { t.setFromPano(pano); }
// The colours go into the last sub-transition, the state reached at the end, so there must be at
// least one.
void setPayload(PVD::ColorTransition& t, const PanoDef& pano)
{
    t.eqmode = pano.colorEqMode;
    t.colorDtScaler = pano.colorDtScaler;
    t.histo.copyFrom(pano.colorHistogram);
    t.transitions.last().colors = pano.colors;
}

// Compares entry by entry with a tolerance of 1e-4, so rounding left by repeated multiplication
// does not count as a change.
bool rotationsDiffer(const ZMatrix& a, const ZMatrix& b)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(a.at(r, c) - b.at(r, c)) > 1e-4)
                return true;
    return false;
}

bool differ(const PVD::CameraTransition& o, const PVD::CameraTransition& n)
{
    return !PVD::camerasEquivalent(o, n);
}

bool differ(const PVD::HorizonTransition& o, const PVD::HorizonTransition& n)
{
    return rotationsDiffer(o.R, n.R);
}

// Looks at the same parts that setPayload writes: of the sub-transitions just the last one's
// colours are compared, so a change in an earlier one goes unnoticed here.
bool differ(const PVD::ColorTransition& o, const PVD::ColorTransition& n)
{
    if (o.eqmode != n.eqmode)
        return true;
    if (std::fabs(o.colorDtScaler - n.colorDtScaler) > 1e-4f)
        return true;
    if (!o.histo.isEqual(n.histo))
        return true;
    // After this test both lists are empty or both are filled, which last() below depends on.
    if (o.transitions.isEmpty() != n.transitions.isEmpty())
        return true;
    if (o.transitions.isEmpty())
        return false;
    const QVector<ColorTrf>& a = o.transitions.last().colors;
    const QVector<ColorTrf>& b = n.transitions.last().colors;
    if (a.size() != b.size())
        return true;
    for (int i = 0; i < a.size(); ++i)
        if (!a[i].isEqual(b[i]))
            return true;
    return false;
}

// Points are compared by index, so the same points in another order count as a change.
bool differ(const PVD::MaskTransition& o, const PVD::MaskTransition& n)
{
    const QVector<MaskPoint>& a = o.maskPoints;
    const QVector<MaskPoint>& b = n.maskPoints;
    if (a.size() != b.size())
        return true;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].image != b[i].image || a[i].type != b[i].type)
            return true;
        // Written so that a NaN coordinate counts as a change.
        if (!(std::fabs(a[i].x - b[i].x) <= 1e-12) || !(std::fabs(a[i].y - b[i].y) <= 1e-12))
            return true;
    }
    return false;
}

bool differ(const PVD::CropTransition& o, const PVD::CropTransition& n)
{
    // The tolerance is the float value widened to double, about 9.99999975e-6, slightly less than
    // 1e-5.
    const double tolerance = static_cast<double>(1e-5f);
    if (std::fabs(o.xnMin - n.xnMin) > tolerance || std::fabs(o.xnMax - n.xnMax) > tolerance
        || std::fabs(o.ynMin - n.ynMin) > tolerance || std::fabs(o.ynMax - n.ynMax) > tolerance)
        return true;
    if (o.projectionType != n.projectionType)
        return true;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(o.params[i] - n.params[i]) > tolerance)
            return true;
    return false;
}

// The shared skeleton of every setter: only a state that the position has reached (not one
// being interpolated) is changed; the new payload stays even when it compares equal.
template <class T, class Set>
bool updateInForce(QList<T>& list, qint64 position, PVD::ChangeList* changes, Set&& set)
{
    // With a transition from 1000 to 2000 in force, position 1500 is refused and 2500 accepted.
    // The list must not be empty. The copy taken before the setter runs is what the result is
    // compared with.
    const auto it = PVD::findTransitionInForce(list, position);
    if (position < it->end)
        return false;
    const T old = *it;
    set(*it);
    return PVD::noteTransitionChange(list, old, it, changes);
}

} // namespace

// Finds the last transition that starts strictly before the position, or the first one if there is
// none. With starts 0, 1000 and 2000, position 1000 gives 0, 1001 gives 1 and 5000 gives 2. The
// list must be sorted by start. An empty list also gives 0, so callers that index with the result
// have to check first.
template <class T> int PanoVideoDef::indexInForce(const QList<T>& list, qint64 position)
{
    int i = 0;
    while (i + 1 < list.size() && list[i + 1].start < position)
        ++i;
    return i;
}

// The iterator stops being valid as soon as something is inserted into or removed from the list.
template <class T>
typename QList<T>::iterator PanoVideoDef::findTransitionInForce(QList<T>& list, qint64 position)
{
    const int i = indexInForce(list, position);
    return list.begin() + i;   // begin() makes a shared list private
}

// False has two meanings: the position lies inside an interpolation and nothing was written, or
// the new state was written but does not differ noticeably.
template <class T>
bool PanoVideoDef::updateTransitionFromPano(QList<T>& list, qint64 position, const PanoDef& pano,
                                            ChangeList* changes)
{
    return updateInForce(list, position, changes, [&pano](T& t) { setPayload(t, pano); });
}

// Turns origin and size into limits: cropX 0.25 with cropWidth 0.5 gives 0.25 to 0.75. Without a
// projection only the limits change.
bool PanoVideoDef::applyProjectionToCrop(QList<CropTransition>& list, qint64 position,
                                         const ProjectionParametersHelper& p, ChangeList* changes)
{
    return updateInForce(list, position, changes, [&p](CropTransition& t) {
        t.xnMin = p.cropX;
        t.xnMax = p.cropX + p.cropWidth;
        t.ynMin = p.cropY;
        t.ynMax = p.cropY + p.cropHeight;
        if (!p.projection)
            return;
        t.projectionType = p.projection->typeId();
        // The transition has room for four parameters. Those beyond the projection's own count
        // keep their former values.
        const int n = std::min(p.projection->paramCount(), 4);
        for (int i = 0; i < n; ++i)
            t.params[i] = p.projection->parameter(i);
    });
}

// The rotation is applied on top of the present one, not in place of it, so calling twice turns
// twice. The quaternion must have unit length for q to be a pure rotation; w = z = 0.7071 gives a
// quarter turn about z, with q(0,1) = -1 and q(1,0) = 1.
bool PanoVideoDef::applyOrientation(QList<OrientationTransition>& list, qint64 position,
                                    const ProjectionParametersHelper& p, ChangeList* changes)
{
    return updateInForce(list, position, changes, [&p](OrientationTransition& t) {
        const double w = p.rotation[0], x = p.rotation[1], y = p.rotation[2], z = p.rotation[3];
        ZMatrix q(3, 3);
        q.at(0, 0) = 1 - 2 * (y * y + z * z);
        q.at(0, 1) = 2 * (x * y - w * z);
        q.at(0, 2) = 2 * (x * z + w * y);
        q.at(1, 0) = 2 * (x * y + w * z);
        q.at(1, 1) = 1 - 2 * (x * x + z * z);
        q.at(1, 2) = 2 * (y * z - w * x);
        q.at(2, 0) = 2 * (x * z - w * y);
        q.at(2, 1) = 2 * (y * z + w * x);
        q.at(2, 2) = 1 - 2 * (x * x + y * y);
        t.R = t.R * q;
    });
}

bool PanoVideoDef::applyExposureScaler(QList<ColorTransition>& list, qint64 position,
                                       ChangeList* changes, float scaler)
{
    return updateInForce(list, position, changes, [scaler](ColorTransition& t) { t.colorDtScaler = scaler; });
}

// changed must point into list, since its distance from begin() is the index recorded with the
// type code. Without a change list the comparison still decides the result.
template <class T>
bool PanoVideoDef::noteTransitionChange(QList<T>& list, const T& old, typename QList<T>::iterator changed,
                                        ChangeList* changes)
{
    if (!differ(old, *changed))
        return false;
    if (changes)
        changes->append(qMakePair(typeCode(*changed), static_cast<int>(changed - list.begin())));
    return true;
}

// Judges cameras by what they do: two sets of parameters are equivalent when sample pixels lead to
// nearly the same viewing rays. The work is done on copies because updateGeometry modifies the
// camera.
bool PanoVideoDef::camerasEquivalent(const CameraTransition& a, const CameraTransition& b)
{
    if (a.cameras.size() != b.cameras.size())
        return false;
    QVector<Camera> ca = a.cameras;
    QVector<Camera> cb = b.cameras;
    for (int i = 0; i < ca.size(); ++i) {
        if (ca[i].model != cb[i].model)
            return false;
        // Sample points are placed with the radius of the first camera alone, so a different
        // radius is tested directly and exactly.
        if (ca[i].model == LensModel_fisheye && !(ca[i].fisheye_radius == cb[i].fisheye_radius))
            return false;
        ca[i].updateGeometry(0);
        cb[i].updateGeometry(0);
    }

    // The same samples on every call, so that a comparison can be repeated.
    std::minstd_rand generator(1);
    const double tolerance = static_cast<double>(6e-5f);
    const double twoPi = 6.283185307179586;
    // Scales the ray to length 1 so that the tolerance does not depend on its length. A zero ray
    // stays zero, which avoids a division by zero.
    auto unitRay = [](const Camera& c, double x, double y, double r[3]) {
        r[0] = r[1] = r[2] = 0.0;
        c.imageToRay(x, y, r[0], r[1], r[2]);
        const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (n > 0.0)
            for (int k = 0; k < 3; ++k)
                r[k] /= n;
    };
    // Five samples per camera: six cameras give 30. One sample over the tolerance is enough to
    // decide.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < ca.size(); ++i) {
            // The remainder 0 to 4999 divided by 4999 covers 0 to 1 with both ends included.
            // Separate statements fix the order in which u and v are drawn.
            const double u = static_cast<double>(generator() % 5000) / 4999.0;
            const double v = static_cast<double>(generator() % 5000) / 4999.0;
            if (ca[i].model != cb[i].model)
                return false;
            const Camera& c = ca[i];
            double x, y;
            if (c.model == LensModel_fisheye) {
                // A fisheye sample stays inside the image circle: u sets the direction and v the
                // share of the radius.
                x = c.cx + c.fisheye_radius * v * std::cos(twoPi * u);
                y = c.cy + c.fisheye_radius * v * std::sin(twoPi * u);
            } else {
                // Covers twice the centre in each direction, so u = v = 0.5 hits the centre
                // itself.
                x = 2.0 * u * c.cx;
                y = 2.0 * v * c.cy;
            }
            double ra[3], rb[3];
            unitRay(ca[i], x, y, ra);
            unitRay(cb[i], x, y, rb);
            const double d = std::fabs(ra[0] - rb[0]) + std::fabs(ra[1] - rb[1]) + std::fabs(ra[2] - rb[2]);
            if (d > tolerance)
                return false;
        }
    }
    return true;
}

// The new transition starts as a copy of the state in force, so nothing but its timing differs
// until it is edited. It goes right after that state: with starts 0 and 1000, start 1500 gives
// index 2, while start 1000 gives index 1, ahead of the one with the same start. Returns the new
// index.
template <class T> int PanoVideoDef::addTransitionToList(QList<T>& list, const Transition& timing)
{
    const auto it = findTransitionInForce(list, timing.start);
    const int index = static_cast<int>(it - list.begin()) + 1;
    // Copied before the insertion, which would invalidate the iterator.
    T added = *it;
    added.start = timing.start;
    added.end = timing.end;
    added.type = timing.type;
    added.editable = timing.editable;
    list.insert(index, added);
    return index;
}

// Needs an index of at least 1, as the preceding state is the origin of the interpolation.
// Splitting 1000 to 2000 at 1500 gives a first part ending at 1500 in the interpolated state and a
// second from 1500 to 2000 with the original target.
template <class T> void PanoVideoDef::splitTransitionInList(QList<T>& list, int index, int position)
{
    T first = list[index];
    // Runs while the copy still has its full span; the end is shortened afterwards.
    first.interpolateAt(position, list[index - 1]);
    first.end = position;
    // Has to precede the insertion, after which this index refers to the first part.
    list[index].start = position;
    list.insert(index, first);
}

// Stretches the outer ends of the sub-transitions along with the transition and leaves the inner
// borders alone. There must be at least one. The result is editable whatever timing says.
void PanoVideoDef::ColorTransition::setTiming(const Transition& timing)
{
    start = timing.start;
    end = timing.end;
    type = timing.type;
    editable = true;
    transitions.first().start = timing.start;
    transitions.last().end = timing.end;
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here. A new kind of transition needs a line below as well as its own typeCode,
// setPayload and differ overloads.
#define PANOVIDEODEF_LIST_OPERATIONS(T)                                                            \
    template QList<PanoVideoDef::T>::iterator PanoVideoDef::findTransitionInForce(QList<T>&, qint64); \
    template int PanoVideoDef::indexInForce(const QList<T>&, qint64);                              \
    template bool PanoVideoDef::updateTransitionFromPano(QList<T>&, qint64, const PanoDef&, ChangeList*); \
    template bool PanoVideoDef::noteTransitionChange(QList<T>&, const T&, QList<T>::iterator, ChangeList*); \
    template int PanoVideoDef::addTransitionToList(QList<T>&, const Transition&);                 \
    template void PanoVideoDef::splitTransitionInList(QList<T>&, int, int);

PANOVIDEODEF_LIST_OPERATIONS(CameraTransition)
PANOVIDEODEF_LIST_OPERATIONS(HorizonTransition)
PANOVIDEODEF_LIST_OPERATIONS(ColorTransition)
PANOVIDEODEF_LIST_OPERATIONS(MaskTransition)
PANOVIDEODEF_LIST_OPERATIONS(CropTransition)
PANOVIDEODEF_LIST_OPERATIONS(OrientationTransition)

template QList<PanoVideoDef::ColorSubTransition>::iterator
PanoVideoDef::findTransitionInForce(QList<ColorSubTransition>&, qint64);
// Sub-transitions are only searched, not edited as a list of their own, so the two lookup
// functions are enough.
template int PanoVideoDef::indexInForce(const QList<ColorSubTransition>&, qint64);

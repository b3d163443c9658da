// The document-level interface over the six transition lists: one set of operations taking a
// type code, the considered state of a type and the application of a projection, horizon and
// orientation chosen in the preview at a timeline position.

#include "project/PanoVideoDef.h"

#include <cmath>

namespace {

using PVD = PanoVideoDef;

// Calls f with the list of the type code; codes outside 1..5 are the camera list.
template <class Doc, class F> decltype(auto) withList(Doc& doc, int type, F&& f)
{
    switch (type) {
    case PVD::PARAMETER_HORIZON: return f(doc.horizonTransitions);
    case PVD::PARAMETER_COLORS: return f(doc.colorTransitions);
    case PVD::PARAMETER_MASK: return f(doc.maskTransitions);
    case PVD::PARAMETER_CROP: return f(doc.cropTransitions);
    case PVD::PARAMETER_ORIENTATION: return f(doc.orientationTransitions);
    default: return f(doc.cameraTransitions);
    }
}

template <class T> void setTimingOf(T& t, const PVD::Transition& timing)
{
    t.start = timing.start;
    t.end = timing.end;
    t.type = timing.type;
    t.editable = timing.editable;
}

void setTimingOf(PVD::ColorTransition& t, const PVD::Transition& timing) { t.setTiming(timing); }

// A non-editable colour transition built from several sub-transitions drops the leading ones
// that ended before it starts; the first remaining one starts with it.
void trimLeadingSubTransitions(PVD::ColorTransition& t)
{
    if (t.editable)
        return;
    while (!t.transitions.isEmpty() && t.transitions.first().end < t.start)
        t.transitions.removeFirst();
    if (!t.transitions.isEmpty())
        t.transitions.first().start = t.start;
}
template <class T> void trimLeadingSubTransitions(T&) {}

// The rotation matrix of a unit quaternion (w, x, y, z).
ZMatrix rotationOfQuaternion(double w, double x, double y, double z)
{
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
    return q;
}

} // namespace

PanoVideoDef::ConsideredState PanoVideoDef::getConsideredState(unsigned type) const
{
    if (isOneVideoMode())
        return type == PARAMETER_CROP || type == PARAMETER_ORIENTATION ? Considered : OneVideoUncompatibility;
    const int cutting = panoDef.cutting;
    switch (type) {
    case PARAMETER_CAMERAS:
    case PARAMETER_HORIZON:
    case PARAMETER_CROP:
    case PARAMETER_ORIENTATION:
        return cutting == 1 ? SmartcutUncompatibility : Considered;
    case PARAMETER_MASK:
        return cutting == 2 ? Considered : IsocutOnly;
    default:
        return Considered;
    }
}

int PanoVideoDef::getTransitionCount(int type) const
{
    return withList(*this, type, [](const auto& list) { return list.size(); });
}

const PanoVideoDef::Transition& PanoVideoDef::getTransition(int type, int index) const
{
    return withList(*this, type, [index](const auto& list) -> const Transition& { return list.at(index); });
}

PanoVideoDef::Transition* PanoVideoDef::getTransitionForEdit(int type, qint64 position)
{
    return withList(*this, type, [position](auto& list) -> Transition* {
        const auto it = findTransitionInForce(list, position);
        return position < it->end ? nullptr : &*it;
    });
}

PanoVideoDef::Transition* PanoVideoDef::cloneTransition(int type, int index) const
{
    return withList(*this, type, [index](const auto& list) -> Transition* {
        using T = std::decay_t<decltype(list.at(index))>;
        return new T(list.at(index));
    });
}

int PanoVideoDef::addTransition(int type, const Transition& timing)
{
    return withList(*this, type, [&timing](auto& list) { return addTransitionToList(list, timing); });
}

void PanoVideoDef::insertTransition(int type, int index, const Transition* transition)
{
    withList(*this, type, [index, transition](auto& list) {
        using T = std::decay_t<decltype(list.at(0))>;
        const T* typed = dynamic_cast<const T*>(transition);
        if (typed && index >= 0 && index <= list.size())
            list.insert(index, *typed);
    });
}

void PanoVideoDef::replaceTransition(int type, int index, const Transition& timing)
{
    withList(*this, type, [index, &timing](auto& list) { setTimingOf(list[index], timing); });
}

void PanoVideoDef::removeTransition(int type, int index)
{
    withList(*this, type, [index](auto& list) {
        if (index >= 0 && index < list.size())
            list.removeAt(index);
    });
}

void PanoVideoDef::removeState(int type, int index)
{
    withList(*this, type, [index](auto& list) {
        // The last state has no following one to take its span.
        if (index < 0 || index + 1 >= list.size())
            return;
        list[index + 1].start = list[index].start;
        list.removeAt(index);
    });
}

void PanoVideoDef::splitTransition(int type, int index, int position)
{
    withList(*this, type, [index, position](auto& list) {
        // The first transition is the initial state: it has no preceding one to interpolate from.
        if (index <= 0 || index >= list.size())
            return;
        splitTransitionInList(list, index, position);
        trimLeadingSubTransitions(list[index + 1]);
    });
}

int PanoVideoDef::getCropTransitionProjection(int index) const
{
    if (index < 0 || index >= cropTransitions.size())
        return -1;
    return cropTransitions.at(index).projectionType;
}

void PanoVideoDef::setColorTransitions(const QList<ColorTransition>& list)
{
    if (!colorTransitions.isSharedWith(list))
        colorTransitions = list;
}

int PanoVideoDef::setProjection(const ProjectionParameters& parameters, qint64 position, int flags,
                                ChangeList* changes)
{
    ensureDefaultTransitions();
    if (flags == 0)
        flags = 0x30;

    if (flags & 0x10) {
        double w = 0.0, h = 0.0;
        parameters.projection->planeSize(w, h);
        const double denominator = h * parameters.cropHeight;
        // A degenerate plane or crop gives no ratio; the one in use stays.
        if (denominator != 0.0 && std::isfinite(w * parameters.cropWidth / denominator))
            directorsCutSizeRatio = (w * parameters.cropWidth) / denominator;
        if (!applyProjectionToCrop(cropTransitions, position, parameters, changes))
            flags &= ~0x10;
    }

    const ZMatrix q = rotationOfQuaternion(parameters.rotation[0], parameters.rotation[1],
                                           parameters.rotation[2], parameters.rotation[3]);
    if (flags & 0x20) {
        const auto it = findTransitionInForce(horizonTransitions, position);
        bool changed = false;
        if (position >= it->end) {
            const HorizonTransition old = *it;
            it->R = it->R * q;
            changed = noteTransitionChange(horizonTransitions, old, it, changes);
        }
        if (!changed)
            flags &= ~0x20;
    }

    if ((flags & 0x40) && !applyOrientation(orientationTransitions, position, parameters, changes))
        flags &= ~0x40;

    modified = true;
    return flags;
}

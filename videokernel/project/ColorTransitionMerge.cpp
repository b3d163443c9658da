/*
 * Builds a separate list from the target's kept head, the computed entries and the target's kept
 * tail, then assigns it to target.
 */
#include "project/ColorTransitionMerge.h"

void mergeColorTransitions(const QList<PanoVideoDef::ColorTransition>& computed,
                           QList<PanoVideoDef::ColorTransition>& target)
{
    using ColorTransition = PanoVideoDef::ColorTransition;
    if (computed.size() < 2)
        return;
    if (target.isEmpty()) {
        // Nothing to keep a state in: the computed list is the whole result.
        target = computed;
        return;
    }

    QList<ColorTransition> merged;
    // Kept whatever its end, so that merged.last() below has an element to refer to.
    merged.append(target.first());
    int next = 1;
    const qint64 computedStart = computed[1].start;
    while (next < target.size() && target[next].end <= computedStart)
        merged.append(target[next++]);

    // This reference points into merged: fill it before the appends below, which may reallocate
    // the list.
    ColorTransition& last = merged.last();
    const ColorTransition& first = computed.first();
    last.eqmode = first.eqmode;
    last.colorDtScaler = first.colorDtScaler;
    last.histo = first.histo;
    last.transitions = first.transitions;
    last.type = first.type;

    for (int i = 1; i < computed.size(); ++i)
        merged.append(computed[i]);

    // With a covered end of 9000, a target entry starting at 8000 is dropped and one starting at
    // 9000 stays.
    const qint64 coveredEnd = merged.last().end;
    for (; next < target.size(); ++next)
        if (target[next].start >= coveredEnd)
            merged.append(target[next]);
    target = merged;
}

#pragma once
// Merging colour transitions computed over part of the timeline into a project's list.

#include "project/PanoVideoDef.h"

#include <QList>

// The computed transitions take the place of the target's over the span they cover. With
// fewer than two computed transitions the target stays. Otherwise the target's transitions that
// end at or before the start of the second computed one are kept; the last of them takes the
// colour state and easing of the first computed one (its own start, end and editable flag
// stay); the computed transitions from the second on follow; then the target's transitions
// that start at or after the end of the last one appended. An empty target becomes a copy of
// the computed list.
void mergeColorTransitions(const QList<PanoVideoDef::ColorTransition>& computed,
                           QList<PanoVideoDef::ColorTransition>& target);

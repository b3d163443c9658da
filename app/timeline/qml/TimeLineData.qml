import QtQuick 2.12
import com.zevra 1.0

// The timeline's models: one list of transitions per track, mirroring the controller's lists,
// and the runs of frames held in the preview's frame cache. Every edit updates the model at
// once and hands the same edit to the controller, which records it for undo.
Item {
    id: timeLineData

    property int duration: ctrlTimeLine.duration

    // Tracks in display order; visibleInMode 0: stitching only, 1: both modes, 2: authoring only.
    property ListModel parameters: ListModel {
        ListElement { parameterId: CtrlTimeLine.PARAMETER_HORIZON; label: QT_TR_NOOP("Horizon"); visibleInMode: 0; considered: 0; expanded: true }
        ListElement { parameterId: CtrlTimeLine.PARAMETER_CAMERAS; label: QT_TR_NOOP("Stitch"); visibleInMode: 0; considered: 0; expanded: true }
        ListElement { parameterId: CtrlTimeLine.PARAMETER_COLORS; label: QT_TR_NOOP("Colors"); visibleInMode: 0; considered: 0; expanded: true }
        ListElement { parameterId: CtrlTimeLine.PARAMETER_MASK; label: QT_TR_NOOP("Mask"); visibleInMode: 0; considered: 0; expanded: true }
        ListElement { parameterId: CtrlTimeLine.PARAMETER_ORIENTATION; label: QT_TR_NOOP("Orientation"); visibleInMode: 2; considered: 0; expanded: true }
        ListElement { parameterId: CtrlTimeLine.PARAMETER_CROP; label: QT_TR_NOOP("Projection"); visibleInMode: 2; considered: 0; expanded: true }
    }
    ListModel { id: m0 }
    ListModel { id: m1 }
    ListModel { id: m2 }
    ListModel { id: m3 }
    ListModel { id: m4 }
    ListModel { id: m5 }
    readonly property var models: [m0, m1, m2, m3, m4, m5]
    readonly property int projectionTrack: 5

    // Runs {frame, nbframes} of consecutive cached frames.
    property ListModel lm_cachedFrames: ListModel {}

    // One notification of the preview after a series of drag edits.
    Timer {
        id: changeTimer
        objectName: "changeTimer"
        interval: 1000
        repeat: false
        onTriggered: ctrlTimeLine.transitionsChanged()
    }

    function transitions(paramIndex) { return models[paramIndex] }
    function parameterIdOf(paramIndex) { return parameters.get(paramIndex).parameterId }
    function rowOf(parameterId) {
        for (var i = 0; i < parameters.count; ++i)
            if (parameters.get(i).parameterId === parameterId)
                return i
        return -1
    }
    function isShown(paramIndex, directorsCutMode) {
        var v = parameters.get(paramIndex).visibleInMode
        return directorsCutMode ? v >= 1 : v <= 1
    }
    function stateEnd(model, k) {
        return k + 1 < model.count ? model.get(k + 1).start : duration
    }

    function init() {
        for (var p = 0; p < parameters.count; ++p) {
            var model = models[p]
            model.clear()
            var list = ctrlTimeLine.getTransitions(parameterIdOf(p))
            for (var k = 0; k < list.length; ++k) {
                var t = list[k]
                model.append({ "editable": t.editable, "start": t.start, "end": t.end, "type": t.type,
                               "icon": t.icon,
                               "endState": k + 1 < list.length ? list[k + 1].start : duration,
                               "justChanged": false })
            }
        }
        onCheckTransitionConsidered()
    }

    function onCheckTransitionConsidered() {
        for (var p = 0; p < parameters.count; ++p)
            parameters.setProperty(p, "considered", ctrlTimeLine.isTransitionConsidered(parameterIdOf(p)))
    }

    // Cuts the track at t (the current position when absent): a zero-length transition between
    // two transitions, or a split of the transition t falls strictly inside.
    function cut(paramIndex, t) {
        if (ctrlTimeLine.panoVideoIsRunning())
            return
        if (paramIndex < 0 || paramIndex >= parameters.count)
            return
        var position = t === undefined ? ctrlTimeLine.position : t
        var model = models[paramIndex]
        var parameterId = parameterIdOf(paramIndex)
        var i = 0
        for (; i < model.count; ++i) {
            var e = model.get(i)
            if (position < e.start)
                break
            if (e.start <= position && position <= e.end) {
                if (e.start < position && position < e.end && i > 0) {
                    model.insert(i, { "editable": e.editable, "start": e.start, "end": position, "type": 0,
                                      "icon": "", "endState": position, "justChanged": false })
                    model.setProperty(i + 1, "start", position)
                    ctrlTimeLine.splitTransition(parameterId, i, position)
                    model.setProperty(i, "icon", ctrlTimeLine.getIcon(parameterId, i))
                }
                return
            }
        }
        if (i === 0)
            return
        var previous = model.get(i - 1)
        var added = { "editable": true, "start": position, "end": position, "type": 0,
                      "icon": previous.icon, "endState": previous.endState, "justChanged": false }
        model.insert(i, added)
        model.setProperty(i - 1, "endState", position)
        ctrlTimeLine.addTransition(parameterId, { "editable": true, "start": position, "end": position, "type": 0 })
    }

    function editTransitionBegin(paramIndex, k, t) {
        var model = models[paramIndex]
        if (k <= 0 || k >= model.count)
            return t
        var e = model.get(k)
        t = Math.max(model.get(k - 1).end, Math.min(t, e.end))
        if (t !== e.start) {
            model.setProperty(k, "start", t)
            model.setProperty(k - 1, "endState", t)
            ctrlTimeLine.editTransition(parameterIdOf(paramIndex), k, "start", t)
            changeTimer.restart()
        }
        return t
    }

    function editTransitionEnd(paramIndex, k, t) {
        var model = models[paramIndex]
        if (k <= 0 || k >= model.count)
            return t
        var e = model.get(k)
        t = Math.max(e.start, Math.min(t, stateEnd(model, k)))
        if (t !== e.end) {
            model.setProperty(k, "end", t)
            ctrlTimeLine.editTransition(parameterIdOf(paramIndex), k, "end", t)
            changeTimer.restart()
        }
        return t
    }

    function moveTransition(paramIndex, k, t) {
        var model = models[paramIndex]
        if (k <= 0 || k >= model.count)
            return t
        var e = model.get(k)
        var length = e.end - e.start
        t = Math.max(model.get(k - 1).end, Math.min(t, stateEnd(model, k) - length))
        if (t !== e.start) {
            var parameterId = parameterIdOf(paramIndex)
            model.setProperty(k, "end", t + length)
            model.setProperty(k, "start", t)
            model.setProperty(k - 1, "endState", t)
            ctrlTimeLine.editTransition(parameterId, k, "end", t + length)
            ctrlTimeLine.editTransition(parameterId, k, "start", t)
            changeTimer.restart()
        }
        return t
    }

    function removeTransition(paramIndex, k) {
        var model = models[paramIndex]
        if (k <= 0 || k >= model.count)
            return
        model.setProperty(k - 1, "endState", model.get(k).endState)
        model.remove(k)
        ctrlTimeLine.removeTransition(parameterIdOf(paramIndex), k)
    }

    function removeState(paramIndex, k) {
        var model = models[paramIndex]
        if (k <= 0 || k >= model.count - 1)
            return
        model.setProperty(k + 1, "start", model.get(k).start)
        model.remove(k)
        ctrlTimeLine.removeState(parameterIdOf(paramIndex), k)
    }

    // The controller split the transition at the cursor.
    function onSplitTransition(paramIndexCpp, transitionIndex, t) {
        var row = rowOf(paramIndexCpp)
        if (row < 0)
            return
        var model = models[row]
        if (transitionIndex < 0 || transitionIndex >= model.count)
            return
        var e = model.get(transitionIndex)
        model.insert(transitionIndex, { "editable": e.editable, "start": e.start, "end": t, "type": e.type,
                                        "icon": ctrlTimeLine.getIcon(paramIndexCpp, transitionIndex),
                                        "endState": t, "justChanged": false })
        model.setProperty(transitionIndex + 1, "start", t)
    }

    // The projection changed at t: the state in force there shows its new icon.
    function onUpdateStatesIcon(t) {
        var model = models[projectionTrack]
        var found = -1
        for (var k = 0; k < model.count; ++k)
            if (model.get(k).end <= t)
                found = k
        if (found >= 0)
            model.setProperty(found, "icon", ctrlTimeLine.getIcon(parameterIdOf(projectionTrack), found))
    }

    // changes: pairs (parameterId, transition index) whose states flash.
    function onTransitionChanges(changes) {
        for (var i = 0; i + 1 < changes.length; i += 2) {
            var row = rowOf(changes[i])
            if (row < 0)
                continue
            var model = models[row]
            var k = changes[i + 1]
            if (k >= 0 && k < model.count)
                model.setProperty(k, "justChanged", !model.get(k).justChanged)
        }
    }

    // ---- cached frames ----------------------------------------------------------------

    function runContaining(frame) {
        for (var i = 0; i < lm_cachedFrames.count; ++i) {
            var r = lm_cachedFrames.get(i)
            if (r.frame <= frame && frame < r.frame + r.nbframes)
                return i
        }
        return -1
    }

    function addCachedFrame(frame) {
        var runs = lm_cachedFrames
        if (runContaining(frame) >= 0)
            return
        var grown = -1
        if (runs.count > 0) {
            var last = runs.get(runs.count - 1)
            if (last.frame + last.nbframes === frame) {
                grown = runs.count - 1
                runs.setProperty(grown, "nbframes", last.nbframes + 1)
            } else {
                for (var i = 0; i < runs.count; ++i) {
                    var r = runs.get(i)
                    if (r.frame + r.nbframes - 1 === frame - 1) {
                        runs.setProperty(i, "nbframes", r.nbframes + 1)
                        grown = i
                        break
                    }
                    if (r.frame === frame + 1) {
                        runs.set(i, { "frame": frame, "nbframes": r.nbframes + 1 })
                        grown = i
                        break
                    }
                }
            }
        }
        if (grown < 0) {
            runs.append({ "frame": frame, "nbframes": 1 })
            return
        }
        // The grown run may now touch a neighbour: the earlier one absorbs the later.
        var g = runs.get(grown)
        for (var j = 0; j < runs.count; ++j) {
            if (j === grown)
                continue
            var o = runs.get(j)
            if (g.frame + g.nbframes === o.frame) {
                runs.setProperty(grown, "nbframes", g.nbframes + o.nbframes)
                runs.remove(j)
                return
            }
            if (o.frame + o.nbframes === g.frame) {
                runs.setProperty(j, "nbframes", o.nbframes + g.nbframes)
                runs.remove(grown)
                return
            }
        }
    }

    function removeCachedFrame(frame) {
        var i = runContaining(frame)
        if (i < 0)
            return
        var r = lm_cachedFrames.get(i)
        var first = r.frame
        var count = r.nbframes
        if (frame === first) {
            if (count === 1)
                lm_cachedFrames.remove(i)
            else
                lm_cachedFrames.set(i, { "frame": first + 1, "nbframes": count - 1 })
        } else if (frame === first + count - 1) {
            lm_cachedFrames.setProperty(i, "nbframes", count - 1)
        } else {
            lm_cachedFrames.setProperty(i, "nbframes", frame - first)
            lm_cachedFrames.insert(i + 1, { "frame": frame + 1, "nbframes": first + count - 1 - frame })
        }
    }

    function clearCachedFrames() {
        lm_cachedFrames.clear()
    }

    Connections {
        target: ctrlTimeLine
        function onCheckTransitionConsidered() { timeLineData.onCheckTransitionConsidered() }
        function onSplitTransitionSignal(paramIndex, transitionIndex, t) { timeLineData.onSplitTransition(paramIndex, transitionIndex, t) }
        function onUpdateStatesIconSignal(t) { timeLineData.onUpdateStatesIcon(t) }
        function onTransitionChangesMsg(changes) { timeLineData.onTransitionChanges(changes) }
        function onAddCachedFrame(frame) { timeLineData.addCachedFrame(frame) }
        function onRemoveCachedFrame(frame) { timeLineData.removeCachedFrame(frame) }
        function onCacheCleared() { timeLineData.clearCachedFrames() }
    }
}

import QtQuick 2.12
import QtQuick.Controls 2.12
import com.zevra 1.0
import "lib.js" as Lib

// The timeline: the header with the time axis, the cached frames, the render and selection
// bars, the tracks with their transitions, the cursor, zoom and panning.
Item {
    id: timeLineArea
    objectName: "timeLineArea"
    clip: true

    property int duration: ctrlTimeLine.duration
    property int position: ctrlTimeLine.position
    property int selectionBegin: ctrlTimeLine.selectionBegin
    property int selectionEnd: ctrlTimeLine.selectionEnd
    property bool directorsCutMode: ctrlTimeLine.directorsCutMode
    property int headerHeight: 40
    readonly property int headerRowHeight: 39
    property int lineHeaderWidth: 210
    property int lineHeight: 70
    property int lineHeight_closed: 12
    property int nbMarkers: 20
    property int nbSubMarkers: 4
    property int nbLines: timeLineData.parameters.count

    property real zoomFactor: 100
    property real timePerPixel: 1
    property int baseStepTime: 1
    property int factor: 1
    readonly property real t0: flick.contentX * timePerPixel
    property bool dragTimeline: false
    property bool noPano: true

    // Track row and transition of the last right click; the transition chosen for editing.
    property int menuParamIndex: -1
    property int menuTransitionIndex: -1
    property int selectedParameter: -1
    property int selectedTransition: -1

    property var rowHeights: [70, 70, 70, 70, 0, 0]
    property var rowTops: [0, 70, 140, 210, 280, 280]
    // The header row with the time axis and every shown track, top to bottom.
    readonly property int contentHeight: headerRowHeight
        + (rowTops.length ? rowTops[rowTops.length - 1] + rowHeights[rowHeights.length - 1] : 0)
    property bool syncHintShown: true
    // How far the tracks reach below the view: they scroll vertically by that much, under the
    // fixed header row, by the scroll bar or the wheel over the track names.
    readonly property real tracksOverflow: noPano ? 0 : Math.max(0, contentHeight - height)
    readonly property bool tracksScrollable: tracksOverflow > 0
    readonly property real tracksY: flick.contentY
    // Pixels the tracks scroll for one step of a mouse wheel.
    property int trackWheelStep: lineHeight / 2

    property alias timeLineObject: flick
    property alias timeLineData: timeLineData
    readonly property real visibleWidth: viewWidth()
    readonly property real markerWidth: (baseStepTime / factor) / timePerPixel
    readonly property real markerInterval: baseStepTime / factor

    TimeLineData {
        id: timeLineData
        objectName: "timeLineData"
    }

    // ---- functions -------------------------------------------------------------------------

    // Width of the visible window, read from the item's width (the handlers below may run
    // before bindings on it are refreshed).
    function viewWidth() {
        return Math.max(1, width - lineHeaderWidth)
    }

    function init() {
        timeLineData.init()
        update()
        ctrlTimeLine.needTransitionEdition(-1, -1)
    }

    function update() {
        var f = 1
        while (!(zoomFactor > 50 / f))
            f *= 2
        factor = f
        var contentWidth = viewWidth() * 100 / zoomFactor
        flick.contentWidth = contentWidth
        timePerPixel = duration / contentWidth
        var fps = ctrlTimeLine.getFps()
        var d = duration / f
        if (ctrlTimeLine.fpsMode)
            d = d / 1000 * fps
        var p = 20
        while (d >= p) {
            if (p === 1280)
                p = 2500
            else if (p === 160000)
                p = 300000
            else if (p === 19200000)
                p = 36000000
            else
                p *= 2
        }
        if (ctrlTimeLine.fpsMode)
            p = p / fps * 1000
        baseStepTime = p / 20 * f
        moveContent(flick.contentX)
    }

    function resetZoom() {
        zoomFactor = 100
    }

    function zoom(direction, position) {
        if (!((direction > 0 && zoomFactor > 0) || (direction < 0 && zoomFactor < 100)))
            return
        if (position === undefined)
            position = viewWidth() / 2
        var t = (flick.contentX + position) * timePerPixel
        var z = direction > 0 ? zoomFactor / 1.1 : zoomFactor * 1.1
        zoomFactor = Lib.clamp(z, 0.001, 100)
        update()
        moveContent(t / timePerPixel - position)
    }

    function move(delta) {
        moveContent(flick.contentX - delta * flick.contentWidth)
    }

    function jumpTo(p) {
        moveContent(p * flick.contentWidth)
    }

    function moveContent(m) {
        flick.contentX = Lib.clamp(m, 0, Math.max(0, flick.contentWidth - viewWidth()))
    }

    // Scrolls the tracks by dy pixels (down for dy > 0), within their ends.
    function scrollTracks(dy) {
        flick.contentY = Lib.clamp(flick.contentY + dy, 0, tracksOverflow)
    }

    // True when (x, y), in this item's coordinates, lies on the track names below the header.
    function overTrackNames(x, y) {
        return x >= 0 && x < lineHeaderWidth && y >= headerRowHeight && y < height
    }

    // Snapping: the controller's nearest snap time when it lies within an eighth of a marker.
    function getTime(t, timeToExclude) {
        if (!ctrlTimeLine.snapMode)
            return t
        var s = ctrlTimeLine.getSnapTime(t, timeToExclude)
        if (Math.abs(t - s) <= markerInterval / 8)
            return s
        return t
    }

    function rowHeightOf(i) {
        var e = timeLineData.parameters.get(i)
        if (!timeLineData.isShown(i, directorsCutMode))
            return 0
        return e.expanded ? lineHeight : lineHeight_closed
    }

    function updateHeights() {
        var heights = []
        var tops = []
        var y = 0
        for (var i = 0; i < timeLineData.parameters.count; ++i) {
            var h = rowHeightOf(i)
            tops.push(y)
            heights.push(h)
            y += h
        }
        rowTops = tops
        rowHeights = heights
    }

    function getParameterIndex(mouseY) {
        var bottom = 0
        for (var i = 0; i < timeLineData.parameters.count; ++i) {
            bottom += rowHeightOf(i)
            if (bottom > mouseY)
                return Lib.clamp(i, 0, 5)
        }
        return 0
    }

    function timeAt(x) {
        return Math.round(x * timePerPixel)
    }

    // Context-menu answers on the last right-clicked transition or state.
    function editTransition() {
        if (ctrlTimeLine.panoVideoIsRunning() || menuParamIndex < 0)
            return
        ctrlTimeLine.needTransitionEdition(timeLineData.parameterIdOf(menuParamIndex), menuTransitionIndex)
    }
    function removeTransition() {
        if (menuParamIndex >= 0)
            timeLineData.removeTransition(menuParamIndex, menuTransitionIndex)
    }
    function removeState() {
        if (menuParamIndex >= 0)
            timeLineData.removeState(menuParamIndex, menuTransitionIndex)
    }
    function selectState() {
        if (menuParamIndex < 0)
            return
        var model = timeLineData.transitions(menuParamIndex)
        var k = menuTransitionIndex
        if (k < 0 || k >= model.count)
            return
        var b = model.get(k).end
        var e = timeLineData.stateEnd(model, k)
        if (b > ctrlTimeLine.selectionEnd) {
            ctrlTimeLine.selectionEnd = e
            ctrlTimeLine.selectionBegin = b
        } else {
            ctrlTimeLine.selectionBegin = b
            ctrlTimeLine.selectionEnd = e
        }
    }

    function rememberMenu(row, k) {
        menuParamIndex = row
        menuTransitionIndex = k
    }

    // Selection edits; "blocked" when the begin was held at 0.
    function selectionBeginEdit(t, snap) {
        if (t < 0) {
            ctrlTimeLine.selectionBegin = 0
            return "blocked"
        }
        t = Math.min(Math.round(t), ctrlTimeLine.selectionEnd)
        ctrlTimeLine.selectionBegin = snap ? getTime(t, ctrlTimeLine.selectionBegin) : t
        landmarkBegin.show(ctrlTimeLine.selectionBegin)
        return "moved"
    }
    function selectionEndEdit(t, snap) {
        t = Lib.clamp(Math.round(t), ctrlTimeLine.selectionBegin, duration)
        ctrlTimeLine.selectionEnd = snap ? getTime(t, ctrlTimeLine.selectionEnd) : t
        landmarkEnd.show(ctrlTimeLine.selectionEnd)
    }

    onZoomFactorChanged: update()
    onTracksOverflowChanged: scrollTracks(0)
    onWidthChanged: update()
    onDurationChanged: init()
    onDirectorsCutModeChanged: {
        updateHeights()
        ctrlTimeLine.needTransitionEdition(-1, -1)
    }

    Connections {
        target: ctrlTimeLine
        function onResetTimelineZoom() { timeLineArea.resetZoom() }
        function onReloadTimeLine() { timeLineArea.init() }
        function onFpsModeChanged() { timeLineArea.update() }
        function onEditTransitionQML() { timeLineArea.editTransition() }
        function onRemoveTransitionQML() { timeLineArea.removeTransition() }
        function onRemoveStateQML() { timeLineArea.removeState() }
        function onSelectStateQML() { timeLineArea.selectState() }
        function onNeedTransitionEdition(param, transition) {
            timeLineArea.selectedParameter = param
            timeLineArea.selectedTransition = transition
        }
        function onPositionChanged() {
            if (timeLineArea.syncHintShown) {
                timeLineArea.syncHintShown = false
                hintFade.start()
            }
            var p = ctrlTimeLine.position
            if (p > ctrlTimeLine.selectionEnd)
                ctrlTimeLine.selectionEnd = p
            if (p < ctrlTimeLine.selectionBegin)
                ctrlTimeLine.selectionBegin = p
            ctrlTimeLine.needTransitionEdition(-1, -1)
        }
        function onSelectionBeginChanged() {
            if (ctrlTimeLine.position < ctrlTimeLine.selectionBegin)
                ctrlTimeLine.position = ctrlTimeLine.selectionBegin
            ctrlTimeLine.needTransitionEdition(-1, -1)
        }
        function onSelectionEndChanged() {
            if (ctrlTimeLine.position > ctrlTimeLine.selectionEnd)
                ctrlTimeLine.position = ctrlTimeLine.selectionEnd
            ctrlTimeLine.needTransitionEdition(-1, -1)
        }
    }

    Component.onCompleted: {
        updateHeights()
        init()
    }

    // ---- header, left cell: the mode tabs ------------------------------------------------

    Item {
        id: tabs
        objectName: "modeTabs"
        width: lineHeaderWidth
        height: headerRowHeight
        visible: !noPano
        Repeater {
            model: [qsTr("Stitching"), qsTr("Authoring")]
            delegate: Rectangle {
                objectName: index === 0 ? "stitchingTab" : "authoringTab"
                property bool active: (index === 1) === directorsCutMode
                x: index * lineHeaderWidth / 2
                y: 10
                width: lineHeaderWidth / 2
                height: headerRowHeight - 10
                color: active ? Qt.rgba(0.2, 0.2, 0.2, 1) : "grey"
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    color: parent.active ? "white" : "black"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: ctrlTimeLine.directorsCutMode = (index === 1)
                }
            }
        }
    }

    // ---- track headers -------------------------------------------------------------------

    // The names column below the header row; its rows follow the tracks' vertical scroll.
    Item {
        id: trackHeaders
        objectName: "trackHeaders"
        y: headerRowHeight
        width: lineHeaderWidth
        height: Math.max(0, parent.height - headerRowHeight)
        clip: true

        Repeater {
            model: timeLineData.parameters
            delegate: Rectangle {
                id: trackHeader
                objectName: "trackHeader_" + index
                property bool isConsidered: model.considered === CtrlTimeLine.Considered
                readonly property int row: index
                y: rowTops[index] - flick.contentY
                width: lineHeaderWidth
                height: rowHeights[index]
                visible: height > 0
                clip: true
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(0.2, 0.2, 0.2, 1) }
                    GradientStop { position: 1.0; color: "black" }
                }
                Image {
                    x: 2
                    y: model.expanded ? 13 : 2
                    width: 8
                    height: 8
                    source: model.expanded ? "image://hdpi/UI:treeview_arrow_down.png"
                                           : "image://hdpi/UI:treeview_arrow_right.png"
                    MouseArea {
                        objectName: "expandArrow"
                        anchors.fill: parent
                        anchors.margins: -4
                        onClicked: {
                            timeLineData.parameters.setProperty(index, "expanded", !model.expanded)
                            timeLineArea.updateHeights()
                        }
                    }
                }
                Text {
                    x: 13
                    y: model.expanded ? 13 : 0
                    text: qsTr(model.label).toUpperCase()
                    font.pointSize: model.expanded ? 12 : 8
                    color: "white"
                }
                Row {
                    visible: model.expanded
                    x: 13
                    y: 34
                    spacing: 4
                    Repeater {
                        model: [false, true]
                        delegate: Image {
                            width: 32
                            height: 32
                            source: modelData ? "image://hdpi/UI:stage_next.png" : "image://hdpi/UI:stage_prev.png"
                            opacity: trackHeader.isConsidered ? 1 : 0.5
                            MouseArea {
                                anchors.fill: parent
                                enabled: trackHeader.isConsidered
                                onClicked: ctrlTimeLine.seekOnTransition(modelData, timeLineData.parameterIdOf(trackHeader.row))
                            }
                        }
                    }
                }
                Image {
                    id: settingsButton
                    property int parameterId: model.parameterId
                    visible: model.expanded && (parameterId === CtrlTimeLine.PARAMETER_HORIZON
                                                || parameterId === CtrlTimeLine.PARAMETER_CAMERAS
                                                || parameterId === CtrlTimeLine.PARAMETER_COLORS)
                    x: lineHeaderWidth - 32
                    y: 38
                    width: 24
                    height: 24
                    source: "image://hdpi/UI:settings_timeline.png"
                    opacity: trackHeader.isConsidered ? 1 : 0.5
                    ToolTip.visible: settingsArea.containsMouse
                    ToolTip.text: parameterId === CtrlTimeLine.PARAMETER_HORIZON ? qsTr("Stabilization settings")
                                : parameterId === CtrlTimeLine.PARAMETER_CAMERAS ? qsTr("Stitching settings")
                                : qsTr("Color settings")
                    MouseArea {
                        id: settingsArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: trackHeader.isConsidered
                        onClicked: {
                            if (settingsButton.parameterId === CtrlTimeLine.PARAMETER_HORIZON)
                                ctrlTimeLine.needStabilizationEdition()
                            else if (settingsButton.parameterId === CtrlTimeLine.PARAMETER_CAMERAS)
                                ctrlTimeLine.needStitchingEdition()
                            else
                                ctrlTimeLine.needColorEdition()
                        }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    visible: !trackHeader.isConsidered
                    color: Qt.rgba(0, 0, 0, 0.5)
                    Image {
                        id: warningImage
                        x: lineHeaderWidth - 24
                        y: 4
                        width: 16
                        height: 16
                        source: "image://hdpi/UI:warning.png"
                        MouseArea {
                            id: warningArea
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    Text {
                        x: 4
                        y: warningImage.y + warningImage.height + 2
                        width: parent.width - 8
                        visible: warningArea.containsMouse
                        wrapMode: Text.WordWrap
                        maximumLineCount: 10
                        color: "white"
                        text: model.considered === CtrlTimeLine.SmartcutUncompatibility
                              ? qsTr("Weighting mode  \"Smart cutting\" is not compatible with this timeline")
                              : model.considered === CtrlTimeLine.IsocutOnly
                                ? qsTr("Weighting mode must be set to \"Iso cutting\" for being compatible with this timeline")
                                : ""
                    }
                }
            }
        }
    }

    // ---- the scrolled content: header cell, tracks, cursor --------------------------------

    Flickable {
        id: flick
        objectName: "timeLineFlick"
        x: lineHeaderWidth
        width: visibleWidth
        height: parent.height
        interactive: false
        contentHeight: height + tracksOverflow
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // At the right edge of the names column, clear of the time axis and the tracks' ends.
        ScrollBar.vertical: ScrollBar {
            id: trackScrollBar
            objectName: "trackScrollBar"
            parent: timeLineArea
            z: 1
            x: lineHeaderWidth - width
            y: headerRowHeight
            width: 8
            height: Math.max(0, timeLineArea.height - headerRowHeight)
            padding: 1
            policy: ScrollBar.AlwaysOn
            visible: tracksScrollable
            background: Rectangle {
                radius: 4
                color: Qt.rgba(1, 1, 1, 0.12)
            }
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: trackScrollBar.pressed ? "#e0e0e0" : "#a0a0a0"
            }
        }

        // Even rows shaded, 2-pixel separators.
        Repeater {
            model: timeLineData.parameters
            delegate: Item {
                x: flick.contentX
                y: headerRowHeight + rowTops[index]
                width: visibleWidth
                height: rowHeights[index]
                visible: height > 0 && !noPano
                Rectangle {
                    anchors.fill: parent
                    visible: index % 2 === 0
                    color: Qt.rgba(0, 0, 0, 0.1)
                }
                Rectangle {
                    y: parent.height - 2
                    width: parent.width
                    height: 2
                    color: "black"
                }
            }
        }

        // Grid of the markers over the tracks.
        Repeater {
            model: nbMarkers + 4
            delegate: Item {
                readonly property real firstX: Math.floor(flick.contentX / (2 * markerWidth)) * 2 * markerWidth - 2 * markerWidth
                x: firstX + index * markerWidth
                y: flick.contentY + headerRowHeight
                width: markerWidth
                height: flick.height - headerRowHeight
                visible: !noPano
                Rectangle { width: 1; height: parent.height; color: Qt.rgba(0, 0, 0, 0.35) }
                Repeater {
                    model: nbSubMarkers - 1
                    delegate: Rectangle {
                        x: (index + 1) * markerWidth / nbSubMarkers
                        width: 1
                        height: parent.height
                        color: Qt.rgba(0, 0, 0, 0.12)
                    }
                }
            }
        }

        // A click on an empty part of the tracks moves the position.
        MouseArea {
            objectName: "tracksBackground"
            y: headerRowHeight
            width: flick.contentWidth
            height: flick.contentHeight - headerRowHeight
            enabled: !noPano
            onClicked: ctrlTimeLine.position = timeAt(mouse.x)
        }

        // Tracks.
        Repeater {
            id: trackRows
            model: timeLineData.parameters
            delegate: Item {
                id: trackRow
                objectName: "track_" + index
                property int rowIndex: index
                property int parameterId: model.parameterId
                property bool expanded: model.expanded
                property bool isConsidered: model.considered === CtrlTimeLine.Considered
                y: headerRowHeight + rowTops[index]
                width: flick.contentWidth
                height: rowHeights[index]
                visible: height > 0 && !noPano

                Repeater {
                    model: timeLineData.models[trackRow.rowIndex]
                    delegate: Item {
                        id: element
                        property int k: index
                        property bool flashing: flashTimer.running
                        property bool isCurrent: model.end <= position && position <= model.endState
                                                 && (model.end - model.start > 0 || k === 0 || position > model.end)
                        property bool changed: model.justChanged
                        property bool isSelected: selectedParameter === trackRow.parameterId && selectedTransition === k
                        readonly property int stateBegin: model.end
                        readonly property int stateEnd: model.endState
                        visible: trackRow.expanded
                        onChangedChanged: flashTimer.restart()
                        Timer { id: flashTimer; interval: 500 }

                        Rectangle {
                            id: stateBlock
                            objectName: "state_" + trackRow.rowIndex + "_" + element.k
                            x: model.end / timePerPixel
                            y: 10
                            width: Math.max(0, (model.endState - model.end) / timePerPixel)
                            height: 50
                            color: element.flashing ? "#1c6bff" : element.isCurrent ? "#76a3f7" : "#BBBBBB"
                            border.color: "#AAAAAA"
                            border.width: 2
                            clip: true
                            Image {
                                x: 2
                                height: parent.height
                                width: height
                                fillMode: Image.PreserveAspectFit
                                source: model.icon
                                visible: model.icon !== ""
                            }
                            Text {
                                anchors.centerIn: parent
                                text: qsTr("State ") + (element.k + 1)
                                font.pointSize: 14
                                color: element.isCurrent ? "black" : "white"
                            }
                            MouseArea {
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onEntered: ctrlTimeLine.setOverrideCursor()
                                onExited: ctrlTimeLine.restoreOverrideCursor()
                                onClicked: {
                                    if (mouse.button === Qt.RightButton) {
                                        timeLineArea.rememberMenu(trackRow.rowIndex, element.k)
                                        var p = mapToItem(timeLineArea.parent, mouse.x, mouse.y)
                                        ctrlTimeLine.showStateMenu(Qt.point(p.x, p.y))
                                    } else {
                                        ctrlTimeLine.position = timeAt(mapToItem(flick.contentItem, mouse.x, 0).x)
                                    }
                                }
                            }
                        }
                        Repeater {
                            model: 2
                            delegate: Image {
                                width: 14
                                height: 14
                                scale: markerArea.containsMouse ? 1.5 : 1
                                x: (index === 0 ? stateBlock.x : stateBlock.x + stateBlock.width) - 7
                                y: stateBlock.y - 14
                                source: "image://hdpi/UI:dropdown_arrow_2.png"
                                MouseArea {
                                    id: markerArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: ctrlTimeLine.position = index === 0 ? element.stateBegin : element.stateEnd
                                }
                            }
                        }

                        Z_ResizableRectangle {
                            id: transitionBlock
                            objectName: "transition_" + trackRow.rowIndex + "_" + element.k
                            visible: element.k > 0
                            coordinatesRef: flick.contentItem
                            x: model.start / timePerPixel
                            y: 10
                            width: (model.end - model.start) / timePerPixel
                            height: 50
                            dragToMove: false
                            movable: model.editable
                            rectangleColor: element.isSelected ? "#FFB3ED6D" : "#659A23"
                            markColor: "#8891B26A"
                            highlightColor: "#FFB3ED6D"
                            border.color: "#517453"
                            border.width: 2
                            imageMarkBegin: "image://hdpi/UI:dot3.png"
                            imageMarkEnd: "image://hdpi/UI:dot3.png"
                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                x: transitionBlock.movable ? transitionBlock.markWidth : 0
                                width: Math.max(0, parent.width - 2 * x)
                                height: 17
                                fillMode: Image.TileHorizontally
                                source: "image://hdpi/UI:arrow_right_V2.png"
                            }
                            function editBegin(x) {
                                if (!model.editable)
                                    return
                                var t = timeLineArea.getTime(timeAt(x), model.start)
                                landmarkBegin.show(timeLineData.editTransitionBegin(trackRow.rowIndex, element.k, t))
                            }
                            function editEnd(x) {
                                if (!model.editable)
                                    return
                                var t = timeLineArea.getTime(timeAt(x), model.end)
                                landmarkEnd.show(timeLineData.editTransitionEnd(trackRow.rowIndex, element.k, t))
                            }
                            function move(x) {}
                            function onClick(point, mouse) {
                                if (mouse.button === Qt.RightButton) {
                                    timeLineArea.rememberMenu(trackRow.rowIndex, element.k)
                                    var p = flick.contentItem.mapToItem(timeLineArea.parent, point.x, point.y)
                                    ctrlTimeLine.showMenu(Qt.point(p.x, p.y))
                                } else {
                                    ctrlTimeLine.position = timeAt(point.x)
                                }
                            }
                            function onEntered() { ctrlTimeLine.setOverrideCursor() }
                            function onExited() { ctrlTimeLine.restoreOverrideCursor() }
                            function onReleased() { ctrlTimeLine.dirtSnap() }
                        }

                        Rectangle {
                            id: moveHandle
                            objectName: "handle_" + trackRow.rowIndex + "_" + element.k
                            visible: element.k > 0 && model.editable
                            x: transitionBlock.x
                            y: 0
                            width: Math.max(20, transitionBlock.width)
                            height: 10
                            color: handleArea.containsMouse || handleArea.pressed ? "#FFB3ED6D" : "#91B26A"
                            Image {
                                anchors.centerIn: parent
                                source: "image://hdpi/UI:dot3_90.png"
                            }
                            MouseArea {
                                id: handleArea
                                property real pressOffset: 0
                                anchors.fill: parent
                                hoverEnabled: true
                                enabled: moveHandle.visible
                                onEntered: ctrlTimeLine.setOverrideCursor()
                                onExited: ctrlTimeLine.restoreOverrideCursor()
                                onPressed: pressOffset = mouse.x
                                onPositionChanged: {
                                    if (!pressed)
                                        return
                                    var x = mapToItem(flick.contentItem, mouse.x, 0).x - pressOffset
                                    timeLineData.moveTransition(trackRow.rowIndex, element.k, timeAt(x))
                                    var e = timeLineData.transitions(trackRow.rowIndex).get(element.k)
                                    landmarkBegin.show(e.start)
                                    landmarkEnd.show(e.end)
                                }
                                onReleased: ctrlTimeLine.dirtSnap()
                            }
                        }
                    }
                }

                // Curves over the blocks, across the visible window.
                MotionVisualizer {
                    objectName: "motionCurve"
                    visible: trackRow.parameterId === CtrlTimeLine.PARAMETER_HORIZON && trackRow.expanded
                             && ctrlTimeLine.motionComputed && ctrlTimeLine.displayMotion
                    opacity: 0.5
                    x: flick.contentX
                    y: 10
                    width: visibleWidth
                    height: 50
                    start: flick.contentX
                    timePerPixel: timeLineArea.timePerPixel
                    duration: timeLineArea.duration
                    lineWidth: visibleWidth
                    motionFps: ctrlTimeLine.motionFps
                    backgroundColor: "#FFFFFF"
                    foregroundColor: "#000000"
                    style: 1
                    nbCurves: 2
                    minValue: 0.0
                    curve: visible ? ctrlTimeLine.motionCurve : []
                }
                MotionVisualizer {
                    objectName: "rmsCurve"
                    visible: trackRow.parameterId === CtrlTimeLine.PARAMETER_CAMERAS && trackRow.expanded
                    opacity: 0.5
                    x: flick.contentX
                    y: 10
                    width: visibleWidth
                    height: 50
                    start: flick.contentX
                    timePerPixel: timeLineArea.timePerPixel
                    duration: timeLineArea.duration
                    lineWidth: visibleWidth
                    motionFps: ctrlTimeLine.motionFps
                    backgroundColor: "#FFFFFF"
                    foregroundColor: "#000000"
                    style: 1
                    nbCurves: 2
                    minValue: 0.0
                    maxValue: 20
                    sparseX: true
                    yTicks: 5
                    curve: visible ? ctrlTimeLine.rmsCurve : []
                }

                // A track whose transitions take no effect is dimmed and takes no mouse.
                Rectangle {
                    objectName: "notConsideredCover"
                    x: flick.contentX
                    width: visibleWidth
                    height: parent.height
                    visible: !trackRow.isConsidered
                    color: Qt.rgba(0, 0, 0, 0.5)
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.AllButtons
                    }
                }
            }
        }

        // ---- header cell ----------------------------------------------------------------

        // The time axis stays at the top while the tracks scroll under it.
        Item {
            id: timeHeader
            objectName: "timeHeader"
            y: flick.contentY
            width: flick.contentWidth
            height: headerRowHeight

            Rectangle {
                id: headerCell
                x: flick.contentX
                width: visibleWidth
                height: headerRowHeight
                color: "white"
                border.color: "black"
                border.width: 1
                MouseArea {
                    objectName: "headerArea"
                    anchors.fill: parent
                    onClicked: ctrlTimeLine.position = timeAt(mapToItem(flick.contentItem, mouse.x, 0).x)
                }
            }
            Repeater {
                id: headerMarkers
                model: nbMarkers + 4
                delegate: Rectangle {
                    readonly property real firstX: Math.floor(flick.contentX / (2 * markerWidth)) * 2 * markerWidth - 2 * markerWidth
                    readonly property int number: Math.round(firstX / markerWidth) + index
                    x: firstX + index * markerWidth
                    width: markerWidth
                    height: headerRowHeight
                    color: number % 2 === 0 ? "transparent" : Qt.rgba(0, 0, 0, 0.1)
                    Rectangle {
                        width: 1
                        height: headerRowHeight / 2
                        color: "black"
                    }
                    Text {
                        x: 5
                        y: 5
                        width: Math.max(0, markerWidth - 5)
                        elide: Text.ElideRight
                        color: "black"
                        font.pointSize: 8
                        text: {
                            var t = Math.round(parent.x * timePerPixel)
                            if (t < 0)
                                return ""
                            return ctrlTimeLine.fpsMode ? Lib.formatTimeFps(t, ctrlTimeLine.getFps())
                                                        : Lib.formatTime2(t, markerInterval)
                        }
                    }
                }
            }

            // Frames held in the preview's cache.
            Repeater {
                model: timeLineData.lm_cachedFrames
                delegate: Rectangle {
                    property real fps: ctrlTimeLine.getFps()
                    x: model.frame * 1000 / fps / timePerPixel
                    y: 1
                    width: model.nbframes * 1000 / fps / timePerPixel
                    height: 4
                    color: "#6ecc00"
                }
            }

            Z_ResizableRectangle {
                id: renderBar
                objectName: "renderBar"
                visible: !noPano
                coordinatesRef: flick.contentItem
                x: ctrlTimeLine.renderBegin / duration * flick.contentWidth
                y: headerRowHeight - 20
                width: (ctrlTimeLine.renderEnd - ctrlTimeLine.renderBegin) / duration * flick.contentWidth
                height: 10
                rectangleColor: "#ae181c"
                markColor: "#c55154"
                highlightColor: "#fd3e43"
                Text {
                    id: renderLabel
                    anchors.centerIn: parent
                    text: qsTr("Rendering interval")
                    font.pointSize: 8
                    color: Qt.darker(Qt.darker("#ae181c"))
                    visible: (renderBar.containsMouse || renderBar.dragging) && renderBar.width >= implicitWidth
                }
                function editBegin(x) {
                    var t = Lib.clamp(Math.round(x / flick.contentWidth * duration), 0, ctrlTimeLine.renderEnd)
                    ctrlTimeLine.renderBegin = timeLineArea.getTime(t, ctrlTimeLine.renderBegin)
                    landmarkBegin.show(ctrlTimeLine.renderBegin)
                }
                function editEnd(x) {
                    var t = Lib.clamp(Math.round(x / flick.contentWidth * duration), ctrlTimeLine.renderBegin, duration)
                    ctrlTimeLine.renderEnd = timeLineArea.getTime(t, ctrlTimeLine.renderEnd)
                    landmarkEnd.show(ctrlTimeLine.renderEnd)
                }
                function move(x) {
                    var begin = ctrlTimeLine.renderBegin
                    var length = ctrlTimeLine.renderEnd - begin
                    var t = Lib.clamp(Math.round(x / flick.contentWidth * duration), 0, duration - length)
                    if (t === begin)
                        return
                    // The end goes first when moving right, so that the begin never meets it.
                    if (t > begin) {
                        ctrlTimeLine.renderEnd = t + length
                        ctrlTimeLine.renderBegin = t
                    } else {
                        ctrlTimeLine.renderBegin = t
                        ctrlTimeLine.renderEnd = t + length
                    }
                    landmarkBegin.show(t)
                    landmarkEnd.show(t + length)
                }
                function onClick(point, mouse) { ctrlTimeLine.position = timeAt(point.x) }
                function onReleased() { ctrlTimeLine.dirtSnap() }
            }

            Z_ResizableRectangle {
                id: selectionBar
                objectName: "selectionBar"
                visible: !ctrlTimeLine.noVideo
                coordinatesRef: flick.contentItem
                blockableBegin: true
                x: selectionBegin / duration * flick.contentWidth
                y: headerRowHeight - 10
                width: (selectionEnd - selectionBegin) / duration * flick.contentWidth
                height: 10
                rectangleColor: Qt.lighter(Qt.rgba(0, 0, 1, 1), 1.3)
                markColor: Qt.lighter(rectangleColor, 1.4)
                highlightColor: Qt.lighter(rectangleColor, 1.25)
                Text {
                    anchors.centerIn: parent
                    text: qsTr("Current selection")
                    font.pointSize: 8
                    color: "white"
                    visible: (selectionBar.containsMouse || selectionBar.dragging) && selectionBar.width >= implicitWidth
                }
                function editBegin(x) {
                    timeLineArea.selectionBeginEdit(x / flick.contentWidth * duration, true)
                }
                function editEnd(x) {
                    timeLineArea.selectionEndEdit(x / flick.contentWidth * duration, true)
                }
                // dx: pixels since the press (the bar follows, so since the last move).
                function move(dx) {
                    var begin = ctrlTimeLine.selectionBegin
                    var end = ctrlTimeLine.selectionEnd
                    var delta = Math.round(dx / flick.contentWidth * duration)
                    // The length is kept: the end stops at the duration and, once the begin is
                    // held at 0, the end follows it there.
                    delta = Math.min(delta, duration - end)
                    if (delta === 0)
                        return
                    if (begin + delta < 0) {
                        timeLineArea.selectionBeginEdit(begin + delta, false)
                        timeLineArea.selectionEndEdit(end - begin, false)
                        updateDelta(dx)
                    } else if (delta > 0) {
                        timeLineArea.selectionEndEdit(end + delta, false)
                        timeLineArea.selectionBeginEdit(begin + delta, false)
                    } else {
                        timeLineArea.selectionBeginEdit(begin + delta, false)
                        timeLineArea.selectionEndEdit(end + delta, false)
                    }
                }
                function onClick(point, mouse) { ctrlTimeLine.position = timeAt(point.x) }
                function onReleased() { ctrlTimeLine.dirtSnap() }
            }
        }

        // ---- landmarks and cursor -------------------------------------------------------

        Rectangle {
            id: landmarkBegin
            objectName: "landmarkBegin"
            y: flick.contentY
            width: 1
            height: flick.height
            color: "black"
            opacity: 0
            function show(t) {
                x = t / timePerPixel
                landmarkBeginAnimation.restart()
            }
            SequentialAnimation {
                id: landmarkBeginAnimation
                PropertyAction { target: landmarkBegin; property: "opacity"; value: 1 }
                PauseAnimation { duration: 400 }
                NumberAnimation { target: landmarkBegin; property: "opacity"; to: 0; duration: 400 }
            }
        }
        Rectangle {
            id: landmarkEnd
            objectName: "landmarkEnd"
            y: flick.contentY
            width: 1
            height: flick.height
            color: "black"
            opacity: 0
            function show(t) {
                x = t / timePerPixel
                landmarkEndAnimation.restart()
            }
            SequentialAnimation {
                id: landmarkEndAnimation
                PropertyAction { target: landmarkEnd; property: "opacity"; value: 1 }
                PauseAnimation { duration: 400 }
                NumberAnimation { target: landmarkEnd; property: "opacity"; to: 0; duration: 400 }
            }
        }

        Rectangle {
            id: cursor
            objectName: "cursor"
            x: position / timePerPixel - width / 2
            y: flick.contentY
            width: 4
            height: flick.height
            color: "blue"
            opacity: cursorArea.containsMouse || cursorArea.pressed ? 1 : 0.5
            MouseArea {
                id: cursorArea
                property real pressOffset: 0
                anchors.fill: parent
                anchors.leftMargin: -2
                anchors.rightMargin: -2
                hoverEnabled: true
                onEntered: ctrlTimeLine.setOverrideCursor()
                onExited: ctrlTimeLine.restoreOverrideCursor()
                onPressed: pressOffset = mapToItem(flick.contentItem, mouse.x, 0).x - (cursor.x + cursor.width / 2)
                onPositionChanged: {
                    if (!pressed)
                        return
                    var centre = mapToItem(flick.contentItem, mouse.x, 0).x - pressOffset
                                        ctrlTimeLine.position = timeLineArea.getTime(timeAt(centre), ctrlTimeLine.position)
                }
                onReleased: ctrlTimeLine.dirtSnap()
                onDoubleClicked: {
                    if (ctrlTimeLine.toolMode === CtrlTimeLine.TOOL_CUTTER) {
                        var y = mapToItem(timeLineArea, 0, mouse.y).y
                        timeLineData.cut(timeLineArea.getParameterIndex(y - headerHeight + flick.contentY))
                    } else {
                        ctrlTimeLine.editPano()
                    }
                }
            }
        }

        // Ctrl held: the content is dragged with the mouse.
        MouseArea {
            objectName: "dragArea"
            x: flick.contentX
            y: flick.contentY
            width: visibleWidth
            height: flick.height
            visible: dragTimeline
            property real pressX: 0
            property real pressContentX: 0
            onPressed: {
                pressX = mapToItem(flick, mouse.x, 0).x
                pressContentX = flick.contentX
            }
            onPositionChanged: timeLineArea.moveContent(pressContentX - (mapToItem(flick, mouse.x, 0).x - pressX))
        }
    }

    // ---- nothing stitched yet ------------------------------------------------------------

    Rectangle {
        id: emptyView
        objectName: "emptyView"
        visible: noPano
        y: headerRowHeight
        width: parent.width
        height: parent.height - headerRowHeight
        color: Qt.rgba(0.2, 0.2, 0.2, 1)
        border.color: "black"
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: qsTr("Use Stitch button or open a project")
            font.bold: true
            font.pointSize: 18
            color: "white"
        }
        Rectangle {
            x: lineHeaderWidth + position / timePerPixel - width / 2
            width: 4
            height: 10
            color: "blue"
        }
        Row {
            id: syncHint
            objectName: "syncHint"
            x: lineHeaderWidth + position / timePerPixel + 19
            y: 26
            spacing: 4
            Image {
                width: 24
                height: 24
                source: "image://hdpi/UI:bended_arrow.png"
            }
            Text {
                text: qsTr("Move the current position to the best time for synchronization")
                font.bold: true
                font.pointSize: 12
                color: "white"
            }
            NumberAnimation { id: hintFade; target: syncHint; property: "opacity"; to: 0; duration: 1000 }
        }
    }
}

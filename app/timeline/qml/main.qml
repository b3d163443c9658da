import QtQuick 2.12
import com.zevra 1.0

// The timeline panel: the timeline, the tool bar at the right and the seek bar at the bottom.
Rectangle {
    id: root
    objectName: "root"
    color: Qt.rgba(0.353, 0.353, 0.353, 1)
    focus: true

    // True while the camera track has no transition: nothing has been stitched.
    property bool noPano: true

    // The height that shows the time axis, every shown track and the seek bar; the window
    // hosting the view gives it this height.
    implicitHeight: timeLineArea.contentHeight + seekArea.height
    // The least height that still shows the time axis, one open track and the seek bar.
    readonly property int minimumHeight: timeLineArea.headerRowHeight + timeLineArea.lineHeight + seekArea.height

    function updateNoPano() {
        noPano = ctrlTimeLine.getTransitions().length === 0
    }

    Component.onCompleted: updateNoPano()

    Connections {
        target: ctrlTimeLine
        function onReloadTimeLine() { root.updateNoPano() }
    }

    Keys.onPressed: {
        if (event.key === Qt.Key_Control)
            timeLineArea.dragTimeline = true
    }
    Keys.onReleased: {
        if (event.key === Qt.Key_Control)
            timeLineArea.dragTimeline = false
    }

    TimeLineArea {
        id: timeLineArea
        width: root.width - toolBar.width
        height: root.height - seekArea.height
        noPano: root.noPano
    }

    ToolBar {
        id: toolBar
        anchors.right: parent.right
        width: 35
        height: parent.height
    }

    SeekArea {
        id: seekArea
        timeLine: timeLineArea
        y: root.height - height
        width: timeLineArea.width
        height: 20
        visible: !root.noPano
    }

    // The wheel anywhere over the view: with Alt alone it zooms, otherwise it pans; over the
    // track names it scrolls the tracks when they do not all fit.
    MouseArea {
        objectName: "wheelArea"
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: {
            var pixel = wheel.pixelDelta
            var angle = wheel.angleDelta
            var hasPixels = pixel.x !== 0 || pixel.y !== 0
            var amount = 0
            var onArea = mapToItem(timeLineArea, wheel.x, wheel.y)
            if (wheel.modifiers !== Qt.AltModifier && timeLineArea.tracksScrollable
                    && timeLineArea.overTrackNames(onArea.x, onArea.y)) {
                if (hasPixels && Math.abs(pixel.y) > Math.abs(pixel.x))
                    timeLineArea.scrollTracks(-pixel.y)
                else if (angle.y !== 0 && Math.abs(angle.y) > Math.abs(angle.x))
                    timeLineArea.scrollTracks(-angle.y / 120 * timeLineArea.trackWheelStep)
            } else if (wheel.modifiers === Qt.AltModifier) {
                if (hasPixels && Math.abs(pixel.y) > Math.abs(pixel.x))
                    amount = pixel.y
                else if (angle.x !== 0 && Math.abs(angle.x) > Math.abs(angle.y))
                    amount = angle.x
                if (amount !== 0) {
                    var p = mapToItem(timeLineArea.timeLineObject, wheel.x, wheel.y)
                    timeLineArea.zoom(amount, p.x)
                }
            } else {
                if (hasPixels && Math.abs(pixel.y) > Math.abs(pixel.x))
                    amount = pixel.y
                else if (angle.y !== 0 && Math.abs(angle.y) > Math.abs(angle.x))
                    amount = angle.y
                if (amount > 0)
                    timeLineArea.move(timeLineArea.zoomFactor / 1000)
                else if (amount < 0)
                    timeLineArea.move(-timeLineArea.zoomFactor / 1000)
            }
        }
    }
}

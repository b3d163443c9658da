import QtQuick 2.12

// A range with a begin mark, an end mark and a body. Its users replace editBegin, editEnd and
// move (positions in coordinatesRef's pixels) and the mouse notifications.
Rectangle {
    id: rr

    property bool containsMouse: bodyArea.containsMouse || beginArea.containsMouse || endArea.containsMouse
    property Item coordinatesRef: parent
    property bool invertedMode: true
    property bool dragToMove: true
    property color rectangleColor: "white"
    property color markColor: "grey"
    property color highlightColor: "black"
    property string imageMarkBegin: ""
    property string imageMarkEnd: ""
    property bool blockableBegin: false
    property bool movable: true
    readonly property int markWidth: 10
    readonly property bool dragging: bodyArea.moved || beginArea.moved || endArea.moved

    // Press offset of the running drag (see updateDelta) and whether a mark drag edits the
    // other end since it passed it.
    property real pressOffset: 0
    property bool swapped: false

    color: dragToMove && (bodyArea.containsMouse || bodyArea.pressed) ? highlightColor : rectangleColor
    Behavior on color { ColorAnimation { duration: 200 } }

    function leftEdge() { return rr.mapToItem(coordinatesRef, 0, 0).x }
    function rightEdge() { return rr.mapToItem(coordinatesRef, rr.width, 0).x }

    function editBegin(x) {
        var right = rr.x + rr.width
        var nx = Math.max(0, Math.min(x, right))
        rr.x = nx
        rr.width = right - nx
    }
    function editEnd(x) {
        var nx = Math.max(rr.x, Math.min(x, rr.parent.width))
        rr.width = nx - rr.x
    }
    function move(x) {
        rr.x = Math.max(0, Math.min(x, rr.parent.width - rr.width))
    }
    function onClick(point, mouse) {}
    function onDoubleClick(x) {}
    function onEntered() {}
    function onExited() {}
    function onReleased() {}
    function updateDelta(d) { pressOffset += d }

    function mapped(area, mouse) {
        return area.mapToItem(coordinatesRef, mouse.x, mouse.y)
    }

    MouseArea {
        id: bodyArea
        objectName: "body"
        property bool moved: false
        property real pressX: 0
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onEntered: rr.onEntered()
        onExited: rr.onExited()
        onPressed: {
            moved = false
            pressX = mouse.x
            rr.pressOffset = rr.blockableBegin ? mouse.x : rr.mapped(bodyArea, mouse).x - rr.leftEdge()
        }
        onPositionChanged: {
            if (!pressed || !rr.dragToMove || !(pressedButtons & Qt.LeftButton))
                return
            if (!moved && mouse.x === pressX)
                return
            moved = true
            if (rr.blockableBegin)
                rr.move(mouse.x - rr.pressOffset)
            else
                rr.move(rr.mapped(bodyArea, mouse).x - rr.pressOffset)
        }
        onReleased: {
            var clicked = !moved
            moved = false
            if (clicked)
                rr.onClick(rr.mapped(bodyArea, mouse), mouse)
            rr.onReleased()
        }
    }

    Rectangle {
        id: beginMark
        visible: rr.movable
        width: rr.markWidth
        height: parent.height
        color: beginArea.containsMouse || beginArea.pressed ? rr.highlightColor : rr.markColor
        Behavior on color { ColorAnimation { duration: 200 } }
        Image {
            anchors.centerIn: parent
            source: rr.imageMarkBegin
        }
        MouseArea {
            id: beginArea
            objectName: "beginMark"
            property bool moved: false
            property real pressX: 0
            anchors.fill: parent
            hoverEnabled: true
            enabled: rr.movable
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onEntered: rr.onEntered()
            onExited: rr.onExited()
            onPressed: {
                moved = false
                pressX = mouse.x
                rr.pressOffset = mouse.x
                rr.swapped = false
            }
            onPositionChanged: {
                if (!pressed || !(pressedButtons & Qt.LeftButton))
                    return
                if (!moved && mouse.x === pressX)
                    return
                moved = true
                var x = rr.mapped(beginArea, mouse).x - rr.pressOffset
                if (rr.swapped) {
                    rr.editEnd(x)
                } else if (rr.invertedMode && x > rr.rightEdge()) {
                    rr.swapped = true
                    rr.editBegin(x)
                    rr.editEnd(x)
                } else {
                    rr.editBegin(x)
                }
            }
            onReleased: {
                var clicked = !moved
                moved = false
                rr.swapped = false
                if (clicked)
                    rr.onClick(rr.mapped(beginArea, mouse), mouse)
                rr.onReleased()
            }
            onDoubleClicked: rr.onDoubleClick(rr.mapped(beginArea, mouse).x)
        }
    }

    Rectangle {
        id: endMark
        visible: rr.movable
        x: parent.width - width
        width: rr.markWidth
        height: parent.height
        color: endArea.containsMouse || endArea.pressed ? rr.highlightColor : rr.markColor
        Behavior on color { ColorAnimation { duration: 200 } }
        Image {
            anchors.centerIn: parent
            source: rr.imageMarkEnd
        }
        MouseArea {
            id: endArea
            objectName: "endMark"
            property bool moved: false
            property real pressX: 0
            anchors.fill: parent
            hoverEnabled: true
            enabled: rr.movable
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onEntered: rr.onEntered()
            onExited: rr.onExited()
            onPressed: {
                moved = false
                pressX = mouse.x
                rr.pressOffset = mouse.x
                rr.swapped = false
            }
            onPositionChanged: {
                if (!pressed || !(pressedButtons & Qt.LeftButton))
                    return
                if (!moved && mouse.x === pressX)
                    return
                moved = true
                var x = rr.mapped(endArea, mouse).x - rr.pressOffset + rr.markWidth
                if (rr.swapped) {
                    rr.editBegin(x)
                } else if (rr.invertedMode && x < rr.leftEdge()) {
                    rr.swapped = true
                    rr.editEnd(x)
                    rr.editBegin(x)
                } else {
                    rr.editEnd(x)
                }
            }
            onReleased: {
                var clicked = !moved
                moved = false
                rr.swapped = false
                if (clicked)
                    rr.onClick(rr.mapped(endArea, mouse), mouse)
                rr.onReleased()
            }
            onDoubleClicked: rr.onDoubleClick(rr.mapped(endArea, mouse).x)
        }
    }
}

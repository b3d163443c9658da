import QtQuick 2.0
import QtQuick.Controls 1.1
import QtQuick.Controls.Styles 1.1
import QtQuick.Layouts 1.1
import QtQuick.Dialogs 1.1
import ZicItems 1.0
import ZevraControls 1.0

Rectangle {
    id: root
    objectName: "root"
    anchors.fill: parent
    clip: true
    focus: true
    color: Qt.rgba(60 / 255, 60 / 255, 60 / 255, 1)
    property bool edited: true

    Keys.onPressed: {
        if (event.key === Qt.Key_A && editor.needToSave) {
            applyButton.highlighted = true
            editor.apply()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && editor.needToSave) {
            editor.cancel()
            event.accepted = true
        }
    }

    Timer {
        id: fullscreenTimer
        objectName: "fullscreenTimer"
        interval: 100
        repeat: false
        onTriggered: editor.toggleFullscreen()
    }

    MouseArea {
        id: mouseArea
        objectName: "mouseArea"
        anchors.fill: parent
        enabled: root.edited
        property point start: Qt.point(0, 0)

        function moveTo(mouse, validate) {
            var px = mouse.x, py = mouse.y
            if (mouse.modifiers & Qt.ShiftModifier) {
                if (Math.abs(start.x - px) >= Math.abs(start.y - py))
                    py = start.y
                else
                    px = start.x
            }
            editor.computeRotation(Qt.point(start.x / width, start.y / height),
                                   Qt.point(px / width, py / height), validate)
        }

        onPressed: start = Qt.point(mouse.x, mouse.y)
        onPositionChanged: moveTo(mouse, false)
        onClicked: moveTo(mouse, true)
        onReleased: {
            if (mouse.x < 0 || mouse.y < 0 || mouse.x >= width || mouse.y >= height)
                moveTo(mouse, true)
        }
        onWheel: {
            if (!editor.directorsCutMode)
                return
            var delta = 0
            if (wheel.pixelDelta.y !== 0) {
                delta = Math.abs(wheel.pixelDelta.y) > Math.abs(wheel.pixelDelta.x) ? wheel.pixelDelta.y : 0
            } else if (wheel.angleDelta.y !== 0) {
                if (Math.abs(wheel.angleDelta.y) > Math.abs(wheel.angleDelta.x))
                    delta = wheel.angleDelta.y
            }
            if (delta !== 0)
                editor.zoom(Qt.point(wheel.x / width, wheel.y / height), delta)
        }
        onDoubleClicked: fullscreenTimer.restart()
    }

    ZicFramebuffer {
        id: editor
        objectName: "editor"
        anchors.fill: parent
        onNeedToSaveChanged: applyButton.highlighted = false
    }

    // Kept through the boxes' own index changes, so the editor stays the source of truth.
    Binding { target: projectionBox; property: "currentIndex"; value: editor.toProjection }
    Binding { target: ratioBox; property: "currentIndex"; value: editor.renderRatio }

    Rectangle {
        objectName: "panelBackground"
        anchors.centerIn: controls
        width: controls.width + 2 * 4
        height: controls.height + 2 * 4
        color: Qt.rgba(0.8, 0.8, 0.8, 1)
        opacity: 0.7
        border.color: "black"
    }

    GridLayout {
        id: controls
        objectName: "controls"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 4
        rows: 2
        columns: 2
        flow: GridLayout.TopToBottom

        ComboBox {
            id: projectionBox
            objectName: "projectionBox"
            enabled: editor.directorsCutMode
            model: [qsTr("Spherical"), qsTr("Cylindrical"), qsTr("Planar"), qsTr("Mercator"),
                    qsTr("Pannini"), qsTr("Hammer"), qsTr("Mirror ball"), qsTr("Orthographic"),
                    qsTr("Little planet"), qsTr("Fisheye")]
            onActivated: {
                editor.toProjection = index
                currentIndex = editor.toProjection
            }
        }
        ComboBox {
            id: ratioBox
            objectName: "ratioBox"
            enabled: editor.directorsCutMode
            model: [qsTr("Custom ratio"), "2:1", "16:9", "4:3", "1:1"]
            // A choice the editor does not take ("Custom ratio") leaves the box at the ratio
            // the picture is shown at.
            onActivated: {
                editor.renderRatio = index
                currentIndex = editor.renderRatio
            }
        }
        Button {
            id: applyButton
            objectName: "applyButton"
            text: qsTr("Apply")
            visible: editor.needToSave
            onClicked: editor.apply()
        }
        Button {
            id: cancelButton
            objectName: "cancelButton"
            text: qsTr("Cancel")
            visible: editor.needToSave
            onClicked: editor.cancel()
        }
    }
}

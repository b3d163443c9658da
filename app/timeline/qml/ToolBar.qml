import QtQuick 2.12
import QtQuick.Controls 2.12
import com.zevra 1.0

// The tools of the timeline: selection and cutter, with application-wide shortcuts.
Rectangle {
    id: toolBar
    objectName: "toolBar"
    color: "grey"
    border.color: "black"
    border.width: 1

    Column {
        x: (parent.width - 32) / 2
        y: 2
        spacing: 2
        Repeater {
            model: [
                { "name": QT_TR_NOOP("Selection Tool"), "image": "image://hdpi/UI:edit_icon.png", "key": "v",
                  "tool": CtrlTimeLine.TOOL_DEFAULT },
                { "name": QT_TR_NOOP("Cutter Tool"), "image": "image://hdpi/UI:cutter_icon.png", "key": "c",
                  "tool": CtrlTimeLine.TOOL_CUTTER }
            ]
            delegate: Rectangle {
                objectName: modelData.key === "v" ? "selectionTool" : "cutterTool"
                width: 32
                height: 32
                color: ctrlTimeLine.toolMode === modelData.tool ? Qt.rgba(0, 0, 0, 0.3) : "transparent"
                Image {
                    anchors.fill: parent
                    source: modelData.image
                }
                MouseArea {
                    id: toolArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: ctrlTimeLine.toolMode = modelData.tool
                }
                ToolTip.visible: toolArea.containsMouse
                ToolTip.text: qsTr(modelData.name) + "<br> <b> (" + modelData.key + ") </b>"
                Shortcut {
                    sequence: modelData.key
                    context: Qt.ApplicationShortcut
                    onActivated: ctrlTimeLine.toolMode = modelData.tool
                }
            }
        }
    }
}

import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1

// Dark push button; "highlighted" keeps the hover colours on.
Stock.Button {
    id: control
    property bool highlighted: false

    style: ButtonStyle {
        label: Text {
            objectName: "label"
            text: control.text
            color: control.enabled ? "white" : Qt.rgba(0.72, 0.72, 0.72, 1)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            objectName: "background"
            readonly property bool lit: control.hovered || control.highlighted
            implicitWidth: 1
            border.color: "black"
            gradient: Gradient {
                GradientStop { position: 0; color: lit ? Qt.rgba(0.59, 0.59, 0.59, 1) : Qt.rgba(0.35, 0.35, 0.35, 1) }
                GradientStop { position: 1; color: lit ? Qt.rgba(0.47, 0.47, 0.47, 1) : Qt.rgba(0.23, 0.23, 0.23, 1) }
            }
        }
    }
}

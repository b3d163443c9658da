import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1

// Light push button.
Stock.Button {
    id: control

    style: ButtonStyle {
        label: Text {
            text: control.text
            renderType: Text.NativeRendering
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pointSize: 10
            color: "black"
        }
        background: Rectangle {
            objectName: "background"
            implicitHeight: 20
            implicitWidth: 1
            border.color: "white"
            gradient: Gradient {
                GradientStop { position: 0; color: control.hovered ? Qt.rgba(0.59, 0.59, 0.59, 1) : Qt.rgba(0.35, 0.35, 0.35, 1) }
                GradientStop { position: 1; color: control.hovered ? Qt.rgba(0.47, 0.47, 0.47, 1) : Qt.rgba(0.23, 0.23, 0.23, 1) }
            }
        }
    }
}

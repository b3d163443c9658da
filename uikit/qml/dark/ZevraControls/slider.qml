import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1

// Dark slider: a light groove and a small rounded handle.
Stock.Slider {
    id: control

    style: SliderStyle {
        groove: Rectangle {
            implicitWidth: 100
            implicitHeight: 6
            border.color: Qt.rgba(0.23, 0.23, 0.23, 1)
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.70, 0.70, 0.70, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.55, 0.55, 0.55, 1) }
            }
        }
        handle: Rectangle {
            objectName: "handle"
            width: 10
            height: 8
            radius: 2
            border.color: Qt.rgba(0.23, 0.23, 0.23, 1)
            gradient: Gradient {
                GradientStop { position: 0; color: control.hovered ? Qt.rgba(0.94, 0.94, 0.94, 1) : Qt.rgba(0.70, 0.70, 0.70, 1) }
                GradientStop { position: 1; color: control.hovered ? Qt.rgba(0.70, 0.70, 0.70, 1) : Qt.rgba(0.55, 0.55, 0.55, 1) }
            }
        }
    }
}

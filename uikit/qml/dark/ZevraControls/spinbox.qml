import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1

// Dark spin box with picture arrows in its right padding.
Stock.SpinBox {
    id: control
    horizontalAlignment: Qt.AlignLeft

    style: SpinBoxStyle {
        textColor: control.enabled ? "black" : Qt.rgba(0.5, 0.5, 0.5, 1)
        selectionColor: Qt.rgba(0.47, 0.47, 0.47, 1)
        selectedTextColor: Qt.rgba(0.1, 0.1, 0.1, 1)
        horizontalAlignment: Qt.AlignLeft
        padding.right: 15

        background: Rectangle {
            implicitHeight: Math.max(21, Math.round(styleData.contentHeight * 1.2))
            implicitWidth: styleData.contentWidth * 1.2 + padding.left + padding.right
            baselineOffset: control.__baselineOffset
            border.color: "black"
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.70, 0.70, 0.70, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.55, 0.55, 0.55, 1) }
            }
        }
        incrementControl: Item {
            implicitWidth: padding.right
            Image {
                source: "qrc:/UI/spinbox_up.png"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 1
            }
        }
        decrementControl: Item {
            implicitWidth: padding.right
            Image {
                source: "qrc:/UI/spinbox_down.png"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -1
            }
        }
    }
}

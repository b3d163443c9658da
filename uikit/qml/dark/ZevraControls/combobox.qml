import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1
import QtQuick.Controls.Private 1.0

// Dark combo box; the arrow shows only when the control has a pop-up menu.
Stock.ComboBox {
    id: control

    style: ComboBoxStyle {
        textColor: "black"
        selectionColor: Qt.rgba(0.47, 0.47, 0.47, 1)
        selectedTextColor: "white"

        background: Item {
            implicitWidth: Math.round(TextSingleton.implicitHeight * 10)
            implicitHeight: Math.max(21, Math.round(TextSingleton.implicitHeight * 1.2))
            Rectangle {
                anchors.fill: parent
                border.color: "black"
                border.width: 1
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.35, 0.35, 0.35, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.23, 0.23, 0.23, 1) }
                }
            }
            Image {
                objectName: "dropdownArrow"
                source: "qrc:/UI/dropdown_arrow.png"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: 2
                visible: control.menu !== null
            }
        }

        label: Item {
            implicitWidth: textItem.implicitWidth + 20
            baselineOffset: textItem.y + textItem.baselineOffset
            Text {
                id: textItem
                objectName: "label"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 4
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: control.currentText
                color: control.enabled ? "white" : Qt.rgba(0.72, 0.72, 0.72, 1)
                elide: Text.ElideRight
            }
        }
    }
}

import QtQuick 2.2
import QtQuick.Controls 1.1 as Stock
import QtQuick.Controls.Styles 1.1

// Dark check box with one picture per state (and per state when disabled).
Stock.CheckBox {
    id: control

    style: CheckBoxStyle {
        label: Text {
            objectName: "label"
            text: control.text
            color: control.enabled ? "white" : Qt.rgba(0.5, 0.5, 0.5, 1)
        }
        indicator: Item {
            implicitWidth: picture.implicitWidth
            implicitHeight: picture.implicitHeight
            Image {
                id: picture
                objectName: "indicatorPicture"
                anchors.centerIn: parent
                readonly property string stateName: control.checkedState === Qt.Checked ? "checked"
                    : (control.checkedState === Qt.PartiallyChecked ? "indeterminate" : "unchecked")
                source: "qrc:/UI/checkbox_" + stateName + (control.enabled ? "" : "_disabled") + ".png"
            }
        }
    }
}

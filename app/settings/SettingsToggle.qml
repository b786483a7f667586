import QtQuick
import Tidewick.Design
import Tidewick.App

// A switch in the window's tint. Clicking it, Space or Return emit `toggled` with the new
// state; `checked` follows whatever the caller binds it to.
FocusControl {
    id: toggle

    property color tint
    property bool checked
    property string label
    property string tooltip
    signal toggled(bool on)

    implicitWidth: 32
    implicitHeight: 18
    radius: height / 2
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    onTriggered: toggled(!checked)

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: toggle.checked ? toggle.tint
                              : (toggle.environment.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12))
    }
    Rectangle {
        width: toggle.height - 4
        height: width
        radius: width / 2
        y: 2
        x: toggle.checked ? toggle.width - width - 2 : 2
        color: "white"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.08)
        Behavior on x {
            enabled: !toggle.environment.reduceMotion
            NumberAnimation { duration: 120 }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: toggle.triggered()
    }
    PlainToolTip {
        visible: area.containsMouse && text !== ""
        text: toggle.tooltip
    }
}

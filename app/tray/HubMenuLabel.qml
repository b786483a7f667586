import QtQuick
import Tidewick.Design
import Tidewick.App

// The label of the popover's "Send" and "Receive" menus: symbol, title and a chevron on a
// soft fill that rises under the pointer; faded while disabled.
DesignControl {
    id: label

    property string title
    property string symbol
    property bool hovering: area.containsMouse
    signal clicked()

    readonly property real fillOpacity: hovering && enabled ? 0.1 : 0.06

    implicitHeight: Math.max(30, content.implicitHeight)
    implicitWidth: content.implicitWidth + 20
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: enabled
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: title
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()

    Rectangle {
        objectName: "hubLabelFill"
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(label.env.text.r, label.env.text.g, label.env.text.b, label.fillOpacity)
    }
    FocusRing {
        radius: 11
    }
    Row {
        id: content
        x: 10
        width: parent.width - 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: label.symbol
            size: 13
            color: DiruzizPalette.brandDeep
        }
        QuillionText {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            height: label.height
            verticalAlignment: Text.AlignVCenter
            text: label.title
            textStyle: "body"
            font.weight: Font.Medium
            color: label.env.text
        }
        Item {
            width: Math.max(4, content.width - 13 - titleText.implicitWidth - 9 - 3 * 6)
            height: 1
        }
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 9
            color: label.env.textSecondary
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: true
        onClicked: if (label.enabled) label.clicked()
    }
}

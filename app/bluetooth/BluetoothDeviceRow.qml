import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// One paired device: its kind's symbol in the accent tint, the name on one line and the kind
// below it. A click selects it, a double click sends to it.
Rectangle {
    id: row

    property QuillionEnvironment environment
    property var device
    property bool selected: false
    signal chosen()
    signal activated()

    height: content.implicitHeight + 4 + 8
    color: selected ? Qt.rgba(environment.tint.r, environment.tint.g, environment.tint.b, 0.18) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: device.name + ", " + device.subtitle
    Accessible.selected: selected
    Accessible.onPressAction: row.chosen()

    Row {
        id: content
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            QuillionSymbol {
                anchors.centerIn: parent
                name: row.device.symbol
                size: 16
                color: row.environment.tint
            }
        }
        Column {
            spacing: 1
            anchors.verticalCenter: parent.verticalCenter
            QuillionText {
                objectName: "deviceName"
                width: row.width - 8 - 24 - 10 - 8
                text: row.device.name
                textStyle: "body"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: row.environment.text
                ToolTip.visible: nameHover.hovered && truncated
                ToolTip.text: row.device.name
                HoverHandler { id: nameHover }
            }
            QuillionText {
                text: row.device.subtitle
                textStyle: "footnote"
                color: row.environment.textSecondary
            }
        }
    }
    TapHandler {
        onTapped: row.chosen()
        onDoubleTapped: row.activated()
    }
}

import QtQuick
import Tidewick.Design

// A centred empty state: an accent icon tile, a title, a message of at most 320 wide and the
// optional actions, filling the space it is given.
DesignControl {
    id: empty

    property string systemImage
    property string title
    property string message
    default property alias actions: actionsHolder.data

    implicitWidth: stack.implicitWidth + 2 * 28
    implicitHeight: stack.implicitHeight + 2 * 28

    Column {
        id: stack
        anchors.centerIn: parent
        spacing: 14

        Rectangle {
            objectName: "emptyTile"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            radius: 16
            color: QuillionLooks.tint(empty.env.accentDark, empty.dark, empty.highContrast)
            QuillionSymbol {
                anchors.centerIn: parent
                name: empty.systemImage
                size: 28
                font.weight: Font.Medium
                color: empty.env.accentDark
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: QuillionLooks.label("primary", empty.dark)
        }
        Text {
            objectName: "emptyMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 320)
            text: empty.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            color: QuillionLooks.label("secondary", empty.dark)
        }
        Item {
            id: actionsHolder
            visible: children.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
}

import QtQuick
import Tidewick.Design

// An upper-case section title with an optional trailing view pushed to the far edge.
DesignControl {
    id: header

    property string title
    default property alias trailing: trailingHolder.data

    implicitWidth: titleText.implicitWidth + 8 + trailingHolder.childrenRect.width
    implicitHeight: Math.max(titleText.implicitHeight, trailingHolder.childrenRect.height)

    Text {
        id: titleText
        objectName: "headerTitle"
        anchors.verticalCenter: parent.verticalCenter
        text: header.title.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 0.8
        color: QuillionLooks.label("secondary", header.dark)
    }
    Item {
        id: trailingHolder
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}

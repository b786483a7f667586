import QtQuick
import Tidewick.Design
import Tidewick.App

// The line that starts a section of a link sheet: a small title (given final, counts
// included) with monospaced digits, and an accessory at the trailing end, never closer than 8
// to the title.
Item {
    id: header

    property QuillionEnvironment environment
    property string title
    property alias accessory: accessorySlot.data
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment

    implicitHeight: Math.max(titleText.implicitHeight, accessorySlot.childrenRect.height) + 16

    QuillionText {
        id: titleText
        objectName: "sectionTitle"
        x: 24
        y: 12
        width: Math.min(implicitWidth, header.width - 48 - 8 - accessorySlot.childrenRect.width)
        elide: Text.ElideRight
        textStyle: "sectionLabel"
        tabular: true
        text: header.title
        color: header.env.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item {
        id: accessorySlot
        objectName: "sectionAccessory"
        anchors.right: parent.right
        anchors.rightMargin: 24
        y: 12
        width: childrenRect.width
        height: childrenRect.height
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The diruziz card: a rounded fill in the surface colour behind the content and a thin border
// inside its edge over it, brand-coloured and wider when `highlighted`. No shadow. The content
// keeps its own size and padding.
Item {
    id: frame

    property real cornerRadius: 12
    property bool highlighted: false
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.x + holder.childrenRect.width
    implicitHeight: holder.childrenRect.y + holder.childrenRect.height

    Rectangle {
        objectName: "cardFill"
        anchors.fill: parent
        radius: frame.cornerRadius
        color: DiruzizPalette.surfaceFill(frame.environment)
        antialiasing: true
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "cardBorder"
        anchors.fill: parent
        radius: frame.cornerRadius
        color: "transparent"
        antialiasing: true
        border.width: frame.highlighted ? 1.5 : 1
        border.color: frame.highlighted
                      ? DiruzizPalette.brandDeep
                      : Qt.rgba(frame.env.text.r, frame.env.text.g, frame.env.text.b,
                                frame.env.highContrast ? 0.32 : 0.08)
    }
}

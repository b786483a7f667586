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
    readonly property DiruzizFills fills: DiruzizFills {
        environment: frame.environment
    }
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    default property alias content: holder.data
    readonly property real borderWidth: highlighted ? 1.5 : 1
    readonly property color borderColor: highlighted
                                         ? DiruzizPalette.brandDeep
                                         : Qt.rgba(env.text.r, env.text.g, env.text.b,
                                                   env.highContrast ? 0.32 : 0.08)

    implicitWidth: holder.childrenRect.x + holder.childrenRect.width
    implicitHeight: holder.childrenRect.y + holder.childrenRect.height

    Rectangle {
        objectName: "cardFill"
        anchors.fill: parent
        radius: frame.cornerRadius
        color: frame.fills.surfaceFill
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
        border.width: frame.borderWidth
        border.color: frame.borderColor
    }
}

import QtQuick
import Tidewick.Design

// Hover for any view: "lift" grows it (to at most 1.02, never under reduce motion), "fill" lays
// the hover fill behind it in a rounded rectangle of `radius`, "liftAndFill" does both. It
// follows the pointer whatever `isEnabled` says and shows only while enabled.
DesignControl {
    id: hover

    property string effect: "lift"
    property real liftScale: 1.02
    property real radius: 0
    property bool isEnabled: true
    default property alias content: holder.data

    readonly property bool hovering: handler.hovered || previewHover
    readonly property var look: QuillionLooks.hover(effect, liftScale, radius, isEnabled, hovering,
                                                    dark, highContrast, reduceMotion)
    readonly property var curve: ZovuVivarStyle.motion("hover", reduceMotion)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    scale: look.scale
    Behavior on scale {
        NumberAnimation {
            duration: hover.curve.duration
            easing.type: hover.curve.easingType
            easing.overshoot: hover.curve.overshoot
        }
    }

    HoverHandler {
        id: handler
    }
    Rectangle {
        objectName: "hoverFill"
        visible: hover.look.hasFill
        anchors.fill: parent
        radius: hover.radius
        color: hover.look.fill
        opacity: hover.look.fillOpacity
        Behavior on opacity {
            NumberAnimation {
                duration: hover.curve.duration
                easing.type: hover.curve.easingType
                easing.overshoot: hover.curve.overshoot
            }
        }
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}

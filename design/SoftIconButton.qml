import QtQuick
import Tidewick.Design

// A ZovuVivar button for one symbol: a circle of `diameter` (a rounded square when
// `cornerRadius` is 0 or more) that shows its fill on hover and press, or always with
// `showsRestingFill`. `label` is its accessibility label and tooltip.
KeyDesignControl {
    id: button

    property string systemImage
    property string label
    property real diameter: ZovuVivarStyle.iconButton
    property real cornerRadius: -1
    property bool showsRestingFill: false
    signal clicked()

    readonly property bool hovering: (area.containsMouse || previewHover) && enabled
    readonly property bool pressed: area.pressed || previewPressed
    readonly property var look: QuillionLooks.icon(showsRestingFill, dark, highContrast, reduceMotion,
                                                   enabled, hovering, pressed)
    readonly property var pressCurve: QuillionLooks.pressMotion(pressed, reduceMotion)

    implicitWidth: diameter
    implicitHeight: diameter
    scale: look.scale
    opacity: look.opacity
    Behavior on scale {
        NumberAnimation {
            duration: button.pressCurve.duration
            easing.type: button.pressCurve.easingType
            easing.overshoot: button.pressCurve.overshoot
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()
    focusRadius: cornerRadius >= 0 ? cornerRadius : width / 2
    onKeyActivated: clicked()

    Rectangle {
        objectName: "iconFill"
        anchors.fill: parent
        radius: button.cornerRadius >= 0 ? button.cornerRadius : width / 2
        color: button.look.fill
        visible: button.look.hasFill
    }
    QuillionSymbol {
        anchors.centerIn: parent
        name: button.systemImage
        size: 13
        font.weight: Font.DemiBold
        color: button.look.foreground
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
        // The pointer hits the shape, filled or not: the circle, or the rounded square.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const r = button.cornerRadius >= 0 ? Math.min(button.cornerRadius, button.width / 2)
                                                   : button.width / 2
                if (point.x < 0 || point.y < 0 || point.x > button.width || point.y > button.height)
                    return false
                const cx = Math.min(Math.max(point.x, r), button.width - r)
                const cy = Math.min(Math.max(point.y, r), button.height - r)
                return (point.x - cx) * (point.x - cx) + (point.y - cy) * (point.y - cy) <= r * r
            }
        }
    }
}

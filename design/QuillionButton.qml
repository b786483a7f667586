import QtQuick
import Tidewick.Design

// A flat button: "prominent" (the accent's deep tone, white label) or "quiet" (a soft grey).
// Its look in every state comes from QuillionLooks.button.
KeyDesignControl {
    id: button

    property string kind: "prominent"
    property string text
    signal clicked()

    readonly property bool hovering: (area.containsMouse || previewHover) && enabled
    readonly property bool pressed: area.pressed || previewPressed
    readonly property var look: QuillionLooks.button(kind, env.accentDark, dark, highContrast,
                                                     reduceMotion, enabled, hovering, pressed)
    readonly property var spring: ZovuVivarStyle.quillionMotion("snappy", false)

    implicitWidth: label.implicitWidth + 2 * 14
    implicitHeight: label.implicitHeight + 2 * 7
    scale: look.scale
    opacity: look.opacity
    Behavior on scale {
        enabled: button.look.animates
        NumberAnimation {
            duration: button.spring.duration
            easing.type: button.spring.easingType
            easing.overshoot: button.spring.overshoot
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    focusRadius: 9
    onKeyActivated: clicked()

    SoftShadowOnly {
        anchors.fill: parent
        anchors.margins: -margin
        shadow: button.look.shadow
        cornerRadius: 9
        Accessible.ignored: true
    }
    Rectangle {
        objectName: "buttonFill"
        anchors.fill: parent
        radius: 9
        color: button.look.fill
    }
    Rectangle {
        anchors.fill: parent
        radius: 9
        color: "white"
        opacity: button.look.wash
    }
    Rectangle {
        anchors.fill: parent
        radius: 9
        color: "transparent"
        border.width: button.look.borderWidth
        border.color: button.look.borderColor
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: button.look.label
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }
}

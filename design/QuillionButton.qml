import QtQuick
import Tidewick.Design

// A flat button: "prominent" (the accent's deep tone, white label) or "quiet" (a soft grey),
// with an optional symbol before its label. Its look in every state comes from
// QuillionLooks.button.
KeyDesignControl {
    id: button

    property string kind: "prominent"
    property string text
    // A symbol catalogue name drawn before the label; none when empty.
    property string symbol: ""
    signal clicked()

    readonly property bool hovering: (area.containsMouse || previewHover) && enabled
    readonly property bool pressed: area.pressed || previewPressed
    readonly property var look: QuillionLooks.button(kind, env.accentDark, dark, highContrast,
                                                     reduceMotion, enabled, hovering, pressed)
    readonly property var spring: ZovuVivarStyle.quillionMotion("snappy", false)

    implicitWidth: content.implicitWidth + 2 * 14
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
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        QuillionSymbol {
            objectName: "buttonSymbol"
            visible: button.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 14
            color: button.look.label
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            // On a filled button the strokes are thin against the fill: drawn heavier there, so
            // that the label reads as its colours say.
            font.weight: button.kind === "prominent" ? Font.DemiBold : Font.Medium
            color: button.look.label
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }
}

import QtQuick
import Tidewick.Design

// A ZovuVivar text button in a capsule: `prominence` "primary", "accent" or "secondary", `size`
// "small", "regular" or "large", and an optional `keycap` hint after the label.
KeyDesignControl {
    id: button

    property string text
    property string prominence: "primary"
    property string size: "regular"
    property string keycap: ""
    signal clicked()

    readonly property bool hovering: (area.containsMouse || previewHover) && enabled
    readonly property bool pressed: area.pressed || previewPressed
    readonly property var look: QuillionLooks.capsule(prominence, size, env.tint, dark, highContrast,
                                                      reduceMotion, enabled, hovering, pressed)
    readonly property var pressCurve: QuillionLooks.pressMotion(pressed, reduceMotion)
    readonly property var hoverCurve: QuillionLooks.hoverFade()

    implicitWidth: row.implicitWidth + 2 * look.inset
    implicitHeight: look.height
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
    Accessible.name: text
    // The shortcut drawn after the label.
    Accessible.description: keycap
    Accessible.onPressAction: if (enabled) clicked()
    focusRadius: height / 2
    onKeyActivated: clicked()

    SoftShadowOnly {
        anchors.fill: parent
        anchors.margins: -margin
        shadow: button.look.shadow
        cornerRadius: height / 2
        Accessible.ignored: true
    }
    Rectangle {
        objectName: "capsuleFill"
        anchors.fill: parent
        radius: height / 2
        color: button.look.fill
        border.width: button.look.borderWidth
        border.color: button.look.borderColor
        Behavior on color {
            ColorAnimation {
                duration: button.hoverCurve.duration
                easing.type: button.hoverCurve.easingType
            }
        }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            objectName: "capsuleLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: button.look.fontSize
            font.weight: button.look.medium ? Font.Medium : Font.Normal
            color: button.look.foreground
        }
        SoftKeycap {
            visible: button.keycap !== ""
            anchors.verticalCenter: parent.verticalCenter
            symbol: button.keycap
            baseColor: button.look.foreground
            backgroundColor: Qt.tint(button.env.windowBackground, button.look.fill)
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

import QtQuick
import Tidewick.Design

// The keyboard focus ring, the one focus indicator of every control: drawn just outside its target
// while the target has the active focus, in the accent in light and dark; the text colour and
// thicker with increased contrast, so that it stands out against any fill. Without an environment
// of its own it takes its target's.
Rectangle {
    id: ring

    property QuillionEnvironment environment
    property Item target: parent
    property real gap: 3
    readonly property QuillionEnvironment env: environment ? environment
                                             : target && target.env ? target.env
                                             : QuillionLooks.defaultEnvironment

    x: -gap
    y: -gap
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    radius: (target && target.radius !== undefined ? target.radius : 4) + gap
    color: "transparent"
    border.width: env.highContrast ? 3 : 2
    border.color: env.highContrast ? env.text : env.accent
    visible: target !== null && target.activeFocus
    z: 100
    Accessible.ignored: true
}

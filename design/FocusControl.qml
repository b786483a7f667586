import QtQuick
import Tidewick.Design

// A control a person reaches with Tab and works from the keyboard: Space, Return and Enter
// activate it as a click does, and so does assistive technology's press; it shows the focus ring
// while it has the focus. Its mouse area calls `triggered()` too, so every way runs one path.
Rectangle {
    id: control

    property QuillionEnvironment environment
    readonly property alias focusRing: ring
    signal triggered()

    color: "transparent"
    activeFocusOnTab: enabled
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: if (control.enabled) control.triggered()
    Keys.onSpacePressed: (event) => {
        if (!event.isAutoRepeat && control.enabled)
            control.triggered()
    }
    Keys.onReturnPressed: if (control.enabled) control.triggered()
    Keys.onEnterPressed: if (control.enabled) control.triggered()

    FocusRing {
        id: ring
        environment: control.environment
    }
}

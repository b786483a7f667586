import QtQuick
import Tidewick.Design

// A component a person works from the keyboard: Tab reaches it while it is enabled, Space, Return
// and Enter emit `keyActivated` (Return works the focused control, not the view's default action,
// as in the desktop's dialogs), and it shows the focus ring (corners of `focusRadius`) while it
// has the focus.
DesignControl {
    id: control

    property real focusRadius: 4
    signal keyActivated()

    activeFocusOnTab: enabled
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Keys.onSpacePressed: (event) => {
        if (!event.isAutoRepeat && control.enabled)
            control.keyActivated()
    }
    Keys.onReturnPressed: if (control.enabled) control.keyActivated()
    Keys.onEnterPressed: if (control.enabled) control.keyActivated()

    FocusRing {
        environment: control.env
        radius: control.focusRadius + gap
    }
}

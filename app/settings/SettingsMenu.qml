import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design

// The menu of a pop-up picker or a menu button, drawn in the theme's colours. A submenu's item
// is one of its own items too, so that every item lines up and shares one height.
Menu {
    id: menu

    property QuillionEnvironment environment
    delegate: SettingsMenuItem {
        environment: menu.environment
    }

    padding: 4
    margins: 6
    // As wide as its widest shown item.
    width: {
        let widest = 160
        for (let index = 0; index < count; ++index) {
            const entry = itemAt(index)
            if (entry && entry.visible)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest + leftPadding + rightPadding
    }
    // Closed, the menu gives the keyboard focus back to the control that had it (Qt leaves it
    // on the window's root, where no key reaches a control), unless what the menu did moved the
    // focus on.
    property Item focusBefore: null
    onAboutToShow: focusBefore = plate.Window.activeFocusItem
    onClosed: {
        const now = plate.Window.activeFocusItem
        if (focusBefore && (!now || now === plate.Window.contentItem))
            focusBefore.forceActiveFocus()
        focusBefore = null
    }
    background: Rectangle {
        id: plate
        radius: 7
        color: menu.environment.elevated
        border.width: 1
        border.color: menu.environment.separator
    }
}

pragma Singleton
import QtQuick
import QtQuick.Controls

// Commands that other parts of the application put into the main window's File menu, with those
// that start a transfer (before its first separator).
QtObject {
    function insertCommand(menu, action) {
        let at = 0
        while (at < menu.count && !(menu.itemAt(at) instanceof MenuSeparator))
            ++at
        // The tree lists a menu's items in the order they were added: the items below are taken
        // out and put back after the new one, so that a screen reader reads them as they show.
        const below = []
        while (menu.count > at)
            below.push(menu.takeItem(at))
        menu.addAction(action)
        for (const item of below)
            menu.addItem(item)
    }
}

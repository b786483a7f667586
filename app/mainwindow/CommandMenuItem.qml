import QtQuick
import QtQuick.Controls

// An item of the window's menus: its title, its action's shortcut at the right edge (and in the
// accessibility tree, where a screen reader reads it), and a press action for assistive
// technology, which Qt's own item lacks (it offers only the focus).
MenuItem {
    id: command

    readonly property string shortcutText: action && action.shortcut ? String(action.shortcut) : ""

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            title.implicitWidth + keys.implicitWidth + 32 + leftPadding + rightPadding)
    Accessible.name: text
    Accessible.description: shortcutText
    // Triggering the action does not close the menu: the item's own signal does.
    Accessible.onPressAction: {
        if (!command.enabled)
            return
        if (command.action)
            command.action.trigger(command)
        command.triggered()
    }

    contentItem: Item {
        implicitHeight: Math.max(title.implicitHeight, keys.implicitHeight)
        Text {
            id: title
            anchors.left: parent.left
            anchors.leftMargin: command.checkable && command.indicator ? command.indicator.width + command.spacing : 0
            anchors.verticalCenter: parent.verticalCenter
            text: command.text
            textFormat: Text.PlainText
            font: command.font
            color: command.highlighted ? command.palette.highlightedText : command.palette.text
            opacity: command.enabled ? 1 : 0.5
            Accessible.ignored: true
        }
        Text {
            id: keys
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: command.shortcutText
            textFormat: Text.PlainText
            font: command.font
            color: command.highlighted ? command.palette.highlightedText : command.palette.text
            opacity: command.enabled ? 0.7 : 0.4
            Accessible.ignored: true
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design

// An item of the window's menus: its title, its action's shortcut at the right edge (and in the
// accessibility tree, where a screen reader reads it), and a press action for assistive
// technology, which Qt's own item lacks (it offers only the focus).
MenuItem {
    id: command

    // Its menu's environment, where the menu has one.
    readonly property QtObject env: command.menu && command.menu.environment ? command.menu.environment : null
    readonly property color ink: command.highlighted ? command.palette.highlightedText
                                 : command.env ? command.env.text : command.palette.text
    readonly property string shortcutText: action && action.shortcut ? String(action.shortcut) : ""
    // What the item's label and shortcut take, for a menu that lines its columns up.
    readonly property real labelWidth: title.implicitWidth + title.anchors.leftMargin
    readonly property real shortcutWidth: keys.implicitWidth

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
            // Where its menu has items with a check box, every text starts after the box.
            anchors.leftMargin: (command.checkable || (command.menu && command.menu.reservesIndicator === true))
                                && command.indicator ? command.indicator.width + command.spacing : 0
            anchors.verticalCenter: parent.verticalCenter
            text: command.text
            textFormat: Text.PlainText
            font: command.font
            color: command.ink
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
            // A shade lighter than the label, as light as the menu's fill lets it read.
            color: command.highlighted || !command.env ? command.ink
                   : QuillionLooks.hint(command.env.text, command.env.surface)
            opacity: !command.enabled ? 0.4 : command.highlighted || !command.env ? 0.7 : 1
            Accessible.ignored: true
        }
    }
}

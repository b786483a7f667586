import QtQuick
import QtQuick.Controls
import Tidewick.Design

// A menu of commands: as wide as its widest label and its widest shortcut side by side (never
// the style's fixed width, which draws a long label's shortcut over it), and no narrower than
// the style's menu.
Menu {
    id: menu

    // Some items have a check box: the texts of all of them start after it.
    property bool reservesIndicator: false
    // The view environment the items' texts take their colours from, so that they follow a
    // switch of the appearance at once (an item's palette keeps the one it was made with).
    property QuillionEnvironment environment: null

    delegate: CommandMenuItem {}

    width: {
        let label = 0
        let keys = 0
        let other = 0
        let padding = 0
        for (let index = 0; index < count; ++index) {
            const entry = itemAt(index)
            if (!entry || !entry.visible)
                continue
            if (entry.labelWidth !== undefined) {
                label = Math.max(label, entry.labelWidth)
                keys = Math.max(keys, entry.shortcutWidth)
                padding = Math.max(padding, entry.leftPadding + entry.rightPadding)
            } else {
                other = Math.max(other, entry.implicitWidth)
            }
        }
        const columns = label > 0 ? label + (keys > 0 ? keys + 32 : 0) + padding : 0
        return Math.max(implicitBackgroundWidth + leftInset + rightInset,
                        Math.max(columns, other) + leftPadding + rightPadding)
    }
}

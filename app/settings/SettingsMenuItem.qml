import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design

// One item of a SettingsMenu: a check mark when it is the chosen option, the title, a chevron
// when it opens a submenu, and the theme's accent under the pointer. A hidden item takes no
// room.
MenuItem {
    id: item

    property QuillionEnvironment environment

    height: visible ? implicitHeight : 0
    implicitHeight: 24
    // Assistive technology presses the item as a click does (Qt's own item offers only the focus).
    Accessible.onPressAction: {
        if (!item.enabled)
            return
        // Triggering an action does not close the menu: the item's own signal does.
        if (item.action)
            item.action.trigger(item)
        item.triggered()
    }
    leftPadding: 22
    rightPadding: 12
    contentItem: QuillionText {
        text: item.text
        textStyle: "body"
        color: item.highlighted ? "white" : item.environment.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: QuillionSymbol {
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        visible: item.checked
        name: "checkmark"
        size: 12
        color: item.highlighted ? "white" : item.environment.text
    }
    arrow: QuillionSymbol {
        x: item.width - width - 8
        anchors.verticalCenter: parent.verticalCenter
        visible: !!item.subMenu
        name: "chevron.right"
        size: 10
        color: item.highlighted ? "white" : item.environment.textSecondary
    }
    background: Rectangle {
        radius: 4
        color: item.highlighted ? item.environment.tint : "transparent"
    }
}

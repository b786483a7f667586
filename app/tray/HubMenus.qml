import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// "Send" and "Receive" side by side: each opens a menu of the other kinds of device, whose
// choice closes the popover and opens the main window's transfer hub on it. Disabled until
// the walk-through is finished.
Row {
    id: menus

    property MenuBarPopoverPresenter presenter
    property QuillionEnvironment environment

    spacing: 8
    enabled: presenter ? presenter.hubEnabled : false

    Repeater {
        model: menus.presenter ? menus.presenter.hubMenus : []
        HubMenuLabel {
            id: label
            required property var modelData
            objectName: "hubMenu-" + modelData.direction
            width: (menus.width - menus.spacing) / 2
            environment: menus.environment
            title: modelData.title
            symbol: modelData.symbol
            onClicked: menu.popup(label, 0, label.height + 2)
            ToolTip.visible: hovering && !menu.visible
            ToolTip.delay: 800
            ToolTip.text: modelData.tooltip

            SettingsMenu {
                id: menu
                environment: menus.environment
                // The section's title, in line with the items below it.
                MenuItem {
                    enabled: false
                    implicitHeight: 24
                    leftPadding: 22
                    // Named by its title, as a screen reader reads the menu.
                    text: label.modelData.sectionTitle
                    Accessible.name: text
                    contentItem: QuillionText {
                        text: label.modelData.sectionTitle
                        textStyle: "caption"
                        color: menus.environment.textSecondary
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Item {}
                }
                Repeater {
                    model: label.modelData.items
                    SettingsMenuItem {
                        required property var modelData
                        objectName: "hubItem-" + label.modelData.direction + "-" + modelData.kind
                        environment: menus.environment
                        text: modelData.title
                        onTriggered: menus.presenter.chooseHub(label.modelData.direction, modelData.kind)
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The "Options" button of both link sheets and its menu: when the link expires, the PIN, the
// approval, the network (only when there is a choice) and a new link. Every item reads the
// controller and every choice goes through one of its operations.
DesignControl {
    id: options

    property BrowserLinkController controller
    readonly property bool receiving: controller !== null && controller.mode === "receive"
    readonly property var interfaces: controller ? controller.interfaces : []
    readonly property alias menu: menu

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    LinkPlainButton {
        id: button
        objectName: "optionsButton"
        environment: options.env
        text: qsTranslate("BrowserLink", "Options") + " \u25BE"
        accessibleName: qsTranslate("BrowserLink", "Link Options")
        toolTip: qsTranslate("BrowserLink", "Expiry, PIN and approval")
        onClicked: menu.popup(button, 0, button.height + 2)
    }

    component Header: MenuItem {
        id: header
        enabled: false
        implicitHeight: 22
        leftPadding: 10
        contentItem: QuillionText {
            text: header.text
            textStyle: "caption"
            color: options.env.textSecondary
            verticalAlignment: Text.AlignVCenter
        }
        background: Item {}
    }
    component Separator: MenuSeparator {
        height: visible ? implicitHeight : 0
        contentItem: Rectangle {
            implicitHeight: 1
            color: options.env.separator
        }
    }

    SettingsMenu {
        id: menu
        objectName: "optionsMenu"
        environment: options.env

        Header {
            text: qsTranslate("BrowserLink", "Link Expires")
        }
        Repeater {
            model: ["once", "tenMinutes", "untilClosed"]
            SettingsMenuItem {
                required property string modelData
                objectName: "expiry-" + modelData
                environment: options.env
                text: modelData === "once"
                      ? (options.receiving ? qsTranslate("BrowserLink", "After One Upload")
                                           : qsTranslate("BrowserLink", "After One Download"))
                      : modelData === "tenMinutes" ? qsTranslate("BrowserLink", "After 10 Minutes")
                                                   : qsTranslate("BrowserLink", "When Closed")
                // Checked follows the controller; a click must not toggle it on its own.
                checkable: false
                checked: options.controller !== null && options.controller.expiry === modelData
                onTriggered: options.controller.setExpiry(modelData)
            }
        }
        Separator {}
        SettingsMenuItem {
            objectName: "requirePIN"
            environment: options.env
            text: qsTranslate("BrowserLink", "Require PIN")
            // Checked follows the controller; a click must not toggle it on its own.
                checkable: false
            checked: options.controller !== null && options.controller.requirePIN
            onTriggered: options.controller.setRequirePIN(!options.controller.requirePIN)
        }
        SettingsMenuItem {
            objectName: "askFirst"
            environment: options.env
            // One setting seen from two sides: a receive link asks unless this is checked.
            text: options.receiving ? qsTranslate("BrowserLink", "Accept Without Asking")
                                    : qsTranslate("BrowserLink", "Ask Before Each Device")
            // Checked follows the controller; a click must not toggle it on its own.
                checkable: false
            checked: options.controller !== null && (options.receiving ? !options.controller.askFirst
                                                                       : options.controller.askFirst)
            onTriggered: options.controller.setAskFirst(!options.controller.askFirst)
        }
        Separator {
            visible: options.interfaces.length >= 2
        }
        Header {
            objectName: "networkHeader"
            visible: options.interfaces.length >= 2
            height: visible ? implicitHeight : 0
            text: qsTranslate("BrowserLink", "Network")
        }
        Repeater {
            model: options.interfaces.length >= 2 ? options.interfaces : []
            SettingsMenuItem {
                required property var modelData
                objectName: "interface-" + modelData.id
                environment: options.env
                text: qsTranslate("BrowserLink", "%1 (%2)").arg(modelData.address).arg(modelData.name)
                // Checked follows the controller; a click must not toggle it on its own.
                checkable: false
                checked: options.controller !== null && options.controller.interfaceID === modelData.id
                onTriggered: options.controller.selectInterface(modelData.id)
            }
        }
        Separator {}
        SettingsMenuItem {
            objectName: "newLink"
            environment: options.env
            text: qsTranslate("BrowserLink", "New Link")
            enabled: options.controller !== null && options.controller.interfaceID !== ""
            onTriggered: options.controller.newLink()
        }
    }
}

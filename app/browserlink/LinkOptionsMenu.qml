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

    // One item for each network, made when the list of networks changes and put in right after
    // the Network title: a Repeater's items made after the menu was built would be placed and
    // read elsewhere than the Network title.
    property Component interfaceItem: Component {
        SettingsMenuItem {
            property var modelData
            objectName: "interface-" + modelData.id
            environment: options.env
            text: qsTranslate("BrowserLink", "%1 (%2)").arg(modelData.address).arg(modelData.name)
            // Checked follows the controller; a click must not toggle it on its own.
            checkable: false
            checked: options.controller !== null && options.controller.interfaceID === modelData.id
            onTriggered: options.controller.selectInterface(modelData.id)
        }
    }
    property var interfaceItems: []

    function placeInterfaces() {
        const old = interfaceItems
        interfaceItems = []
        for (const item of old)
            menu.removeItem(item)
        const made = []
        if (interfaces.length >= 2) {
            let at = 0
            while (at < menu.count && menu.itemAt(at) !== networkHeader)
                ++at
            for (const entry of interfaces) {
                const item = interfaceItem.createObject(null, { "modelData": entry })
                menu.insertItem(++at, item)
                made.push(item)
            }
        }
        interfaceItems = made
    }

    // A screen reader reads the items in the item tree's order, where the menu's list puts an
    // inserted item last: the networks are moved back before the item drawn below them.
    function readInOrder() {
        if (interfaceItems.length === 0)
            return
        let at = 0
        while (at < menu.count && menu.itemAt(at) !== interfaceItems[interfaceItems.length - 1])
            ++at
        let below = menu.itemAt(at + 1)
        for (let i = interfaceItems.length - 1; i >= 0; --i) {
            TabOrder.placeBefore(interfaceItems[i], below)
            below = interfaceItems[i]
        }
    }

    // The menu's list adopts an inserted item once it lays the menu out.
    Connections {
        target: menu.contentItem && menu.contentItem.contentItem ? menu.contentItem.contentItem : null
        function onChildrenChanged() { options.readInOrder() }
    }

    onInterfacesChanged: placeInterfaces()
    Component.onCompleted: placeInterfaces()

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
            id: networkHeader
            objectName: "networkHeader"
            visible: options.interfaces.length >= 2
            height: visible ? implicitHeight : 0
            text: qsTranslate("BrowserLink", "Network")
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

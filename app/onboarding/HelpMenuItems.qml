import QtQuick
import QtQuick.Controls
import Tidewick.App

// The maker's help links appended to `menu` once its own items are in place: a separator, then
// each link, with a separator before the one that starts a section. Each opens its page in the
// browser.
QtObject {
    id: items

    property Menu menu

    property Component separator: Component {
        MenuSeparator {}
    }
    property Component link: Component {
        CommandMenuItem {
            property var modelData
            objectName: "helpLink-" + modelData.shortTitle
            text: modelData.title
            onTriggered: HelpLinks.open(modelData.url)
        }
    }

    // Made without a parent: the menu adopts each item (a menu is no item, and Qt warns).
    function append() {
        if (!menu)
            return
        const links = HelpLinks.links
        for (let i = 0; i < links.length; ++i) {
            if (i === 0 || links[i].startsSection)
                menu.addItem(separator.createObject(null))
            menu.addItem(link.createObject(null, { "modelData": links[i] }))
        }
    }

    Component.onCompleted: Qt.callLater(append)
}

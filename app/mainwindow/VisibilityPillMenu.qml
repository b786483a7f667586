import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The visibility menu of the footer's pill and of its "More" menu: optionally "Add by IP…" on
// top, the "Visible To" picker over the three modes, and, over a narrower mode, the button that
// starts or stops a window in which everyone may see this computer.
SettingsMenu {
    id: menu

    property VisibilityPillPresenter presenter
    property bool showAddItem: false
    property bool canAdd: false
    property bool showWindowButton: false
    signal addChosen()

    SettingsMenuItem {
        objectName: "menuAddByIP"
        visible: menu.showAddItem
        enabled: menu.canAdd
        environment: menu.environment
        text: qsTr("Add by IP\u2026")
        onTriggered: { menu.close(); menu.addChosen() }
    }
    MenuSeparator {
        visible: menu.showAddItem
        height: visible ? implicitHeight : 0
        contentItem: Rectangle {
            implicitHeight: 1
            color: menu.environment.separator
        }
    }
    // The picker's title: its text is its name in the tree too.
    MenuItem {
        id: visibleToHeader
        objectName: "visibleToHeader"
        text: qsTr("Visible To")
        enabled: false
        implicitHeight: 22
        leftPadding: 10
        contentItem: QuillionText {
            text: visibleToHeader.text
            textStyle: "caption"
            color: menu.environment.textSecondary
            verticalAlignment: Text.AlignVCenter
        }
        background: Item {}
    }
    Repeater {
        model: menu.presenter ? menu.presenter.modes.length : 0
        SettingsMenuItem {
            required property int index
            objectName: "mode-" + menu.presenter.modes[index]
            environment: menu.environment
            text: menu.presenter.modeTitles[index]
            checkable: true
            checked: menu.presenter.selectedMode === menu.presenter.modes[index]
            onTriggered: {
                menu.close()
                menu.presenter.choose(menu.presenter.modes[index])
            }
        }
    }
    MenuSeparator {
        visible: windowItem.visible
        height: visible ? implicitHeight : 0
        contentItem: Rectangle {
            implicitHeight: 1
            color: menu.environment.separator
        }
    }
    SettingsMenuItem {
        id: windowItem
        objectName: "windowButton"
        visible: menu.showWindowButton && menu.presenter !== null
                 && menu.presenter.windowButtonTitle !== ""
        // Out of the tree while there is no window to start or stop (it has no title then).
        Accessible.ignored: !visible
        environment: menu.environment
        text: menu.presenter ? menu.presenter.windowButtonTitle : ""
        onTriggered: {
            menu.close()
            menu.presenter.pressWindowButton()
        }
    }
}

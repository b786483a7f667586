import QtQuick
import Tidewick.Design
import Tidewick.App

// The settings window's content: six tabs, 520 points wide, as tall as the chosen page. While
// it exists, a change of the save folder reaches the Quick Share folder.
Item {
    id: view

    property QuillionEnvironment environment
    property var receiving
    property var app
    property var general
    // The command-line tool's installer, for the Automation page.
    property var automation: typeof cliInstaller !== "undefined" ? cliInstaller : null
    // The Quick Share controller, for the Nearby page.
    property var quickShareController: typeof quickShare !== "undefined" ? quickShare : null
    property int currentIndex: 0
    // The theme's accent where it has one, else the brand colour.
    readonly property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    readonly property var tabs: [
        { title: "General", symbol: "gearshape" },
        { title: "Receiving", symbol: "tray.and.arrow.down" },
        { title: "Devices", symbol: "person.2" },
        { title: "Network", symbol: "network" },
        { title: "Automation", symbol: "terminal" },
        { title: "Nearby", symbol: "dot.radiowaves.left.and.right" }
    ]
    readonly property Item page: pages.item

    width: 520
    implicitWidth: 520
    implicitHeight: tabBar.height + 1 + (pages.item ? pages.item.implicitHeight : 0)

    // Ctrl+PageDown and Ctrl+Tab go to the next tab, Ctrl+PageUp and Ctrl+Shift+Tab to the one
    // before, wrapping around; the tab bar's arrows do the same where it has the focus.
    function stepTab(by) {
        currentIndex = (currentIndex + by + tabs.length) % tabs.length
        // The focus follows from one tab to the next.
        const focused = tabRepeater.itemAt(currentIndex)
        if (focused && tabBar.activeFocusInside())
            focused.forceActiveFocus(Qt.TabFocusReason)
    }
    Shortcut {
        sequences: ["Ctrl+PgDown", "Ctrl+Tab"]
        enabled: !pairingOverlay.shown
        onActivated: view.stepTab(1)
    }
    Shortcut {
        sequences: ["Ctrl+PgUp", "Ctrl+Shift+Tab", "Ctrl+Backtab"]
        enabled: !pairingOverlay.shown
        onActivated: view.stepTab(-1)
    }

    QuickShareFolderFollower {
        objectName: "quickShareFolderFollower"
        preferences: view.receiving
    }

    Row {
        id: tabBar
        // Behind the pairing sheet nothing takes the keyboard.
        enabled: !pairingOverlay.shown
        anchors.horizontalCenter: parent.horizontalCenter
        height: 62
        spacing: 2
        Accessible.role: Accessible.PageTabList

        function activeFocusInside() {
            for (let i = 0; i < tabRepeater.count; ++i) {
                if (tabRepeater.itemAt(i).activeFocus)
                    return true
            }
            return false
        }

        Repeater {
            id: tabRepeater
            model: view.tabs

            FocusControl {
                id: tab
                required property var modelData
                required property int index
                readonly property bool chosen: view.currentIndex === index

                objectName: "tab-" + modelData.title
                width: 76
                height: 54
                y: 4
                radius: 6
                color: chosen ? (view.environment.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06))
                              : "transparent"
                environment: view.environment
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: chosen
                onTriggered: view.currentIndex = index
                Keys.onLeftPressed: view.stepTab(-1)
                Keys.onRightPressed: view.stepTab(1)

                QuillionSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 6
                    width: 24
                    height: 24
                    name: tab.modelData.symbol
                    size: 20
                    color: tab.chosen ? view.tint : view.environment.textSecondary
                }
                QuillionText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 33
                    text: tab.modelData.title
                    textStyle: "callout"
                    // The chosen tab shows by its fill and tinted symbol; its word stays in the
                    // text colour, which keeps its contrast on the fill.
                    color: view.environment.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: tab.triggered()
                }
            }
        }
    }
    Rectangle {
        id: rule
        y: tabBar.height
        width: view.width
        height: 1
        color: view.environment.separator
    }

    Loader {
        id: pages
        objectName: "settingsPage"
        enabled: !pairingOverlay.shown
        y: rule.y + 1
        width: view.width
        sourceComponent: [generalPage, receivingPage, devicesPage, networkPage, automationPage,
                          nearbyPage][view.currentIndex]
    }
    Component {
        id: generalPage
        GeneralSettingsSection {
            environment: view.environment
            preferences: view.general
            tint: view.tint
        }
    }
    Component {
        id: devicesPage
        DevicesSettingsSection {
            environment: view.environment
            app: view.app
            tint: view.tint
        }
    }
    Component {
        id: automationPage
        AutomationSettingsSection {
            environment: view.environment
            installer: view.automation
            tint: view.tint
        }
    }
    // Nearby: the Quick Share section first, then Bluetooth.
    Component {
        id: nearbyPage
        Column {
            padding: 20
            spacing: 16
            QuickShareSettingsSection {
                objectName: "quickShareSection"
                width: view.width - 40
                environment: view.environment
                controller: view.quickShareController
                tint: view.tint
            }
            BluetoothSettingsSection {
                objectName: "bluetoothSettingsSection"
                width: view.width - 40
                environment: view.environment
            }
        }
    }
    Component {
        id: networkPage
        NetworkSettingsSection {
            environment: view.environment
            app: view.app
            tint: view.tint
        }
    }
    // The Devices page's pairing sheet, over the whole window.
    Item {
        id: pairingOverlay
        readonly property bool shown: view.currentIndex === 2 && pages.item && pages.item.model
                                      && pages.item.model.pairingShown
        anchors.fill: parent
        visible: shown
        z: 10
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.3)
            MouseArea { anchors.fill: parent }
        }
        Loader {
            active: pairingOverlay.shown
            // The sheet takes the keys (Escape closes it) while it is up.
            focus: pairingOverlay.shown
            onLoaded: forceActiveFocus()
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            sourceComponent: Rectangle {
                width: 420
                height: pairingSheet.implicitHeight
                radius: 12
                color: view.environment.windowBackground
                PairingSheet {
                    id: pairingSheet
                    objectName: "pairingSheet"
                    environment: view.environment
                    app: view.app
                    onDone: pages.item.model.pairingShown = false
                }
            }
        }
    }
    Component {
        id: receivingPage
        ReceivingSettingsSection {
            environment: view.environment
            preferences: view.receiving
            tint: view.tint
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The main window: the application's menu commands and the content view. It opens hidden;
// the window coordinator shows it unless the application started as a login item that lives in
// the tray.
ApplicationWindow {
    id: window

    title: qsTr("Tidewick")
    width: 780
    height: 540
    minimumWidth: 560
    minimumHeight: 400
    visible: false
    color: themed.environment.windowBackground

    // The application model, when the program provides one.
    readonly property QtObject sharedModel: typeof appModel !== "undefined" ? appModel : null
    // The first-run walk-through, shown in place of the board while it is under way.
    readonly property QtObject walkThrough: typeof onboardingModel !== "undefined" ? onboardingModel
                                                                                   : null

    onActiveChanged: commands.mainWindowFocused = active

    WindowPlacement {
        window: window
        name: "main"
    }

    menuBar: MenuBar {
        id: menus
        // A title is named without its mnemonic's marker (its role comes from
        // installDisabledState); pressing it opens its menu, as a click and its Alt+letter do.
        delegate: MenuBarItem {
            id: menuTitle
            Accessible.name: text.replace("&", "")
            Accessible.onPressAction: menuTitle.triggered()
        }
        CommandMenu {
            title: qsTr("&File")
            environment: themed.environment
            Action {
                text: qsTr("Pick Files…")
                shortcut: "Ctrl+O"
                enabled: commands.pickFilesEnabled
                onTriggered: commands.pickFiles()
            }
            Action {
                text: qsTr("Add by IP…")
                shortcut: "Ctrl+K"
                enabled: commands.addByIPEnabled
                onTriggered: {
                    commands.addByIP()
                    addByAddressSheet.present()
                }
            }
            Action {
                text: qsTr("Send Text…")
                shortcut: "Ctrl+T"
                enabled: commands.sendTextEnabled
                onTriggered: commands.sendText()
            }
            Action {
                text: qsTr("Send or Receive…")
                shortcut: "Ctrl+Shift+N"
                enabled: commands.sendOrReceiveEnabled
                onTriggered: commands.sendOrReceive()
            }
            Action {
                text: qsTr("Send to Android…")
                enabled: typeof quickShare !== "undefined"
                onTriggered: quickShare.chooseFilesToSend()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Settings…")
                shortcut: "Ctrl+,"
                onTriggered: windows.showSettings()
            }
            Action {
                text: qsTr("Quit Tidewick")
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
        CommandMenu {
            title: qsTr("&View")
            environment: themed.environment
            Action {
                text: qsTr("Search Again")
                shortcut: "Ctrl+R"
                enabled: commands.searchAgainEnabled
                onTriggered: commands.searchAgain()
            }
            // Ctrl+Alt+T opens a terminal on most Linux desktops.
            Action {
                text: commands.transfersTitle
                shortcut: "Ctrl+Shift+T"
                enabled: commands.toggleTransfersEnabled
                onTriggered: commands.toggleTransfers()
            }
            Action {
                text: qsTr("Transfer History")
                shortcut: "Ctrl+Y"
                onTriggered: historyCommands.open()
            }
            // The request panel that Escape put out of the way, or that a notification holds.
            Action {
                text: qsTr("Show Waiting Request")
                shortcut: "Ctrl+Shift+R"
                onTriggered: {
                    commands.showWaitingRequest()
                    if (typeof quickShare !== "undefined" && quickShare)
                        quickShare.showWaitingIncoming()
                }
            }
        }
        CommandMenu {
            id: helpMenu
            title: qsTr("&Help")
            environment: themed.environment
            Action {
                text: qsTr("Set Up Another Device…")
                enabled: commands.setUpDeviceEnabled
                onTriggered: commands.setUpDevice()
            }
            Action {
                text: qsTr("Can't See a Device…")
                enabled: commands.cantSeeDeviceEnabled
                onTriggered: commands.cantSeeDevice()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Check for Updates…")
                enabled: commands.checkForUpdatesEnabled
                onTriggered: commands.checkForUpdates()
            }
            Action {
                text: qsTr("About Tidewick")
                onTriggered: commands.about()
            }
            // The maker's help links, opened in the browser.
            HelpMenuItems {
                menu: helpMenu
            }
        }
    }

    // F10 opens the first menu, as on every desktop; the arrows go on from there.
    Shortcut {
        sequence: "F10"
        onActivated: {
            const first = menus.itemAt(0)
            if (first)
                first.triggered()
        }
    }

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {}

        ContentView {
            objectName: "contentView"
            anchors.fill: parent
            environment: themed.environment
            appModel: window.sharedModel
            onboarding: window.walkThrough
            receiving: typeof receivingPreferences !== "undefined" ? receivingPreferences : null
            onAddByAddressRequested: addByAddressSheet.present()
        }

        AddByAddressSheet {
            id: addByAddressSheet
            environment: themed.environment
            application: appModel
        }
    }
}

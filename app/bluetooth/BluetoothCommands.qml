import QtQuick
import QtQuick.Controls
import Tidewick.App

// "Send via Bluetooth…" (Ctrl+Shift+B) in the main window's File menu, with the commands that
// start a transfer: the file chooser, then the Bluetooth send panel.
QtObject {
    id: commands

    // The main window; its File menu gets the command.
    property var window: null
    property QtObject controller: BluetoothController

    readonly property Action sendAction: Action {
        objectName: "sendViaBluetooth"
        text: qsTranslate("BluetoothCommands", "Send via Bluetooth\u2026")
        shortcut: "Ctrl+Shift+B"
        onTriggered: commands.controller.chooseFiles()
    }

    function install() {
        if (!window || !window.menuBar || window.menuBar.count < 1)
            return false
        FileMenu.insertCommand(window.menuBar.menuAt(0), sendAction)
        return true
    }
    Component.onCompleted: install()
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// Put behind a window's content: while the devices model asks for the pairing sheet it shows
// the sheet over the window, and closing the sheet clears the request.
Item {
    id: host

    property QuillionEnvironment environment
    // Without an environment the design system's default one.
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    property var app
    readonly property bool shown: watcher.requested

    anchors.fill: parent
    visible: shown

    PairingSheetModel {
        id: watcher
        app: host.app
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
        MouseArea { anchors.fill: parent }
    }
    Loader {
        active: host.shown
        anchors.centerIn: parent
        // The sheet takes the keys (Escape closes it) while it is up.
        focus: host.shown
        onLoaded: forceActiveFocus()
        sourceComponent: Rectangle {
            width: 420
            height: sheet.implicitHeight
            radius: 12
            color: host.env.windowBackground
            PairingSheet {
                id: sheet
                environment: host.env
                app: host.app
                fromRequest: true
                onDone: watcher.clearRequest()
            }
        }
    }
}

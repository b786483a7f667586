import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The floating "Send Text" window: 440 wide, as tall as its view, above other windows; it
// cannot be minimised or resized.
Window {
    id: window

    property SendTextPanel panel

    title: qsTr("Send Text")
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 440
    height: view.implicitHeight
    minimumWidth: 440
    maximumWidth: 440
    minimumHeight: height
    maximumHeight: height
    color: DiruzizPalette.paperFill(themed.environment)

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }
        SendTextView {
            id: view
            width: 440
            environment: themed.environment
            panel: window.panel
        }
    }
}

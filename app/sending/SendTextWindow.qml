import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The floating "Send Text" window: 440 wide, as tall as its view, above other windows; it
// cannot be minimised or resized by hand.
Window {
    id: window

    property SendTextPanel panel

    title: qsTr("Send Text")
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    // As tall as the card, which grows with the text and the recipients. The size hints move
    // first, so that they always admit the height: a window manager holds a window to its hints
    // and would keep the old height, cutting off the card's bottom.
    readonly property int fitted: Math.ceil(view.implicitHeight)
    function fit() {
        if (fitted > height) {
            maximumHeight = fitted
            height = fitted
            minimumHeight = fitted
        } else {
            minimumHeight = fitted
            height = fitted
            maximumHeight = fitted
        }
    }
    onFittedChanged: fit()
    Component.onCompleted: fit()

    width: 440
    minimumWidth: 440
    maximumWidth: 440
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

import QtQuick
import Tidewick.Design

// The share program's window: the panel at its fixed size, themed, in the panel's accent.
Window {
    id: window

    property var model

    title: qsTr("Send with Tidewick")
    width: 320
    height: 340
    flags: Qt.Dialog
    color: themed.environment.windowBackground

    Themed {
        id: themed
        anchors.fill: parent
        paintsWindow: true
        accentLight: Qt.rgba(224 / 255, 68 / 255, 42 / 255, 1)
        accentDark: Qt.rgba(224 / 255, 68 / 255, 42 / 255, 1)

        ShareSheetView {
            anchors.fill: parent
            model: window.model
            environment: themed.environment
        }
    }
}

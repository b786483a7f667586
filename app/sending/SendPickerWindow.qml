import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The floating send picker: 320 wide, above other windows, moved by its background. Its title
// names what is sent; the view holds the choice of device.
Window {
    id: window

    property SendPickerView picker

    title: picker ? picker.windowTitle : ""
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 320
    height: view.implicitHeight
    minimumWidth: 320
    maximumWidth: 320
    minimumHeight: height
    maximumHeight: height
    color: DiruzizPalette.paperFill(themed.environment)

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }
        DragHandler {
            target: null
            onActiveChanged: if (active) window.startSystemMove()
        }
        SendPickerContent {
            id: view
            width: 320
            environment: themed.environment
            picker: window.picker
        }
    }
}

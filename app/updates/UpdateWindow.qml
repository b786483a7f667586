import QtQuick
import Tidewick.Design
import Tidewick.App

// The updater's own window around its panel. Return takes the main button; Escape and closing
// the window dismiss it.
Window {
    id: window

    property var driver

    title: "Software Update"
    width: 440
    height: panel.implicitHeight
    minimumWidth: 440
    visible: false
    flags: Qt.Dialog
    color: themed.environment.windowBackground
    onClosing: if (driver) driver.dismiss()

    BrandThemed {
        id: themed
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: window.close()
        Keys.onReturnPressed: panel.activate()
        Keys.onEnterPressed: panel.activate()

        UpdatePanel {
            id: panel
            objectName: "updatePanel"
            anchors.fill: parent
            driver: window.driver
            environment: themed.environment
            onCloseRequested: window.close()
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The about window: the maker's about panel for Tidewick. Its size follows the panel; the user
// cannot resize it.
Window {
    id: window
    title: qsTr("About Tidewick")
    readonly property int panelWidth: 340
    readonly property int panelHeight: Math.ceil(panel.implicitHeight)
    width: panelWidth
    height: panelHeight
    minimumWidth: panelWidth
    maximumWidth: panelWidth
    minimumHeight: panelHeight
    maximumHeight: panelHeight
    visible: false
    color: themed.environment.windowBackground
    onVisibleChanged: if (visible && screen) {
        x = screen.virtualX + (screen.width - width) / 2
        y = screen.virtualY + (screen.height - height) / 2
    }

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        QuillionAboutView {
            id: panel
            objectName: "aboutView"
            width: window.panelWidth
            environment: themed.environment
            appName: "Tidewick"
            descriptor: "File Transfer"
        }
    }
}

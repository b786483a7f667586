import QtQuick
import Tidewick.Design
import Tidewick.App

// The settings window: themed, 520 points wide, its height following the chosen page.
// Whoever opens it hands in the application model's receiving preferences.
Window {
    id: window

    property var receiving
    property var app
    property var general
    property alias currentIndex: settings.currentIndex

    title: "Settings"
    width: 520
    minimumWidth: 520
    maximumWidth: 520
    height: settings.implicitHeight
    minimumHeight: settings.implicitHeight
    maximumHeight: settings.implicitHeight
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        SettingsView {
            id: settings
            objectName: "settingsView"
            environment: themed.environment
            receiving: window.receiving
            app: window.app
            general: window.general
        }
    }
}

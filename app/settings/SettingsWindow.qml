import QtQuick
import Tidewick.Design
import Tidewick.App

// The settings window: themed, 520 points wide and as tall as its tallest page on every tab,
// placed wholly on the screen where it was last or centred. Whoever opens it hands in the
// application model's receiving preferences.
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

    WindowPlacement {
        window: window
        name: "settings"
    }

    // Measured again while hidden, so that the next show has the pages' new heights.
    onVisibleChanged: if (!visible) settings.measure()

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
            // Room for a title bar is left on the screen.
            heightAllowed: Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight - 40
                                                             : Number.MAX_VALUE
        }
    }
}

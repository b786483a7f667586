import QtQuick
import Tidewick.Design
import Tidewick.App

// The General page: the design system's appearance choices, launch at login (an autostart
// entry) with its error, where Tidewick goes when its window closes (the tray, or the
// background where no tray shows it), and the Updates section. The login item's state is
// re-read each time the page shows.
Column {
    id: page

    property QuillionEnvironment environment
    property var preferences
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed

    padding: 20
    spacing: 8
    Component.onCompleted: if (preferences) preferences.refreshLaunchAtLogin()
    onVisibleChanged: if (visible && preferences) preferences.refreshLaunchAtLogin()

    AppearanceSettings {
        width: page.width - 2 * page.padding
        environment: page.environment
    }

    Item { width: 1; height: 8 }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Launch at login"
            divider: false
            SettingsToggle {
                objectName: "launchAtLoginToggle"
                environment: page.environment
                tint: page.tint
                label: "Launch at login"
                checked: page.preferences ? page.preferences.launchAtLogin : false
                onToggled: on => page.preferences.setLaunchAtLogin(on)
            }
        }
        SettingsCaption {
            objectName: "loginItemError"
            visible: text !== ""
            leftPadding: 12
            bottomPadding: 8
            width: parent.width - 12
            environment: page.environment
            warning: true
            text: page.preferences ? page.preferences.launchAtLoginError : ""
        }
    }
    SettingsCaption {
        width: page.width - 2 * page.padding
        leftPadding: 12
        objectName: "closedWindowCaption"
        environment: page.environment
        text: page.preferences ? page.preferences.closedWindowCaption : ""
    }

    Item { width: 1; height: 8 }

    UpdatesSettingsView {
        width: page.width - 2 * page.padding
        environment: page.environment
    }
}

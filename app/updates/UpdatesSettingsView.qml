import QtQuick
import Tidewick.Design
import Tidewick.App

// The Updates section of the General page: the automatic-check switch, when the last check
// ran with "Check Now", and while updates cannot run, a note whose tooltip says why.
Column {
    id: section

    property QuillionEnvironment environment
    property var updater: QuillionUpdater
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                     : SettingsStyle.brandRed

    spacing: 6

    QuillionText {
        objectName: "updatesHeading"
        leftPadding: 12
        text: "Updates"
        textStyle: "sectionLabel"
        color: section.environment.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    SettingsGroup {
        width: section.width
        environment: section.environment
        SettingsRow {
            environment: section.environment
            label: "Automatically check for updates"
            divider: false
            SettingsToggle {
                objectName: "automaticChecksToggle"
                environment: section.environment
                tint: section.tint
                label: "Automatically check for updates"
                enabled: section.updater.isRunning
                opacity: enabled ? 1 : 0.45
                activeFocusOnTab: enabled
                checked: section.updater.automaticChecksEnabled
                onToggled: on => {
                    if (section.updater.isRunning)
                        section.updater.automaticChecksEnabled = on
                }
                Keys.onSpacePressed: toggled(!checked)
            }
        }
        Item {
            width: parent.width
            height: Math.max(40, checkNow.height + 16, lastChecked.contentHeight + 16)
            Rectangle {
                x: 12
                width: parent.width - 24
                height: 1
                color: section.environment.separator
            }
            QuillionText {
                id: lastChecked
                objectName: "lastChecked"
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, checkNow.x - 24)
                wrapMode: Text.Wrap
                textStyle: "body"
                // In the primary colour: on a group's fill in dark the secondary one reads at 4.4:1.
                color: section.environment.text
                text: section.updater.lastCheckedText
            }
            QuillionButton {
                id: checkNow
                objectName: "checkNowButton"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                environment: section.environment
                kind: "quiet"
                text: "Check Now"
                enabled: section.updater.canCheckForUpdates
                activeFocusOnTab: enabled
                onClicked: section.updater.checkForUpdates()
            }
        }
    }
    // Only the note: why the updater is off is a developer's matter and never shown.
    SettingsCaption {
        id: note
        objectName: "unavailableNote"
        visible: section.updater.hasDisabledReason
        width: section.width
        leftPadding: 12
        environment: section.environment
        textStyle: "callout"
        text: "Updates aren't available in this build."
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

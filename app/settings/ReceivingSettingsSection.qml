import QtQuick
import Tidewick.Design
import Tidewick.App

// The Receiving page: where received files go and how they are accepted. Every control reads
// the preferences and writes through them; the page keeps no state of its own.
Column {
    id: page

    property QuillionEnvironment environment
    property var preferences
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    readonly property ReceivingSettingsModel model: settingsModel

    padding: 20
    spacing: 8

    ReceivingSettingsModel {
        id: settingsModel
        objectName: "receivingSettingsModel"
        preferences: page.preferences
    }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment

        SettingsRow {
            environment: page.environment
            label: "Save to"
            divider: false
            FolderPickerControl {
                objectName: "folderPicker"
                environment: page.environment
                tint: page.tint
                name: settingsModel.folderName
                tooltip: settingsModel.folderTooltip
                isDefault: settingsModel.folderIsDefault
                onChoose: settingsModel.chooseSaveFolder()
                onShow: settingsModel.showSaveFolder()
                onReset: settingsModel.resetSaveFolder()
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Subfolder for each device"
            SettingsToggle {
                objectName: "subfolderToggle"
                environment: page.environment
                tint: page.tint
                label: "Subfolder for each device"
                checked: page.preferences ? page.preferences.subfolderPerDevice : false
                onToggled: on => page.preferences.subfolderPerDevice = on
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Save photos and videos"
            SettingsPopUp {
                objectName: "mediaPicker"
                environment: page.environment
                label: "Save photos and videos"
                tooltip: settingsModel.mediaTooltip
                options: [{ title: "Same Folder", value: false },
                          { title: settingsModel.mediaOption, value: true }]
                current: settingsModel.separateMedia
                onActivated: value => settingsModel.setSeparateMedia(value)
            }
        }
    }

    SettingsCaption {
        objectName: "folderMessage"
        width: page.width - 2 * page.padding
        leftPadding: 12
        visible: text !== ""
        environment: page.environment
        warning: true
        text: settingsModel.message
    }

    Item { width: 1; height: 4 }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment

        SettingsRow {
            environment: page.environment
            label: "Accept automatically"
            divider: false
            SettingsSegmented {
                objectName: "acceptPicker"
                environment: page.environment
                tint: page.tint
                label: "Accept automatically"
                options: [{ title: "Off", value: "off" },
                          { title: "Trusted Devices", value: "trustedDevices" },
                          { title: "Everyone", value: "everyone" }]
                current: page.preferences ? page.preferences.autoAccept : "off"
                onActivated: value => page.preferences.autoAccept = value
            }
        }
    }

    SettingsCaption {
        objectName: "acceptCaption"
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        warning: settingsModel.captionWarning
        text: settingsModel.caption
    }

    Item { width: 1; height: 4 }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment

        SettingsRow {
            environment: page.environment
            label: "When done"
            divider: false
            SettingsPopUp {
                objectName: "afterReceivePicker"
                environment: page.environment
                label: "When done"
                options: [{ title: "Do Nothing", value: "nothing" },
                          { title: "Show in Folder", value: "revealInFinder" },
                          { title: "Open Files", value: "open" }]
                current: page.preferences ? page.preferences.afterReceive : "nothing"
                onActivated: value => page.preferences.afterReceive = value
            }
        }
        MediaRuleRows {
            objectName: "mediaRuleRows"
            width: parent.width
            environment: page.environment
            tint: page.tint
        }
        SettingsRow {
            environment: page.environment
            label: "Keep original modification dates"
            SettingsToggle {
                objectName: "modificationDatesToggle"
                environment: page.environment
                tint: page.tint
                label: "Keep original modification dates"
                checked: page.preferences ? page.preferences.keepModificationDates : true
                onToggled: on => page.preferences.keepModificationDates = on
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Copy received text to the clipboard"
            SettingsToggle {
                objectName: "clipboardToggle"
                environment: page.environment
                tint: page.tint
                label: "Copy received text to the clipboard"
                checked: page.preferences ? page.preferences.copyTextToClipboard : false
                onToggled: on => page.preferences.copyTextToClipboard = on
            }
        }
    }
}

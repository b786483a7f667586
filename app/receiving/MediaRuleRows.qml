import QtQuick
import Tidewick.Design
import Tidewick.App

// The media rule's rows in the Receiving page, below the after-receive picker: what happens to
// received photos and videos, and (only with the import rule) whether imported files go to
// the trash.
Column {
    id: rows

    property QuillionEnvironment environment
    property color tint
    readonly property MediaRuleSettingsModel model: ruleModel

    MediaRuleSettingsModel {
        id: ruleModel
        objectName: "mediaRuleModel"
    }

    SettingsRow {
        width: rows.width
        environment: rows.environment
        label: "Pictures and videos"
        SettingsPopUp {
            objectName: "mediaRulePicker"
            environment: rows.environment
            label: "Pictures and videos"
            tooltip: "Imported photos and videos go to " + ruleModel.libraryFolder
            options: [{ title: "Just Save", value: "justSave" },
                      { title: "Import into Pictures Folder", value: "importIntoPhotos" },
                      { title: "Open in Image or Video Viewer", value: "openInViewer" }]
            current: ruleModel.rule
            onActivated: value => ruleModel.choose(value)
        }
    }
    SettingsRow {
        objectName: "trashRow"
        visible: ruleModel.showsTrashToggle
        width: rows.width
        environment: rows.environment
        label: "Move to Trash after importing"
        SettingsToggle {
            objectName: "trashToggle"
            environment: rows.environment
            tint: rows.tint
            label: "Move to Trash after importing"
            checked: ruleModel.trashAfterImport
            onToggled: on => ruleModel.trashAfterImport = on
        }
    }
}

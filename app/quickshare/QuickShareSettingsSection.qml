import QtQuick
import Tidewick.Design
import Tidewick.App

// The Quick Share section of the Nearby page: the switch that lets Android phones see this
// computer, with the beta badge, and under it the name phones see or why advertising failed.
Column {
    id: section

    property QuillionEnvironment environment
    property QtObject controller
    property color tint: SettingsStyle.brandRed
    readonly property var footer: controller ? controller.footer : ({})

    spacing: 8

    SettingsGroup {
        width: section.width
        environment: section.environment
        Item {
            width: parent.width
            height: 40
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                QuillionText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Appear in Android Quick Share")
                    textStyle: "body"
                    color: section.environment.text
                }
                QuickShareBetaBadge {
                    anchors.verticalCenter: parent.verticalCenter
                    environment: section.environment
                }
            }
            SettingsToggle {
                objectName: "quickShareToggle"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                environment: section.environment
                tint: section.tint
                label: qsTr("Appear in Android Quick Share")
                checked: section.controller ? section.controller.isEnabled : false
                onToggled: on => { if (section.controller) section.controller.isEnabled = on }
            }
        }
    }
    SettingsCaption {
        objectName: "quickShareFooter"
        visible: !!section.footer.text
        width: section.width
        leftPadding: 12
        environment: section.environment
        warning: !!section.footer.warning
        text: section.footer.text || ""
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The ways of one choice: its title, the easiest way as a card, and the other ways as rows.
// The list is asked for on every change of the Quick Share switch or state, the computer's name
// or the alias, so it always shows their current state.
DesignControl {
    id: popover

    property string direction: "send"
    property string device: "iPhone"
    property QtObject appModel
    readonly property QtObject quickShare: HubActions.quickShare
    readonly property var methods: TransferHub.methods(
        direction, device, quickShare ? quickShare.deviceName : "",
        appModel ? appModel.alias : "", quickShare ? quickShare.isEnabled : false,
        quickShare ? quickShare.advertising : "off")

    implicitWidth: 384
    implicitHeight: column.implicitHeight + 32

    function perform(action, appKind) {
        HubActions.perform(action, appKind)
    }

    Column {
        id: column
        x: 16
        y: 16
        width: popover.width - 32
        spacing: 12

        QuillionText {
            objectName: "choiceTitle"
            width: parent.width
            textStyle: "headline"
            text: HubActions.choiceTitle(popover.direction, popover.device)
            color: popover.env.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        HubPrimaryCard {
            objectName: "primaryCard"
            visible: popover.methods.length > 0
            width: parent.width
            environment: popover.environment
            method: popover.methods.length > 0 ? popover.methods[0] : ({})
            onPerform: (action, appKind) => popover.perform(action, appKind)
        }

        Column {
            objectName: "otherWays"
            visible: popover.methods.length > 1
            width: parent.width
            spacing: 2

            QuillionText {
                textStyle: "sectionLabel"
                text: qsTr("Other Ways")
                color: popover.env.textSecondary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: popover.methods.slice(1)
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: parent.width
                    Rectangle {
                        visible: index > 0
                        x: 32
                        width: parent.width - 32
                        height: 1
                        color: DiruzizPalette.hairline(popover.env)
                    }
                    HubMethodRow {
                        objectName: "methodRow-" + modelData.id
                        width: parent.width
                        environment: popover.environment
                        method: modelData
                        onPerform: (action, appKind) => popover.perform(action, appKind)
                    }
                }
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The Devices page: who can see this computer, the receive PIN, and the trusted devices with
// "Pair…". The pairing sheet opens over the page while it is asked for.
Column {
    id: page

    property QuillionEnvironment environment
    property var app
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    readonly property DevicesSettingsModel model: devicesModel

    padding: 20
    spacing: 8

    DevicesSettingsModel {
        id: devicesModel
        objectName: "devicesSettingsModel"
        app: page.app
    }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Visible to"
            divider: false
            SettingsSegmented {
                objectName: "visibilityPicker"
                environment: page.environment
                tint: page.tint
                label: "Visible to"
                options: [{ title: "Everyone", value: "everyone" },
                          { title: "Trusted Devices", value: "trustedOnly" },
                          { title: "Hidden", value: "hidden" }]
                current: devicesModel.visibilityMode
                onActivated: value => devicesModel.setVisibilityMode(value)
            }
        }
        SettingsRow {
            objectName: "temporaryRow"
            visible: devicesModel.showsTemporaryRow
            environment: page.environment
            label: devicesModel.temporaryText
            SoftCapsuleButton {
                objectName: "temporaryButton"
                environment: page.environment
                prominence: "secondary"
                size: "small"
                text: devicesModel.temporaryActive ? "Stop" : "Visible to Everyone for 10 Minutes"
                onClicked: devicesModel.temporaryActive ? devicesModel.stopTemporaryVisibility()
                                                        : devicesModel.makeTemporarilyVisible()
            }
        }
    }
    SettingsCaption {
        objectName: "visibilityCaption"
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        text: devicesModel.visibilityExplanation
    }

    Item { width: 1; height: 4 }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Require a PIN to send to this computer"
            divider: false
            SettingsToggle {
                objectName: "pinToggle"
                environment: page.environment
                tint: page.tint
                label: "Require a PIN to send to this computer"
                checked: devicesModel.pinOn
                onToggled: on => devicesModel.pinOn = on
            }
        }
        SettingsRow {
            visible: devicesModel.pinOn
            environment: page.environment
            label: "PIN"
            SettingsTextField {
                objectName: "pinField"
                environment: page.environment
                width: 160
                mono: true
                label: "PIN"
                placeholder: "4\u201312 characters"
                text: devicesModel.pinText
                onEdited: text => devicesModel.pinText = text
                onSubmitted: devicesModel.commitPIN()
            }
        }
    }
    SettingsCaption {
        objectName: "pinFooter"
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        warning: devicesModel.pinWarning
        text: devicesModel.pinFooter
    }

    Item { width: 1; height: 4 }

    Item {
        width: page.width - 2 * page.padding
        height: 26
        QuillionText {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Trusted Devices"
            textStyle: "sectionLabel"
            color: page.environment.textSecondary
        }
        SoftCapsuleButton {
            id: pairButton
            objectName: "pairButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            environment: page.environment
            prominence: "secondary"
            size: "small"
            enabled: devicesModel.canPair
            text: "Pair\u2026"
            Accessible.description: devicesModel.pairTooltip
            onClicked: devicesModel.pairingShown = true
        }
        // Hover is watched beside the button: a disabled button gets no hover, yet its tooltip
        // says why pairing is off.
        MouseArea {
            id: pairHover
            anchors.fill: pairButton
            acceptedButtons: Qt.NoButton
            hoverEnabled: true
            PlainToolTip {
                objectName: "pairTooltip"
                visible: pairHover.containsMouse && text !== ""
                text: devicesModel.pairTooltip
            }
        }
    }
    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        QuillionText {
            objectName: "noTrustedDevices"
            visible: devicesModel.trusted.length === 0
            x: 12
            width: parent.width - 24
            height: implicitHeight + 20
            topPadding: 10
            text: "Pair a computer or a phone to send without the Accept prompt."
            textStyle: "callout"
            wrapMode: Text.Wrap
            color: page.environment.textSecondary
        }
        Repeater {
            model: devicesModel.trusted
            TrustedDeviceRow {
                required property var modelData
                required property int index
                width: parent ? parent.width : 0
                environment: page.environment
                tint: page.tint
                device: modelData
                divider: index > 0
                onToggle: on => devicesModel.setAutoAccept(modelData.fingerprint, on)
                onRemove: devicesModel.remove(modelData.fingerprint)
            }
        }
    }
}

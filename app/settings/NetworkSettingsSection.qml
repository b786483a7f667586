import QtQuick
import Tidewick.Design
import Tidewick.App

// The Network page: the name (at once), the device kind and interface, favourites, and under
// "Advanced" the port, group, timeout and encryption, applied together with "Apply".
Column {
    id: page

    property QuillionEnvironment environment
    property var app
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    property bool showAdvanced: false
    readonly property NetworkSettingsModel model: networkModel

    padding: 20
    spacing: 8

    NetworkSettingsModel {
        id: networkModel
        objectName: "networkSettingsModel"
        app: page.app
    }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "This computer's name"
            divider: false
            Row {
                spacing: 6
                SettingsTextField {
                    objectName: "aliasField"
                    width: 200
                    environment: page.environment
                    label: "Name"
                    placeholder: "Name"
                    text: networkModel.aliasDraft
                    onEdited: text => networkModel.aliasDraft = text
                    onSubmitted: networkModel.commitAlias()
                    input.onActiveFocusChanged: networkModel.aliasFocused = input.activeFocus
                }
                FocusControl {
                    width: 22
                    height: 22
                    radius: 4
                    environment: page.environment
                    Accessible.role: Accessible.Button
                    Accessible.name: "Random Name"
                    onTriggered: networkModel.useRandomName()
                    QuillionSymbol {
                        anchors.centerIn: parent
                        name: "dice"
                        size: 15
                        color: page.environment.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: parent.triggered()
                    }
                }
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Show this computer as"
            SettingsSegmented {
                objectName: "kindPicker"
                environment: page.environment
                tint: page.tint
                label: "Show this computer as"
                options: [{ title: "Laptop", value: "laptop" }, { title: "Desktop", value: "desktop" }]
                current: networkModel.kind
                onActivated: value => networkModel.kind = value
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Use"
            SettingsPopUp {
                objectName: "interfacePicker"
                environment: page.environment
                label: "Use"
                options: networkModel.interfaceOptions
                current: networkModel.interfaceChoice
                onActivated: value => networkModel.interfaceChoice = value
            }
        }
    }
    SettingsCaption {
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        text: "Shown to nearby devices instead of your computer's name."
    }

    Item { width: 1; height: 4 }

    QuillionText {
        x: 12
        text: "Favourites"
        textStyle: "sectionLabel"
        color: page.environment.textSecondary
    }
    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        QuillionText {
            visible: networkModel.favourites.length === 0
            x: 12
            width: parent.width - 24
            height: implicitHeight + 20
            topPadding: 10
            text: "Devices you add with Add by IP\u2026 (Ctrl+K) are checked directly, even where discovery is blocked."
            textStyle: "callout"
            wrapMode: Text.Wrap
            color: page.environment.textSecondary
        }
        Repeater {
            model: networkModel.favourites
            Item {
                required property var modelData
                width: parent ? parent.width : 0
                height: 36
                Accessible.role: Accessible.Grouping
                Accessible.name: modelData.accessibleName
                Rectangle {
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7
                    height: 7
                    radius: 3.5
                    color: parent.modelData.online ? "#34C759" : page.environment.textTertiary
                    Accessible.ignored: true
                }
                QuillionText {
                    x: 29
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 200
                    text: parent.modelData.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: page.environment.text
                }
                QuillionText {
                    anchors.right: minus.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.modelData.address
                    textFormat: Text.PlainText
                    textStyle: "monoSmall"
                    color: page.environment.textSecondary
                }
                FocusControl {
                    id: minus
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    radius: 9
                    environment: page.environment
                    Accessible.role: Accessible.Button
                    Accessible.name: parent.modelData.removeLabel
                    onTriggered: networkModel.removeFavourite(parent.modelData.host, parent.modelData.port)
                    QuillionSymbol {
                        anchors.centerIn: parent
                        name: "minus.circle"
                        size: 15
                        color: page.environment.textSecondary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: minus.triggered()
                    }
                }
            }
        }
    }

    Item { width: 1; height: 4 }

    FocusControl {
        id: advancedDisclosure
        objectName: "advancedDisclosure"
        x: 12
        width: advancedTitle.implicitWidth
        height: advancedTitle.implicitHeight
        radius: 4
        environment: page.environment
        Accessible.role: Accessible.Button
        Accessible.name: "Advanced"
        Accessible.checkable: true
        Accessible.checked: page.showAdvanced
        onTriggered: page.showAdvanced = !page.showAdvanced
        QuillionText {
            id: advancedTitle
            text: (page.showAdvanced ? "\u25BE " : "\u25B8 ") + "Advanced"
            textStyle: "callout"
            color: page.environment.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: advancedDisclosure.triggered()
        }
    }
    SettingsGroup {
        visible: page.showAdvanced
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Port"
            divider: false
            SettingsTextField {
                objectName: "portField"
                width: 90
                environment: page.environment
                mono: true
                label: "Port"
                placeholder: "53317"
                text: networkModel.portText
                onEdited: text => networkModel.portText = text
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Multicast group"
            SettingsTextField {
                objectName: "groupField"
                width: 140
                environment: page.environment
                mono: true
                label: "Multicast group"
                placeholder: "224.0.0.167"
                text: networkModel.multicastGroup
                onEdited: text => networkModel.multicastGroup = text
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Discovery timeout"
            Row {
                spacing: 8
                QuillionText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: networkModel.discoveryTimeoutText
                    tabular: true
                    color: page.environment.text
                }
                SoftIconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    environment: page.environment
                    showsRestingFill: true
                    systemImage: "minus"
                    label: "Shorter discovery timeout"
                    onClicked: networkModel.discoveryTimeout = networkModel.discoveryTimeout - 0.5
                }
                SoftIconButton {
                    anchors.verticalCenter: parent.verticalCenter
                    environment: page.environment
                    showsRestingFill: true
                    systemImage: "plus"
                    label: "Longer discovery timeout"
                    onClicked: networkModel.discoveryTimeout = networkModel.discoveryTimeout + 0.5
                }
            }
        }
        SettingsRow {
            environment: page.environment
            label: "Encryption"
            SettingsToggle {
                objectName: "encryptionToggle"
                environment: page.environment
                tint: page.tint
                label: "Encryption"
                checked: networkModel.encryption
                onToggled: on => networkModel.encryption = on
            }
        }
    }
    SettingsCaption {
        objectName: "encryptionWarning"
        visible: page.showAdvanced && !networkModel.encryption
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        warning: true
        text: "Without encryption anyone on the network can read what you send, and computers can't pair."
    }
    SettingsCaption {
        objectName: "validationMessage"
        visible: page.showAdvanced && text !== ""
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        warning: true
        text: networkModel.validationMessage
    }

    Item {
        objectName: "applyRow"
        visible: networkModel.hasPendingChanges
        width: page.width - 2 * page.padding
        height: 36
        QuillionText {
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            text: networkModel.applyNote
            textStyle: "callout"
            color: page.environment.textSecondary
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            SoftCapsuleButton {
                objectName: "revertButton"
                environment: page.environment
                prominence: "secondary"
                text: "Revert"
                onClicked: networkModel.revert()
            }
            SoftCapsuleButton {
                objectName: "applyButton"
                environment: page.environment
                prominence: "accent"
                enabled: networkModel.canApply
                text: "Apply"
                onClicked: networkModel.apply()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// Reaching a device that discovery does not find by its IP address, optionally with a port.
// `present()` opens the sheet afresh; success closes it; Escape or Cancel close it too, and an
// add already running still takes effect.
Popup {
    // What a screen reader names the sheet.
    readonly property string sheetTitle: qsTr("Add a Device by IP Address")
    id: sheet

    property QuillionEnvironment environment
    // The application model (the context property `appModel`).
    property alias application: ownModel.appModel
    // The sheet's state; its own unless one is handed in.
    property AddByAddressModel model: ownModel
    readonly property QuillionEnvironment env: environment ? environment
                                                           : QuillionLooks.defaultEnvironment

    function present() {
        sheet.model.reset()
        open()
    }
    // The application model asks for the sheet (the troubleshooter's "Enter an address" does).
    readonly property bool asked: !!application && application.sheetName === "addByAddress"
    onAskedChanged: if (asked && !visible) present()

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    Overlay.modal: SheetScrim {
        environment: sheet.env
    }
    width: 380
    padding: 20
    onOpened: field.forceActiveFocus()
    onClosed: sheet.model.dismiss()

    AddByAddressModel {
        id: ownModel
    }
    Connections {
        target: sheet.model
        function onAdded() { sheet.close() }
    }

    background: Rectangle {
        radius: 12
        color: sheet.env.windowBackground
        border.width: 1
        border.color: DiruzizPalette.sheetEdge(sheet.env)
    }

    contentItem: Column {
        spacing: 12

        QuillionText {
            textStyle: "title3"
            text: qsTr("Add a Device by IP Address")
            color: sheet.env.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        TextField {
            id: field
            objectName: "addressField"
            width: parent.width
            enabled: !sheet.model.working
            text: sheet.model.address
            onTextEdited: sheet.model.address = text
            onAccepted: sheet.model.submit()
            placeholderText: "192.168.1.40"
            placeholderTextColor: sheet.env.textSecondary
            font: QuillionFonts.font("mono", false, 1)
            color: sheet.env.text
            selectByMouse: true
            Accessible.name: qsTr("IP address")
            background: Rectangle {
                radius: 6
                color: sheet.env.dark ? Qt.rgba(1, 1, 1, 0.06) : "white"
                border.width: 1
                border.color: sheet.env.separator
                FocusRing {
                    target: field
                    radius: 9
                }
            }
        }

        Item {
            objectName: "messageLine"
            width: parent.width
            height: Math.max(28, message.implicitHeight)
            Accessible.role: Accessible.StaticText
            Accessible.name: sheet.model.error !== "" ? sheet.model.error : sheet.model.hint

            Row {
                id: message
                width: parent.width
                spacing: 4
                QuillionSymbol {
                    visible: sheet.model.error !== ""
                    name: "exclamationmark.triangle.fill"
                    size: 11
                    color: DiruzizPalette.brandDeep
                }
                QuillionText {
                    objectName: "messageText"
                    width: parent.width - (sheet.model.error !== "" ? 15 : 0)
                    textStyle: "subheadline"
                    wrapMode: Text.Wrap
                    text: sheet.model.error !== "" ? sheet.model.error : sheet.model.hint
                    color: sheet.model.error !== "" ? DiruzizPalette.brandDeep : sheet.env.textSecondary
                    Accessible.ignored: true
                }
            }
        }

        Row {
            objectName: "favouritesRow"
            spacing: 8
            opacity: sheet.model.working ? 0.5 : 1
            HoverHandler { id: favouritesHover }
            ToolTip.visible: favouritesHover.hovered
            ToolTip.delay: 800
            ToolTip.text: qsTr("Favourites are checked directly at launch and whenever the network changes")

            SettingsToggle {
                objectName: "favouritesToggle"
                anchors.verticalCenter: parent.verticalCenter
                enabled: !sheet.model.working
                environment: sheet.environment
                tint: DiruzizPalette.brandTint(sheet.env)
                label: qsTr("Add to Favourites")
                checked: sheet.model.addToFavourites
                onToggled: on => sheet.model.addToFavourites = on
            }
            QuillionText {
                anchors.verticalCenter: parent.verticalCenter
                textStyle: "callout"
                text: qsTr("Add to Favourites")
                color: sheet.env.text
                Accessible.ignored: true
            }
        }

        Item {
            width: parent.width
            height: addButton.implicitHeight

            BusyIndicator {
                objectName: "progress"
                visible: sheet.model.working
                running: sheet.model.working
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: qsTr("Adding")
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QuillionButton {
                    objectName: "cancelButton"
                    environment: sheet.environment
                    kind: "quiet"
                    text: qsTr("Cancel")
                    onClicked: sheet.close()
                }
                QuillionButton {
                    id: addButton
                    objectName: "addButton"
                    environment: sheet.environment
                    kind: "prominent"
                    text: qsTr("Add")
                    enabled: sheet.model.canAdd
                    opacity: enabled ? 1 : 0.45
                    onClicked: sheet.model.submit()
                }
            }
        }
    }
}

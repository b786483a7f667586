import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The tray popover, 300 wide and as tall as its content: the first waiting request and the
// first waiting phone offer, the Send and Receive menus, the nearby devices (a search field past
// five, a send-to mode for dropped files), up to three transfers, the update line and a footer
// with this computer, "Open Tidewick" and "More".
ColumnLayout {
    id: popover

    property MenuBarPopoverPresenter presenter
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property var p: presenter

    width: 300
    spacing: 0

    WaitingRequestRow {
        objectName: "waitingRow"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 8
        visible: popover.p && popover.p.waiting.shown === true
        environment: popover.env
        title: popover.p && popover.p.waiting.title ? popover.p.waiting.title : ""
        more: popover.p && popover.p.waiting.more ? popover.p.waiting.more : ""
        onShow: popover.p.showWaitingRequest()
    }
    // An offer from a phone, or a download from one that was put out of the way.
    WaitingRequestRow {
        objectName: "quickShareWaitingRow"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 8
        visible: popover.p && popover.p.quickShareWaiting.shown === true
        environment: popover.env
        title: popover.p && popover.p.quickShareWaiting.title ? popover.p.quickShareWaiting.title : ""
        more: popover.p && popover.p.quickShareWaiting.more ? popover.p.quickShareWaiting.more : ""
        onShow: popover.p.showWaitingOffer()
    }

    HubMenus {
        objectName: "hubMenus"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 14
        presenter: popover.p
        environment: popover.env
    }

    // The list header.
    Item {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 12
        Layout.bottomMargin: 6
        implicitHeight: popover.p && popover.p.header === "search" ? search.implicitHeight
                        : popover.p && popover.p.header === "sendTo" ? sendTo.implicitHeight
                        : nearby.implicitHeight
        SectionLabel {
            id: nearby
            objectName: "nearbyLabel"
            visible: popover.p && popover.p.header === "nearby"
            environment: popover.env
            text: qsTr("Nearby")
        }
        RowLayout {
            id: sendTo
            objectName: "sendToHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            visible: popover.p && popover.p.header === "sendTo"
            spacing: 8
            QuillionText {
                id: sendToTitle
                objectName: "sendToTitle"
                Layout.fillWidth: true
                text: popover.p ? popover.p.sendToTitle : ""
                textStyle: "headline"
                tabular: true
                color: popover.env.text
                HoverHandler { id: sendToHover }
                ToolTip.visible: sendToHover.hovered
                ToolTip.text: popover.p ? popover.p.sendToTooltip : ""
            }
            SoftCapsuleButton {
                objectName: "sendToCancel"
                environment: popover.env
                text: qsTr("Cancel")
                prominence: "secondary"
                size: "small"
                onClicked: popover.p.cancelSendTo()
            }
        }
        TextField {
            id: search
            objectName: "deviceSearch"
            anchors.left: parent.left
            anchors.right: parent.right
            visible: popover.p && popover.p.header === "search"
            placeholderText: qsTr("Search Devices")
            placeholderTextColor: popover.env.textSecondary
            color: popover.env.text
            font.pixelSize: 12
            padding: 4
            leftPadding: 8
            text: popover.p ? popover.p.state.search : ""
            onTextEdited: popover.p.state.search = text
            Accessible.name: qsTr("Search Devices")
            background: Rectangle {
                radius: 5
                color: popover.env.elevated
                border.width: 1
                border.color: popover.env.separator
                FocusRing {
                    target: search
                    environment: popover.env
                    radius: 8
                }
            }
        }
    }

    // The device area.
    Flickable {
        id: deviceList
        objectName: "deviceList"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        visible: popover.p && popover.p.deviceArea === "list"
        Layout.preferredHeight: visible ? Math.min(264, rows.implicitHeight) : 0
        contentHeight: rows.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: rows.implicitHeight > 264 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        Column {
            id: rows
            width: deviceList.width
            spacing: 2
            Repeater {
                model: popover.p ? popover.p.devices : []
                MenuDeviceRow {
                    required property var modelData
                    objectName: "deviceRow-" + modelData.fingerprint
                    width: rows.width
                    environment: popover.env
                    device: modelData
                    onClicked: popover.p.clickDevice(modelData.fingerprint)
                    onDroppedURLs: urls => popover.p.dropOnDevice(modelData.fingerprint, urls)
                    onSendText: popover.p.sendTextTo(modelData.fingerprint)
                }
            }
        }
    }
    QuillionText {
        objectName: "noMatches"
        Layout.leftMargin: 16
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        visible: popover.p && popover.p.deviceArea === "noMatches"
        text: qsTr("No matches")
        textStyle: "callout"
        color: popover.env.textSecondary
    }
    ColumnLayout {
        objectName: "emptyDevices"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        visible: popover.p && popover.p.deviceArea === "empty"
        spacing: 4
        Row {
            spacing: 6
            QuillionSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "dot.radiowaves.left.and.right"
                size: 13
                color: popover.env.textSecondary
            }
            QuillionText {
                objectName: "emptyText"
                text: popover.p ? popover.p.emptyText : ""
                textStyle: "callout"
                color: popover.env.textSecondary
            }
        }
        QuillionText {
            id: troubleshooter
            objectName: "troubleshooterLink"
            visible: popover.p && popover.p.showsTroubleshooterLink
            text: qsTr("Can't See Your Device?")
            textStyle: "subheadline"
            color: popover.env.accentDark
            font.underline: linkArea.containsMouse
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: popover.p.openTroubleshooter()
            Keys.onReturnPressed: popover.p.openTroubleshooter()
            Keys.onSpacePressed: popover.p.openTroubleshooter()
            MouseArea {
                id: linkArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: popover.p.openTroubleshooter()
            }
            FocusRing {
                target: troubleshooter
                environment: popover.env
                radius: 5
            }
        }
    }

    // Transfers.
    ColumnLayout {
        objectName: "transferSection"
        Layout.fillWidth: true
        visible: popover.p && popover.p.transfers.length > 0
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            implicitHeight: 1
            color: popover.env.separator
        }
        SectionLabel {
            Layout.leftMargin: 16
            Layout.bottomMargin: 4
            environment: popover.env
            text: qsTr("Transfers")
        }
        Column {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 2
            Repeater {
                model: popover.p ? popover.p.transfers : []
                MiniTransferRow {
                    required property var modelData
                    objectName: "transferRow-" + modelData.id
                    width: parent.width
                    environment: popover.env
                    transfer: modelData
                    onCancel: popover.p.cancelTransfer(modelData.id)
                    onReveal: popover.p.revealTransfer(modelData.id)
                }
            }
        }
    }

    PopoverUpdateRow {
        objectName: "updateRow"
        Layout.fillWidth: true
        updates: popover.p ? popover.p.updates : null
        environment: popover.env
        onOpen: popover.p.openUpdate()
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 1
        color: popover.env.separator
    }

    // Footer.
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 8
        Column {
            objectName: "footerSummary"
            Layout.fillWidth: true
            spacing: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: footerAlias.text + ", " + footerNetwork.text
            HoverHandler { id: footerHover }
            ToolTip.visible: footerHover.hovered
            ToolTip.delay: 800
            ToolTip.text: popover.p ? popover.p.footerTooltip : ""
            QuillionText {
                id: footerAlias
                objectName: "footerAlias"
                width: parent.width
                text: popover.p ? popover.p.alias : ""
                textStyle: "callout"
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                color: popover.env.text
            }
            Row {
                spacing: 4
                QuillionSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: popover.p ? popover.p.networkSymbol : ""
                    size: 11
                    color: popover.env.textSecondary
                }
                QuillionText {
                    id: footerNetwork
                    text: popover.p ? popover.p.networkTitle : ""
                    textStyle: "subheadline"
                    elide: Text.ElideRight
                    color: popover.env.textSecondary
                }
            }
        }
        SoftCapsuleButton {
            objectName: "openTidewick"
            environment: popover.env
            text: qsTr("Open Tidewick")
            prominence: "secondary"
            size: "small"
            onClicked: popover.p.openMain()
        }
        SoftIconButton {
            id: moreButton
            objectName: "moreButton"
            environment: popover.env
            systemImage: "ellipsis.circle"
            label: qsTr("More")
            // Above the button: the footer is the popover's last row, and a menu below it would
            // be pushed up over the button. Its height is known once it is open.
            onClicked: {
                moreMenu.parent = moreButton
                moreMenu.x = Qt.binding(() => moreButton.width - moreMenu.width)
                moreMenu.y = Qt.binding(() => -moreMenu.implicitHeight - 2)
                moreMenu.open()
            }
        }
    }

    SettingsMenu {
        id: moreMenu
        objectName: "moreMenu"
        environment: popover.env
        SettingsMenuItem {
            objectName: "moreSendText"
            environment: popover.env
            text: qsTr("Send Text…")
            enabled: popover.p ? popover.p.sendTextEnabled : false
            onTriggered: popover.p.sendText()
        }
        SettingsMenuItem {
            environment: popover.env
            text: qsTr("Settings…")
            onTriggered: popover.p.openSettings()
        }
        // The help links' items are made for the platform's menu type.
        Controls.Menu {
            id: helpMenu
            title: qsTr("Help")
            cascade: false
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: popover.env.separator
            }
        }
        SettingsMenuItem {
            environment: popover.env
            text: qsTr("About Tidewick")
            onTriggered: popover.p.openAbout()
        }
        SettingsMenuItem {
            environment: popover.env
            text: qsTr("Quit Tidewick")
            onTriggered: popover.p.quit()
        }
    }
    HelpMenuItems {
        menu: helpMenu
    }
}

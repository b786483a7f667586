import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// A received text or link: who sent it, the text exactly as sent (never read as markup), and
// Decline or Close, Open (web and mail links only, through the desktop's handler) and Copy.
FocusScope {
    id: view

    property QuillionEnvironment environment
    property TextMessageCard card
    readonly property color primary: environment ? environment.text : "black"

    implicitWidth: 420
    implicitHeight: content.implicitHeight + 48
    focus: true
    Accessible.role: Accessible.Grouping
    Accessible.name: card ? card.accessibleLabel : ""

    // A text that still waits for an answer is not declined by Escape: the panel steps out of
    // the way instead. A text already here just closes.
    Keys.onEscapePressed: (event) => {
        if (card.hasExpiry)
            event.accepted = false
        else
            card.dismiss()
    }
    Keys.onReturnPressed: card.copy()
    Keys.onEnterPressed: card.copy()

    Column {
        id: content
        x: 20
        y: 28
        width: view.width - 40
        spacing: 16

        SenderHeader {
            width: parent.width
            environment: view.environment
            alias: view.card.alias
            fullAlias: view.card.fullAlias
            symbolName: view.card.symbolName
            trusted: view.card.trusted
            caption: view.card.caption
        }

        Rectangle {
            width: parent.width
            height: Math.min(180, message.implicitHeight + 24)
            radius: 10
            color: Qt.rgba(view.primary.r, view.primary.g, view.primary.b, 0.05)
            Flickable {
                id: flick
                anchors.fill: parent
                contentWidth: width
                contentHeight: message.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
                TextEdit {
                    id: message
                    objectName: "messageText"
                    x: 12
                    y: 12
                    width: flick.width - 24
                    text: view.card.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: view.primary
                    selectionColor: DiruzizPalette.brandDeep
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            width: parent.width
            height: copyButton.implicitHeight
            ExpiryCountdown {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: view.card.hasExpiry
                environment: view.environment
                expiresAt: view.card.expiresAt
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QuillionButton {
                    objectName: "dismissButton"
                    environment: view.environment
                    kind: "quiet"
                    text: view.card.dismissTitle
                    onClicked: view.card.dismiss()
                    Accessible.description: view.card.dismissHelp
                    ToolTipArea { text: view.card.dismissHelp }
                }
                QuillionButton {
                    objectName: "openButton"
                    visible: view.card.canOpen
                    environment: view.environment
                    kind: "quiet"
                    text: "Open"
                    onClicked: view.card.open()
                    ToolTipArea { text: view.card.link }
                }
                QuillionButton {
                    id: copyButton
                    objectName: "copyButton"
                    environment: view.environment
                    text: "Copy"
                    enabled: view.card.armed
                    onClicked: view.card.copy()
                }
            }
        }
    }
}

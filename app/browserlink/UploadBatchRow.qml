import QtQuick
import Tidewick.Design
import Tidewick.App

// One batch of files a browser offers or sends through a receive link: who sends and how many,
// where the batch stands, and the buttons of that state. The values come from one batch of the
// latest snapshot (LinkSheetLists.batches); the sheet decides what the signals do.
DesignControl {
    id: row

    property string visitorName
    property string countText
    property string symbol: "globe"
    // "secondary", "green" or "orange".
    property string symbolColour: "secondary"
    property string status
    property string summary
    // "acceptDecline", "cancel", "reveal" or "".
    property string buttons
    property bool receiving: false
    property bool failed: false
    property real fraction: 0
    signal accept()
    signal decline()
    signal cancel()
    signal reveal()

    readonly property color green: dark ? "#30d158" : "#248a3d"
    readonly property color orange: dark ? "#ff9f0a" : "#c93400"
    readonly property color red: dark ? "#ff453a" : "#d70015"

    implicitWidth: 480
    implicitHeight: 60
    height: 60
    Accessible.role: Accessible.ListItem
    Accessible.name: visitorName + " " + countText + ", " + status

    Item {
        id: icon
        x: 24
        width: 24
        height: parent.height
        QuillionSymbol {
            objectName: "stateSymbol"
            anchors.centerIn: parent
            name: row.symbol
            size: 16
            color: row.symbolColour === "green" ? row.green
                 : row.symbolColour === "orange" ? row.orange : row.env.textSecondary
        }
    }
    Column {
        id: texts
        x: icon.x + icon.width + 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, actions.x - 8 - x)
        spacing: 4
        Row {
            width: parent.width
            spacing: 4
            QuillionText {
                id: sender
                objectName: "senderName"
                width: Math.min(implicitWidth, parent.width - count.implicitWidth - 4)
                text: row.visitorName
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: row.env.text
                Accessible.ignored: true
            }
            QuillionText {
                id: count
                objectName: "fileCount"
                text: row.countText
                textFormat: Text.PlainText
                maximumLineCount: 1
                color: row.env.textSecondary
                Accessible.ignored: true
            }
        }
        DiruzizRouteBar {
            objectName: "routeBar"
            visible: row.receiving
            width: parent.width
            environment: row.env
            progress: row.fraction
            outgoing: false
            barHeight: 12
            showsBoat: true
        }
        QuillionText {
            objectName: "batchStatus"
            width: parent.width
            text: row.status
            textFormat: Text.PlainText
            textStyle: "footnote"
            tabular: true
            maximumLineCount: 1
            elide: Text.ElideMiddle
            color: row.failed ? row.red : row.env.textSecondary
            Accessible.ignored: true
            HoverHandler {
                id: statusHover
            }
            PlainToolTip {
                visible: statusHover.hovered && row.summary !== ""
                text: row.summary
            }
        }
    }
    Row {
        id: actions
        x: row.width - 24 - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        QuillionButton {
            objectName: "declineButton"
            visible: row.buttons === "acceptDecline"
            environment: row.env
            kind: "quiet"
            text: qsTranslate("BrowserLink", "Decline")
            activeFocusOnTab: true
            onClicked: row.decline()
        }
        QuillionButton {
            objectName: "acceptButton"
            visible: row.buttons === "acceptDecline"
            environment: row.env
            kind: "prominent"
            text: qsTranslate("BrowserLink", "Accept")
            activeFocusOnTab: true
            onClicked: row.accept()
        }
        LinkPlainButton {
            objectName: "cancelButton"
            visible: row.buttons === "cancel"
            environment: row.env
            symbol: "xmark.circle.fill"
            symbolSize: 14
            toolTip: qsTranslate("BrowserLink", "Cancel")
            accessibleName: qsTranslate("BrowserLink", "Cancel")
            onClicked: row.cancel()
        }
        LinkPlainButton {
            objectName: "revealButton"
            visible: row.buttons === "reveal"
            environment: row.env
            text: qsTranslate("BrowserLink", "Show in Folder")
            onClicked: row.reveal()
        }
    }
}

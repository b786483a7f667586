import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// One browser that opened a share link: its device symbol, its name, what it has done, and the
// buttons that let it in or shut it out. The values come from one visitor of the latest
// snapshot (LinkSheetLists.visitors); the sheet decides what `allow` and `block` do.
DesignControl {
    id: row

    property string name
    property string symbol: "globe"
    property string status
    // "pending", "allowed" or "blocked".
    property string access: "pending"
    signal allow()
    signal block()

    readonly property bool hovering: hover.hovered

    implicitWidth: 480
    implicitHeight: Math.max(44, texts.implicitHeight + 12)
    Accessible.role: Accessible.ListItem
    Accessible.name: name + ", " + status

    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: if (row.access !== "blocked") menu.popup()
    }
    SettingsMenu {
        id: menu
        objectName: "visitorMenu"
        environment: row.env
        SettingsMenuItem {
            environment: row.env
            text: qsTranslate("BrowserLink", "Block")
            onTriggered: row.block()
        }
    }

    Item {
        id: icon
        x: 24
        width: 24
        height: parent.height
        QuillionSymbol {
            objectName: "platformSymbol"
            anchors.centerIn: parent
            name: row.symbol
            size: 16
            color: row.env.textSecondary
        }
    }
    Column {
        id: texts
        x: icon.x + icon.width + 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, buttons.x - 8 - x)
        spacing: 2
        QuillionText {
            objectName: "visitorName"
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: row.env.text
            Accessible.ignored: true
        }
        QuillionText {
            objectName: "visitorStatus"
            width: parent.width
            text: row.status
            textFormat: Text.PlainText
            textStyle: "footnote"
            tabular: true
            maximumLineCount: 1
            elide: Text.ElideRight
            color: row.env.textSecondary
            Accessible.ignored: true
        }
    }
    Row {
        id: buttons
        x: row.width - 24 - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        QuillionButton {
            objectName: "blockButton"
            visible: row.access === "pending"
            environment: row.env
            kind: "quiet"
            text: qsTranslate("BrowserLink", "Block")
            activeFocusOnTab: true
            onClicked: row.block()
        }
        QuillionButton {
            objectName: "allowButton"
            visible: row.access === "pending"
            environment: row.env
            kind: "prominent"
            text: qsTranslate("BrowserLink", "Allow")
            activeFocusOnTab: true
            onClicked: row.allow()
        }
        LinkPlainButton {
            id: quietBlock
            objectName: "hoverBlockButton"
            visible: row.access === "allowed"
            environment: row.env
            text: qsTranslate("BrowserLink", "Block")
            opacity: row.hovering || activeFocus ? 1 : 0
            Accessible.ignored: !(row.hovering || activeFocus)
            onClicked: row.block()
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// One file a share link offers: its type's icon, its path below what was shared (cut in the
// middle), how often browsers downloaded it, its size, and a button that stops sharing it,
// shown while the pointer is over the row.
DesignControl {
    id: row

    property string path
    property string name
    property string size
    property int downloads: 0
    property string icon
    signal remove()
    signal reveal()

    readonly property bool hovering: hover.hovered

    implicitWidth: 480
    implicitHeight: 36
    height: 36
    Accessible.role: Accessible.ListItem
    Accessible.name: path + (downloads > 0 ? ", " + countLabel.tip : "") + ", " + size

    HoverHandler {
        id: hover
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: menu.popup()
    }
    SettingsMenu {
        id: menu
        objectName: "fileMenu"
        environment: row.env
        SettingsMenuItem {
            environment: row.env
            text: qsTranslate("BrowserLink", "Show in Folder")
            onTriggered: row.reveal()
        }
        SettingsMenuItem {
            environment: row.env
            text: qsTranslate("BrowserLink", "Stop Sharing")
            onTriggered: row.remove()
        }
    }

    Image {
        id: iconImage
        x: 24
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        sourceSize: Qt.size(48, 48)
        fillMode: Image.PreserveAspectFit
        source: row.icon
        asynchronous: true
        Accessible.ignored: true
    }
    QuillionText {
        id: nameText
        objectName: "fileName"
        x: iconImage.x + iconImage.width + 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, trailing.x - 8 - x))
        text: row.path
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideMiddle
        color: row.env.text
        Accessible.ignored: true
        HoverHandler {
            id: nameHover
        }
        PlainToolTip {
            visible: nameHover.hovered
            text: row.path
        }
    }
    Row {
        id: trailing
        x: row.width - 24 - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Row {
            id: countLabel
            objectName: "downloadCount"
            readonly property string tip: row.downloads === 1
                ? qsTranslate("BrowserLink", "Downloaded %1 time").arg(row.downloads)
                : qsTranslate("BrowserLink", "Downloaded %1 times").arg(row.downloads)
            visible: row.downloads >= 1
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Accessible.role: Accessible.StaticText
            Accessible.name: tip
            QuillionSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.down.circle"
                size: 12
                color: row.env.textSecondary
            }
            QuillionText {
                objectName: "downloadCountText"
                anchors.verticalCenter: parent.verticalCenter
                text: String(row.downloads)
                textStyle: "footnote"
                tabular: true
                color: row.env.textSecondary
            }
            HoverHandler {
                id: countHover
            }
            PlainToolTip {
                visible: countHover.hovered
                text: countLabel.tip
            }
        }
        QuillionText {
            objectName: "fileSize"
            anchors.verticalCenter: parent.verticalCenter
            text: row.size
            textStyle: "callout"
            tabular: true
            color: row.env.textSecondary
            Accessible.ignored: true
        }
        LinkPlainButton {
            objectName: "removeButton"
            anchors.verticalCenter: parent.verticalCenter
            environment: row.env
            symbol: "xmark.circle.fill"
            symbolSize: 13
            opacity: row.hovering || activeFocus ? 1 : 0
            toolTip: qsTranslate("BrowserLink", "Stop Sharing This File")
            accessibleName: qsTranslate("BrowserLink", "Stop sharing %1").arg(row.name)
            onClicked: row.remove()
        }
    }
}

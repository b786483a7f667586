import QtQuick
import Tidewick.Design
import Tidewick.App

// The tray popover's row for a pending update: the symbol, "Version … is available" cut in its
// middle when long, and "Update…", which runs the popover's `opened` first and then opens the
// update. Takes no space while nothing is pending.
Item {
    id: row

    property QuillionEnvironment environment
    property var updater: QuillionUpdater
    readonly property string rowText: "Version " + updater.pendingUpdateVersion + " is available"
    // The popover's own action, run before the update opens.
    signal opened()

    function activate() {
        row.opened()
        row.updater.checkForUpdates()
    }

    visible: updater.hasPendingUpdate
    implicitWidth: visible ? content.implicitWidth : 0
    implicitHeight: visible ? content.implicitHeight : 0
    Accessible.role: Accessible.Button
    Accessible.name: rowText + ", Update\u2026"
    Accessible.onPressAction: activate()

    Row {
        id: content
        width: row.width
        spacing: 8

        QuillionSymbol {
            id: symbol
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle.fill"
            size: 16
            color: row.environment ? row.environment.accent : "#d23a3a"
            Accessible.ignored: true
        }
        Text {
            id: label
            objectName: "updateRowText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - symbol.width - button.width - 8 - 8 - 8)
            text: row.rowText
            textFormat: Text.PlainText
            font.pixelSize: 12
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: row.environment ? row.environment.text : "black"
            Accessible.ignored: true
        }
        Item { width: 8; height: 1 }
        QuillionButton {
            id: button
            objectName: "updateRowButton"
            anchors.verticalCenter: parent.verticalCenter
            environment: row.environment
            kind: "quiet"
            text: "Update\u2026"
            scale: 0.9
            activeFocusOnTab: row.visible
            onClicked: row.activate()
            Keys.onSpacePressed: clicked()
            Keys.onReturnPressed: clicked()
            Accessible.ignored: true
        }
    }
}

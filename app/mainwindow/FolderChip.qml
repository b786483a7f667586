import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The folder an incoming transfer was saved into, as a capsule; clicking it shows the folder
// selected in its parent folder.
DesignControl {
    id: chip

    property string path

    // From the title's natural width, so a chip given less cuts its title instead.
    implicitWidth: 7 + 11 + 4 + title.implicitWidth + 7
    implicitHeight: label.implicitHeight + 6
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: TransferFileRows.folderAccessibleName(path)
    Accessible.onPressAction: TransferFileRows.reveal(path)
    Keys.onSpacePressed: TransferFileRows.reveal(path)
    Keys.onReturnPressed: TransferFileRows.reveal(path)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.07)
    }
    FocusRing {
        radius: height / 2
    }

    Row {
        id: label
        x: 7
        y: 3
        spacing: 4
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "folder"
            size: 11
            color: chip.env.textSecondary
        }
        QuillionText {
            id: title
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, chip.width - 14 - 15))
            textStyle: "subheadline"
            elide: Text.ElideMiddle
            maximumLineCount: 1
            text: TransferFileRows.folderTitle(chip.path)
            color: chip.env.textSecondary
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: TransferFileRows.reveal(chip.path)
    }
    ToolTip.visible: area.containsMouse
    ToolTip.delay: 800
    ToolTip.text: TransferFileRows.folderTooltip(path)
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// One line of a transfer card's file list: the state mark, the name (cut in the middle, so the
// extension stays) and the size. A double click shows a received file in its folder.
DesignControl {
    id: row

    // A file row as TransferFileRows gives it.
    property var file: ({})
    // True for incoming transfers: a double click shows the written file.
    property bool revealable: false

    readonly property color green: dark ? "#30d158" : "#248a3d"
    readonly property color red: dark ? "#ff453a" : "#d70015"

    implicitWidth: 280
    implicitHeight: Math.max(14, name.implicitHeight)
    Accessible.role: Accessible.ListItem
    Accessible.name: file.accessibleName || ""

    Item {
        id: mark
        width: 14
        height: 14
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true

        QuillionSymbol {
            objectName: "stateSymbol"
            anchors.centerIn: parent
            visible: row.file.stateKind !== "transferring"
            name: row.file.symbol || ""
            size: 11
            color: row.file.symbolColour === "green" ? row.green
                 : row.file.symbolColour === "red" ? row.red : row.env.textTertiary
        }
        Canvas {
            objectName: "progressCircle"
            anchors.fill: parent
            visible: row.file.stateKind === "transferring"
            property real value: row.file.progress || 0
            property color track: row.env.separator
            property color tint: DiruzizPalette.brandTint(row.env)
            onValueChanged: requestPaint()
            onTintChanged: requestPaint()
            onPaint: {
                const context = getContext("2d")
                context.reset()
                const centre = width / 2
                const radius = centre - 1.5
                context.lineWidth = 2
                context.strokeStyle = track
                context.beginPath()
                context.arc(centre, centre, radius, 0, 2 * Math.PI)
                context.stroke()
                context.strokeStyle = tint
                context.beginPath()
                context.arc(centre, centre, radius, -Math.PI / 2,
                            -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, value)))
                context.stroke()
            }
        }
    }

    QuillionText {
        id: name
        objectName: "name"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, row.width - x - 10 - size.width)
        textStyle: "subheadline"
        maximumLineCount: 1
        // Names alike stay told apart: the end of the stem and the extension stay.
        text: FileNameElision.elided(row.file.name || "", font, width)
        color: row.env.text
        Accessible.ignored: true
    }

    // The size, or for a failed file why it failed, at most half the row.
    QuillionText {
        id: size
        objectName: row.file.failure ? "failure" : "size"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, row.width / 2)
        textStyle: "footnote"
        tabular: !row.file.failure
        maximumLineCount: 1
        elide: Text.ElideRight
        text: row.file.failure || row.file.byteText || ""
        color: row.file.failure ? row.env.textSecondary : row.env.textTertiary
        Accessible.ignored: true
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onDoubleClicked: {
            if (row.revealable && row.file.localPath)
                TransferFileRows.reveal(row.file.localPath)
        }
    }
    ToolTip.visible: area.containsMouse && !!file.tooltip
    ToolTip.delay: 800
    ToolTip.text: file.tooltip || ""
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// A running transfer: the route bar with the boat, then the current file and the bytes so far.
Column {
    id: row

    // fraction, outgoing, fileName, byteProgress
    property var progress: ({})
    property QuillionEnvironment environment

    width: parent ? parent.width : implicitWidth
    spacing: 6

    DiruzizRouteBar {
        objectName: "routeBar"
        width: row.width
        progress: row.progress.fraction !== undefined ? row.progress.fraction : 0
        outgoing: !!row.progress.outgoing
        barHeight: 18
        showsBoat: true
        environment: row.environment
    }
    Item {
        width: row.width
        height: fileLabel.implicitHeight
        QuillionText {
            id: fileLabel
            objectName: "currentFile"
            width: Math.max(0, parent.width - bytes.implicitWidth - 8)
            // A single space keeps the row's height while no file is named.
            text: row.progress.fileName ? row.progress.fileName : " "
            textStyle: "footnote"
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: row.environment.textSecondary
            HoverHandler { id: fileHover }
            PlainToolTip { visible: fileHover.hovered && !!row.progress.fileName; text: row.progress.fileName || "" }
        }
        QuillionText {
            id: bytes
            objectName: "byteProgress"
            anchors.right: parent.right
            text: row.progress.byteProgress || ""
            textStyle: "footnote"
            tabular: true
            color: row.environment.textSecondary
        }
    }
}

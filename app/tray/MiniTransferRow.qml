import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// One transfer in the tray popover: its direction, the other device, the route bar while it
// moves or its outcome, and a cancel or reveal button.
DesignControl {
    id: row

    property var transfer: ({})
    signal cancel()
    signal reveal()

    implicitWidth: 284
    implicitHeight: Math.max(28, texts.implicitHeight) + 8
    Accessible.role: Accessible.Grouping
    Accessible.name: (transfer.title || "") + ", " + (transfer.transferring ? bar.Accessible.description
                                                                           : transfer.statusText || "")

    QuillionSymbol {
        id: symbol
        x: 8
        width: 28
        anchors.verticalCenter: parent.verticalCenter
        name: row.transfer.incoming ? "arrow.down.circle.fill" : "arrow.up.circle.fill"
        size: 16
        color: row.transfer.tinted ? DiruzizPalette.brandDeep : row.env.textSecondary
    }
    Column {
        id: texts
        anchors.left: symbol.right
        anchors.leftMargin: 10
        anchors.right: trailing.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        QuillionText {
            objectName: "transferTitle"
            width: parent.width
            text: row.transfer.title || ""
            textStyle: "callout"
            elide: Text.ElideMiddle
            color: row.env.text
        }
        DiruzizRouteBar {
            id: bar
            objectName: "transferRouteBar"
            visible: row.transfer.transferring === true
            width: parent.width
            barHeight: 12
            showsBoat: true
            environment: row.env
            progress: row.transfer.transferring ? row.transfer.fraction : NaN
            outgoing: !row.transfer.incoming
        }
        QuillionText {
            objectName: "transferStatus"
            visible: row.transfer.transferring !== true
            width: parent.width
            text: row.transfer.statusText || ""
            textStyle: "subheadline"
            tabular: true
            elide: Text.ElideRight
            color: row.env.textSecondary
        }
    }
    SoftIconButton {
        id: trailing
        objectName: row.transfer.button === "cancel" ? "transferCancel" : "transferReveal"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: (row.transfer.button || "").length > 0
        width: visible ? implicitWidth : 0
        environment: row.env
        systemImage: row.transfer.button === "cancel" ? "xmark.circle.fill" : "magnifyingglass.circle.fill"
        label: row.transfer.button === "cancel" ? qsTr("Cancel Transfer") : qsTr("Show in Folder")
        onClicked: row.transfer.button === "cancel" ? row.cancel() : row.reveal()
    }
}

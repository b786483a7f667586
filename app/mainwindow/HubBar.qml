import QtQuick
import Tidewick.Design
import Tidewick.App

// The hub bar under the device board: "Send from This Computer" and "Receive on This
// Computer", each a card with one chip per kind of device. The cards stand side by side where
// the width allows, else one above the other.
DesignControl {
    id: bar

    property QtObject appModel
    readonly property bool sideBySide: HubActions.sideBySide(width, send.idealWidth,
                                                             receive.idealWidth)
    readonly property var kinds: ["iPhone", "android", "windowsLinux", "mac"]

    implicitHeight: 4 + 12 + (sideBySide ? Math.max(send.implicitHeight, receive.implicitHeight)
                                         : send.implicitHeight + 8 + receive.implicitHeight)

    component Group: DiruzizCardFrame {
        id: group
        property string direction
        property string title
        property string symbol
        readonly property real chipsWidth: {
            let sum = 0
            for (let i = 0; i < chips.count; ++i)
                sum += chips.itemAt(i) ? chips.itemAt(i).implicitWidth : 0
            return sum + 6 * (chips.count - 1)
        }
        readonly property real idealWidth: Math.ceil(Math.max(chipsWidth, label.implicitWidth)) + 20

        cornerRadius: 12
        environment: bar.environment
        implicitWidth: idealWidth
        // The tallest chip sets the row's height, so that a two-line name is never cut.
        readonly property real chipsHeight: {
            let tallest = 28
            for (let i = 0; i < chips.count; ++i)
                tallest = Math.max(tallest, chips.itemAt(i) ? chips.itemAt(i).implicitHeight : 0)
            return tallest
        }
        implicitHeight: 10 + label.implicitHeight + 8 + chipsHeight + 10
        Accessible.role: Accessible.Grouping
        Accessible.name: title

        HubGroupLabel {
            id: label
            x: 10
            y: 10
            symbol: group.symbol
            title: group.title
            color: bar.env.textSecondary
        }
        Row {
            id: row
            x: 10
            y: label.y + label.implicitHeight + 8
            width: group.width - 20
            spacing: 6
            // The chips share the row: each gets its ideal width plus an equal part of the rest.
            readonly property real extra: Math.max(0, (width - group.chipsWidth) / Math.max(1, chips.count))
            Repeater {
                id: chips
                model: bar.kinds
                HubChip {
                    required property string modelData
                    objectName: "chip-" + group.direction + "-" + modelData
                    environment: bar.environment
                    appModel: bar.appModel
                    direction: group.direction
                    device: modelData
                    width: implicitWidth + row.extra
                    height: group.chipsHeight
                }
            }
        }
    }

    Group {
        id: send
        objectName: "sendGroup"
        direction: "send"
        title: qsTr("Send from This Computer")
        symbol: "arrow.up.circle"
        x: 16
        y: bar.sideBySide ? 4 + (bar.height - 16 - height) / 2 : 4
        width: bar.sideBySide ? (bar.width - 32 - 12) / 2 : bar.width - 32
    }
    Group {
        id: receive
        objectName: "receiveGroup"
        direction: "receive"
        title: qsTr("Receive on This Computer")
        symbol: "arrow.down.circle"
        x: bar.sideBySide ? send.x + send.width + 12 : 16
        y: bar.sideBySide ? 4 + (bar.height - 16 - height) / 2 : send.y + send.height + 8
        width: send.width
    }
}

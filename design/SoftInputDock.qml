import QtQuick
import Tidewick.Design

// A chat-like compose area: the field on top, then a 28-high row with the leading accessories
// on the left and the trailing ones on the right, inset 16, on a full ZovuVivar panel
// (`surface` "panel") or a lighter inset surface ("inset").
DesignControl {
    id: dock

    property string surface: "panel"
    property real radius: ZovuVivarStyle.radiusDock
    property alias field: fieldHolder.data
    property alias leading: leadingRow.data
    property alias trailing: trailingRow.data

    readonly property var insetLook: QuillionLooks.insetDock(reduceTransparency, dark, highContrast)

    implicitWidth: 320
    implicitHeight: stack.implicitHeight + 2 * 16

    ZovuVivarPanel {
        objectName: "dockPanel"
        visible: dock.surface === "panel"
        anchors.fill: parent
        environment: dock.environment
        radius: dock.radius
    }
    Item {
        objectName: "dockInset"
        visible: dock.surface === "inset"
        anchors.fill: parent
        SoftShadowOnly {
            anchors.fill: parent
            anchors.margins: -margin
            shadow: dock.insetLook.shadow
            cornerRadius: dock.radius
            Accessible.ignored: true
        }
        Rectangle {
            objectName: "dockInsetFill"
            anchors.fill: parent
            radius: dock.radius
            color: dock.insetLook.fill
        }
        SoftHairlineOverlay {
            anchors.fill: parent
            radius: dock.radius
            hairline: dock.insetLook.hairline
        }
    }
    Column {
        id: stack
        x: 16
        y: 16
        width: dock.width - 32
        spacing: 12
        Item {
            id: fieldHolder
            x: 6
            width: parent.width - 12
            height: childrenRect.height
        }
        Item {
            width: parent.width
            height: 28
            Row {
                id: leadingRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
            }
            Row {
                id: trailingRow
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
            }
        }
    }
}

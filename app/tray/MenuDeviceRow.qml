import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Tidewick.Design
import Tidewick.App

// A nearby device in the tray popover: its badge (with the ring of a running transfer), name,
// description and route. A click sends files to it, files dropped on it are sent to it, and its
// context menu also offers "Send Text…".
DesignControl {
    id: row

    property var device: ({})
    signal clicked()
    signal droppedURLs(var urls)
    signal sendText()

    property bool hovering: area.containsMouse
    property bool targeted: drop.containsDrag
    readonly property color brand: DiruzizPalette.brandDeep

    implicitWidth: 284
    implicitHeight: Math.max(28, texts.implicitHeight) + 10
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: device.accessibleLabel || ""
    Accessible.onPressAction: row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onSpacePressed: row.clicked()
    Keys.onMenuPressed: contextMenu.popup(row, 8, row.height)

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: row.targeted ? Qt.rgba(row.brand.r, row.brand.g, row.brand.b, 0.16)
                            : (row.hovering || row.activeFocus)
                              ? Qt.rgba(row.env.text.r, row.env.text.g, row.env.text.b, 0.06)
                              : "transparent"
        border.width: row.targeted ? 1.5 : 0
        border.color: row.brand
    }
    FocusRing {
        gap: -1
        radius: 10
    }

    Item {
        id: badge
        x: 8
        width: 28
        height: 28
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Qt.rgba(row.brand.r, row.brand.g, row.brand.b,
                           row.hovering || row.targeted ? 0.18 : 0.1)
        }
        QuillionSymbol {
            anchors.centerIn: parent
            name: row.device.symbol || ""
            size: 13
            color: row.brand
        }
        Shape {
            objectName: "deviceRing"
            anchors.fill: parent
            visible: row.device.hasProgress === true
            antialiasing: true
            ShapePath {
                strokeColor: row.brand
                strokeWidth: 2
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 14
                    centerY: 14
                    radiusX: 13
                    radiusY: 13
                    startAngle: -90
                    sweepAngle: 360 * (row.device.ringFraction || 0.02)
                }
            }
        }
    }

    Column {
        id: texts
        anchors.left: badge.right
        anchors.leftMargin: 10
        anchors.right: pill.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Row {
            spacing: 4
            width: parent.width
            QuillionText {
                objectName: "deviceAlias"
                width: Math.min(implicitWidth, parent.width - (star.visible ? 12 : 0))
                text: row.device.alias || ""
                textStyle: "body"
                elide: Text.ElideMiddle
                color: row.env.text
            }
            QuillionSymbol {
                id: star
                anchors.verticalCenter: parent.verticalCenter
                visible: row.device.trusted === true
                name: "star.fill"
                size: 8
                color: row.brand
            }
        }
        QuillionText {
            width: parent.width
            text: row.device.platformLabel || ""
            textStyle: "subheadline"
            elide: Text.ElideRight
            color: row.env.textSecondary
        }
    }

    Rectangle {
        id: pill
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: route.implicitWidth + 12
        height: route.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(row.env.text.r, row.env.text.g, row.env.text.b, 0.07)
        QuillionText {
            id: route
            anchors.centerIn: parent
            text: row.device.routeLabel || ""
            textStyle: "caption"
            font.weight: Font.DemiBold
            color: row.env.textSecondary
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                contextMenu.popup()
            else
                row.clicked()
        }
    }
    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: drop => {
            drop.accept(Qt.CopyAction)
            row.droppedURLs(drop.urls)
        }
    }
    ToolTip.visible: area.containsMouse && !contextMenu.visible
    ToolTip.delay: 800
    ToolTip.text: row.device.alias || ""

    SettingsMenu {
        id: contextMenu
        environment: row.env
        SettingsMenuItem {
            environment: row.env
            text: qsTr("Send Files…")
            onTriggered: row.clicked()
        }
        SettingsMenuItem {
            environment: row.env
            text: qsTr("Send Text…")
            onTriggered: row.sendText()
        }
    }
}

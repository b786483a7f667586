import QtQuick
import Tidewick.Design
import Tidewick.App

// A trusted device: its icon (a green dot when a paired device is online), alias with the
// "Paired" badge, status line, the auto-accept switch and the remove button.
Item {
    id: row

    property QuillionEnvironment environment
    property color tint
    property var device: ({})
    property bool divider: false
    signal toggle(bool on)
    signal remove()

    implicitHeight: 48
    Accessible.role: Accessible.Grouping
    Accessible.name: device.alias || ""

    Rectangle {
        visible: row.divider
        x: 12
        width: row.width - 24
        height: 1
        color: row.environment.separator
    }
    Item {
        id: icon
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        Accessible.ignored: true
        QuillionSymbol {
            anchors.centerIn: parent
            name: row.device.symbol || ""
            size: 17
            color: SettingsStyle.brandRed
        }
        Rectangle {
            visible: row.device.showsDot || false
            width: 7
            height: 7
            radius: 3.5
            x: parent.width - 5
            y: parent.height - 5
            color: "#34C759"
        }
    }
    Column {
        x: icon.x + icon.width + 10
        anchors.verticalCenter: parent.verticalCenter
        width: toggleTitle.x - 8 - x
        spacing: 2
        // A long name is cut in its middle, so that the badge stays beside it and the switch
        // keeps its place.
        Row {
            id: nameRow
            width: parent.width
            spacing: 6
            QuillionText {
                objectName: "alias"
                width: Math.max(0, Math.min(implicitWidth, nameRow.width
                                            - (pairedBadge.visible ? pairedBadge.width + nameRow.spacing : 0)))
                text: row.device.alias || ""
                textFormat: Text.PlainText
                textStyle: "body"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: row.environment.text
            }
            Rectangle {
                id: pairedBadge
                visible: row.device.paired || false
                width: badge.implicitWidth + 12
                height: badge.implicitHeight + 2
                radius: height / 2
                color: row.environment.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.07)
                QuillionText {
                    id: badge
                    anchors.centerIn: parent
                    text: "Paired"
                    textStyle: "caption"
                    font.weight: Font.DemiBold
                    // On its own tinted fill the secondary shade falls short in dark.
                    color: row.environment.text
                }
            }
        }
        QuillionText {
            objectName: "statusLine"
            width: parent.width
            text: row.device.identityChanged ? "\u26A0 Identity changed. Remove and pair again."
                                             : (row.device.statusLine || "")
            textFormat: Text.PlainText
            textStyle: "subheadline"
            tabular: true
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.device.identityChanged ? SettingsStyle.brandRed : row.environment.textSecondary
        }
    }
    // The switch's visible label.
    QuillionText {
        id: toggleTitle
        objectName: "autoAcceptTitle"
        anchors.right: toggle.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.device.autoAcceptTitle || ""
        textStyle: "subheadline"
        color: row.environment.textSecondary
        enabled: toggle.enabled
        opacity: toggle.opacity
        Accessible.ignored: true
    }
    SettingsToggle {
        id: toggle
        anchors.right: removeButton.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        environment: row.environment
        tint: row.tint
        enabled: row.device.autoAcceptEnabled || false
        opacity: enabled ? 1 : 0.4
        label: row.device.autoAcceptLabel || ""
        checked: row.device.autoAccept || false
        Accessible.description: row.device.autoAcceptHelp || ""
        tooltip: row.device.autoAcceptHelp || ""
        onToggled: on => row.toggle(on)
    }
    FocusControl {
        id: removeButton
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        radius: 9
        environment: row.environment
        Accessible.role: Accessible.Button
        Accessible.name: (row.device.removeTooltip || "") + " " + (row.device.alias || "")
        onTriggered: row.remove()
        QuillionSymbol {
            anchors.centerIn: parent
            name: "minus.circle"
            size: 15
            color: row.environment.textSecondary
        }
        MouseArea {
            id: removeArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: removeButton.triggered()
        }
        PlainToolTip {
            visible: removeArea.containsMouse && text !== ""
            text: row.device.removeTooltip || ""
        }
    }
}

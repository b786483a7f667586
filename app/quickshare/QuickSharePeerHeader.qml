import QtQuick
import Tidewick.Design
import Tidewick.App

// The other device: its symbol in the tint, its name, and a detail line with the beta badge.
// Read as one element.
Row {
    id: header

    property string name
    property string symbol: "smartphone"
    property string detail
    property QuillionEnvironment environment
    property bool showsBadge: true

    width: parent ? parent.width : implicitWidth
    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: name + ", " + detail

    Item {
        width: 32
        height: 32
        anchors.verticalCenter: parent.verticalCenter
        QuillionSymbol {
            anchors.centerIn: parent
            name: header.symbol
            size: 22
            color: header.environment.tint
        }
    }
    Column {
        width: header.width - 44
        spacing: 2
        anchors.verticalCenter: parent.verticalCenter
        QuillionText {
            objectName: "peerName"
            width: parent.width
            text: header.name
            textStyle: "headline"
            elide: Text.ElideMiddle
            color: header.environment.text
            Accessible.ignored: true
            HoverHandler { id: nameHover }
            PlainToolTip { visible: nameHover.hovered; text: header.name }
        }
        Row {
            spacing: 6
            QuillionText {
                objectName: "peerDetail"
                anchors.verticalCenter: parent.verticalCenter
                text: header.detail
                textStyle: "subheadline"
                tabular: true
                color: header.environment.textSecondary
                Accessible.ignored: true
            }
            QuickShareBetaBadge {
                visible: header.showsBadge
                anchors.verticalCenter: parent.verticalCenter
                environment: header.environment
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The diruziz placeholder: a symbol on quiet radar rings, a title, a caption of at most 280 wide
// and the optional actions (a list of {text, onTriggered}), centred in all the space it is
// given.
Item {
    id: empty

    property string symbol
    property string title
    property string caption
    property var actions: []
    property QuillionEnvironment environment
    readonly property DiruzizFills fills: DiruzizFills {
        environment: empty.environment
    }
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment

    implicitWidth: column.implicitWidth + 2 * 24
    implicitHeight: column.implicitHeight + 2 * 24
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Column {
        id: column
        anchors.centerIn: parent
        // As wide as its widest part wants, within the space given.
        readonly property real natural: Math.max(120, titleText.implicitWidth,
                                                 Math.min(280, captionText.implicitWidth),
                                                 actionRow.implicitWidth)
        width: empty.width > 0 ? Math.min(natural, Math.max(0, empty.width - 2 * 24)) : natural
        spacing: 14

        Item {
            objectName: "emptyIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 120
            Accessible.ignored: true

            RadarRings {
                anchors.fill: parent
                animating: false
                minRadius: 26
                environment: empty.environment
            }
            Rectangle {
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: 24
                color: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                               DiruzizPalette.brandDeep.b, 0.12)
            }
            QuillionSymbol {
                anchors.centerIn: parent
                name: empty.symbol
                size: 20
                font.weight: Font.Medium
                color: DiruzizPalette.brandDeep
            }
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            spacing: 4

            QuillionText {
                id: titleText
                objectName: "emptyTitle"
                width: parent.width
                textStyle: "title3"
                text: empty.title
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: empty.env.text
            }
            QuillionText {
                id: captionText
                objectName: "emptyCaption"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(280, parent.width)
                textStyle: "callout"
                text: empty.caption
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: empty.env.textSecondary
            }
        }
        Row {
            id: actionRow
            objectName: "emptyActions"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: actionRepeater.count > 0
            spacing: 8

            Repeater {
                id: actionRepeater
                model: empty.actions
                delegate: SoftCapsuleButton {
                    required property var modelData
                    text: modelData.text
                    prominence: "secondary"
                    size: "small"
                    environment: empty.environment
                    activeFocusOnTab: true
                    onClicked: if (modelData.onTriggered) modelData.onTriggered()

                    FocusRing {
                        radius: height / 2
                    }
                }
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The easiest way of a choice: an icon badge, the title with "Easiest", the caption and, when
// the way has one, its button. The action goes to `perform`; the card does nothing itself.
DesignControl {
    id: card

    // A method as TransferHub.methods() gives it.
    property var method: ({})
    signal perform(string action, string appKind)

    readonly property bool hasButton: !!method.action && !!method.actionTitle

    implicitWidth: 384
    implicitHeight: content.implicitHeight + 28
    Accessible.role: Accessible.Grouping
    Accessible.name: method.title || ""

    // The diruziz card look: corner radius 12, not highlighted.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: DiruzizPalette.surfaceFill(card.env)
        border.width: card.highContrast ? 1 : 0.5
        border.color: DiruzizPalette.hairline(card.env)
        Accessible.ignored: true
    }

    Row {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 12

        Item {
            width: 32
            height: 32
            Accessible.ignored: true
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                               DiruzizPalette.brandDeep.b, 0.12)
            }
            QuillionSymbol {
                anchors.centerIn: parent
                name: card.method.symbol || ""
                size: 14
                font.weight: Font.Medium
                color: DiruzizPalette.brandDeep
            }
        }

        Column {
            width: content.width - 44
            spacing: 4

            Row {
                spacing: 6
                QuillionText {
                    anchors.verticalCenter: parent.verticalCenter
                    textStyle: "headline"
                    text: card.method.title || ""
                    color: card.env.text
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: easiest.implicitWidth + 12
                    height: easiest.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                                   DiruzizPalette.brandDeep.b, 0.12)
                    QuillionText {
                        id: easiest
                        anchors.centerIn: parent
                        textStyle: "caption"
                        font.weight: Font.DemiBold
                        text: qsTr("Easiest")
                        color: QuillionLooks.ink(DiruzizPalette.brandDeep, Qt.tint(
                                                     DiruzizPalette.surfaceFill(card.env),
                                                     parent.color))
                    }
                }
            }
            QuillionText {
                objectName: "caption"
                width: parent.width
                textStyle: "callout"
                wrapMode: Text.Wrap
                text: card.method.caption || ""
                color: card.env.textSecondary
            }
            Item {
                visible: card.hasButton
                width: button.implicitWidth
                height: button.implicitHeight + 6
                QuillionButton {
                    id: button
                    objectName: "actionButton"
                    y: 6
                    environment: card.environment
                    kind: "prominent"
                    text: card.method.actionTitle || ""
                    onClicked: card.perform(card.method.action, card.method.appKind)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// Where files without a destination go: one row per nearby device in board order; a click
// sends the waiting files there. Cancel (or Escape) drops them; the troubleshooter link keeps
// them.
DesignControl {
    id: picker

    property DeviceBoardPresenter presenter

    implicitWidth: 280
    implicitHeight: column.implicitHeight + 28
    focus: true
    Keys.onEscapePressed: presenter.pickerCancel()

    Column {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 10

        QuillionText {
            objectName: "pickerTitle"
            width: parent.width
            textStyle: "headline"
            tabular: true
            text: picker.presenter ? picker.presenter.pickerTitle : ""
            color: picker.env.text
            elide: Text.ElideRight
        }

        ListView {
            id: rows
            objectName: "pickerRows"
            visible: count > 0
            width: parent.width
            height: Math.min(contentHeight, 260)
            clip: true
            spacing: 2
            model: picker.presenter ? picker.presenter.cards : null
            ScrollBar.vertical: ScrollBar { policy: rows.contentHeight > 260 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            delegate: Rectangle {
                id: row
                required property string fingerprint
                required property string alias
                required property string platformLabel
                required property string symbolName
                objectName: "pickerRow-" + fingerprint
                width: rows.width
                height: rowContent.implicitHeight + 12
                radius: 6
                color: rowHover.hovered ? Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                                                  DiruzizPalette.brandDeep.b, 0.12) : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: picker.presenter.pickerRowLabel(alias, platformLabel)
                Accessible.onPressAction: picker.presenter.pickerSend(fingerprint)
                Keys.onReturnPressed: picker.presenter.pickerSend(fingerprint)
                Keys.onSpacePressed: picker.presenter.pickerSend(fingerprint)

                Row {
                    id: rowContent
                    x: 8
                    y: 6
                    width: parent.width - 16
                    spacing: 10
                    QuillionSymbol {
                        width: 22
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.symbolName
                        size: 15
                        color: DiruzizPalette.brandDeep
                    }
                    Column {
                        width: parent.width - 32
                        spacing: 1
                        QuillionText {
                            id: rowName
                            width: parent.width
                            textStyle: "body"
                            text: row.alias
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            color: picker.env.text
                        }
                        QuillionText {
                            width: parent.width
                            textStyle: "subheadline"
                            text: row.platformLabel
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: picker.env.textSecondary
                        }
                    }
                }
                HoverHandler { id: rowHover }
                TapHandler { onTapped: picker.presenter.pickerSend(row.fingerprint) }
                PlainToolTip {
                    visible: rowHover.hovered
                    text: row.alias
                }
            }
        }

        QuillionText {
            visible: rows.count === 0
            topPadding: 6
            bottomPadding: 6
            textStyle: "callout"
            color: picker.env.textSecondary
            text: qsTr("No devices nearby yet.")
        }

        Item {
            width: parent.width
            height: Math.max(link.implicitHeight, cancel.implicitHeight)
            QuillionText {
                id: link
                objectName: "pickerTroubleshooter"
                anchors.verticalCenter: parent.verticalCenter
                textStyle: "subheadline"
                color: DiruzizPalette.brandTint(picker.environment)
                font.underline: linkHover.hovered
                text: qsTr("Can't See Your Device?")
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.onPressAction: picker.presenter.pickerTroubleshooter()
                HoverHandler { id: linkHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: picker.presenter.pickerTroubleshooter() }
            }
            QuillionButton {
                id: cancel
                objectName: "pickerCancel"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                environment: picker.environment
                kind: "quiet"
                text: qsTr("Cancel")
                onClicked: picker.presenter.pickerCancel()
            }
        }
    }
}

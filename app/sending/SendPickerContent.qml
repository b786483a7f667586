import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// What the send picker shows: what goes, the nearby devices (or that it is still looking), and
// Cancel (Escape) and Send (Return; a double click on a device sends to it at once).
FocusScope {
    id: view

    property QuillionEnvironment environment
    property SendPickerView picker
    readonly property color primary: environment ? environment.text : "black"
    readonly property color secondary: environment ? environment.textSecondary : "grey"

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 16 + 8 + 16
    focus: true

    Keys.onEscapePressed: picker.cancel()
    Keys.onReturnPressed: if (picker.sendEnabled) picker.send()
    Keys.onEnterPressed: if (picker.sendEnabled) picker.send()

    Column {
        id: column
        x: 16
        y: 24
        width: view.width - 32
        spacing: 12

        Column {
            width: parent.width
            spacing: 2
            QuillionText {
                objectName: "pickerTitle"
                width: parent.width
                textStyle: "headline"
                tabular: true
                color: view.primary
                text: view.picker ? view.picker.titleText : ""
            }
            QuillionText {
                objectName: "pickerSummary"
                width: parent.width
                textStyle: "subheadline"
                color: view.secondary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideMiddle
                text: view.picker ? view.picker.summaryText : ""
                HoverHandler { id: summaryHover }
                PlainToolTip { visible: summaryHover.hovered; text: view.picker ? view.picker.summaryTooltip : "" }
            }
            ListView {
                objectName: "pickerItems"
                visible: count > 0
                width: parent.width
                height: Math.min(contentHeight, 120)
                clip: true
                interactive: contentHeight > height
                model: view.picker ? view.picker.itemPaths : []
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: QuillionText {
                    width: ListView.view.width
                    textStyle: "caption"
                    // Small type in the secondary colour reads at the edge of 4.5:1 on the screen.
                    color: view.primary
                    textFormat: Text.PlainText
                    // Whole paths, broken between words where a line allows it.
                    wrapMode: Text.Wrap
                    text: modelData
                }
            }
        }

        Column {
            objectName: "lookingForDevices"
            visible: view.picker && view.picker.rows.length === 0
            width: parent.width
            height: visible ? 120 : 0
            spacing: 6
            topPadding: 36
            QuillionSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "dot.radiowaves.left.and.right"
                size: 20
                color: Brand.color
            }
            QuillionText {
                anchors.horizontalCenter: parent.horizontalCenter
                textStyle: "callout"
                color: view.secondary
                text: qsTr("Looking for devices\u2026")
            }
        }

        Rectangle {
            visible: view.picker && view.picker.rows.length > 0
            width: parent.width
            height: view.picker ? view.picker.listHeight : 0
            radius: 6
            color: "transparent"
            border.width: 1
            border.color: DiruzizPalette.hairline(view.environment)
            ListView {
                id: list
                objectName: "pickerDevices"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                focus: true
                model: view.picker ? view.picker.rows : []
                currentIndex: {
                    const rows = view.picker ? view.picker.rows : []
                    for (let i = 0; i < rows.length; ++i)
                        if (rows[i].selected) return i
                    return -1
                }
                keyNavigationEnabled: false
                Keys.onUpPressed: if (currentIndex > 0) view.picker.selection = view.picker.rows[currentIndex - 1].fingerprint
                Keys.onDownPressed: if (currentIndex < count - 1) view.picker.selection = view.picker.rows[Math.max(0, currentIndex + 1)].fingerprint
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Devices")
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    height: 40
                    radius: 5
                    color: modelData.selected ? Qt.rgba(Brand.color.r, Brand.color.g, Brand.color.b, 0.18) : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.alias
                    Accessible.selected: modelData.selected
                    Accessible.onPressAction: view.picker.sendToFirst(modelData.fingerprint)
                    Row {
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 12
                        spacing: 10
                        QuillionSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 22
                            size: 15
                            name: row.modelData.symbolName
                            color: Brand.color
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 22 - 10 - (star.visible ? star.width + 10 : 0)
                            spacing: 1
                            QuillionText {
                                width: parent.width
                                textStyle: "body"
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                color: view.primary
                                text: row.modelData.alias
                            }
                            QuillionText {
                                width: parent.width
                                textStyle: "subheadline"
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                // On the selected row's tint the secondary grey falls below 4.5:1.
                                color: row.modelData.selected ? view.primary : view.secondary
                                text: row.modelData.platformLabel
                            }
                        }
                        QuillionSymbol {
                            id: star
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.trusted
                            name: "star.fill"
                            size: 10
                            color: row.modelData.selected ? view.primary : view.secondary
                            Accessible.name: qsTr("Trusted")
                        }
                    }
                    HoverHandler { id: rowHover }
                    PlainToolTip { visible: rowHover.hovered; text: row.modelData.alias }
                    TapHandler {
                        onTapped: view.picker.selection = row.modelData.fingerprint
                        onDoubleTapped: view.picker.sendToFirst(row.modelData.fingerprint)
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: sendButton.implicitHeight
            Row {
                anchors.verticalCenter: parent.verticalCenter
                visible: view.picker && view.picker.isSearching
                spacing: 6
                BusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    running: parent.visible
                }
                QuillionText {
                    anchors.verticalCenter: parent.verticalCenter
                    textStyle: "subheadline"
                    color: view.secondary
                    text: qsTr("Searching\u2026")
                }
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QuillionButton {
                    objectName: "pickerCancel"
                    environment: view.environment
                    kind: "quiet"
                    text: qsTr("Cancel")
                    onClicked: view.picker.cancel()
                }
                QuillionButton {
                    id: sendButton
                    objectName: "pickerSend"
                    environment: view.environment
                    text: qsTr("Send")
                    enabled: view.picker && view.picker.sendEnabled
                    onClicked: view.picker.send()
                }
            }
        }
    }
}

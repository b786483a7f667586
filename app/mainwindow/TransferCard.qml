import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// One transfer: direction, peer, state in words, the route-shaped progress bar while it runs,
// its files behind a disclosure, and the actions its state allows. Everything shown comes from
// the list model's row (`row`); the actions go back through the list model by transfer id.
DiruzizCardFrame {
    id: card

    // The list model's row: transferId, title, status, incoming, active, ...
    property var row: ({})
    property TransferListModel transfers
    // The visible part of the list in this card's coordinates: the file list builds only the
    // rows that show.
    property real viewportTop: 0
    property real viewportHeight: 100000
    // Whether the file list is open; the list model keeps it per transfer.
    readonly property bool expanded: !!row.expanded

    readonly property string transferId: row.transferId || ""
    readonly property real fileRowHeight: 16
    readonly property real fileRowSpacing: 4

    function toggleFiles(on) {
        if (transfers)
            transfers.setExpanded(transferId, on)
    }

    cornerRadius: 14
    highlighted: false
    implicitWidth: 296
    implicitHeight: column.implicitHeight + 24
    height: implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: card.row.title || ""
    // What the card shows after its title (the state, the progress with speed and time left,
    // why files failed), so that a screen reader reads the card as a person sees it.
    Accessible.description: card.row.description || ""

    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10

        // Direction, title and state, and the one button.
        Item {
            id: header
            width: parent.width
            height: Math.max(18, titles.implicitHeight)

            QuillionSymbol {
                objectName: "directionSymbol"
                name: card.row.incoming ? "arrow.down.circle.fill" : "arrow.up.circle.fill"
                size: 18
                color: card.row.symbolInBrand ? DiruzizPalette.brandDeep : card.env.textSecondary
                Accessible.ignored: true
            }
            Column {
                id: titles
                x: 28
                width: Math.max(0, header.width - x - 4 - headerButton.width)
                spacing: 2
                Row {
                    spacing: 6
                    width: parent.width
                    QuillionText {
                        id: title
                        objectName: "cardTitle"
                        width: Math.min(implicitWidth,
                                        titles.width - (badge.visible ? badge.width + 6 : 0))
                        textStyle: "headline"
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        text: card.row.title || ""
                        color: card.env.text
                        HoverHandler { id: titleHover }
                        HoverToolTip {
                            shown: titleHover.hovered
                            text: title.text
                        }
                    }
                    VerifiedBadge {
                        id: badge
                        objectName: "verifiedBadge"
                        anchors.verticalCenter: title.verticalCenter
                        visible: !!card.row.verified
                        environment: card.environment
                    }
                }
                QuillionText {
                    id: status
                    objectName: "statusText"
                    width: parent.width
                    textStyle: "subheadline"
                    tabular: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: card.row.status || ""
                    color: card.env.textSecondary
                    HoverHandler { id: statusHover }
                    HoverToolTip {
                        shown: statusHover.hovered
                        text: status.text
                    }
                }
                // Why files failed, once the transfer has ended.
                QuillionText {
                    objectName: "failureText"
                    visible: !!card.row.failure
                    width: parent.width
                    textStyle: "subheadline"
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    text: card.row.failure || ""
                    color: card.env.text
                }
            }
            TransferListIconButton {
                id: headerButton
                objectName: card.row.active ? "cancelButton" : "removeButton"
                anchors.right: parent.right
                environment: card.environment
                symbol: card.row.active ? "xmark.circle.fill" : "xmark"
                symbolSize: card.row.active ? 15 : 10
                symbolColor: card.row.active ? card.env.textSecondary : card.env.textTertiary
                tooltip: card.row.active ? qsTr("Cancel") : qsTr("Remove from List")
                Accessible.name: card.row.active ? qsTr("Cancel Transfer") : qsTr("Remove from List")
                onClicked: card.row.active ? card.transfers.cancel(card.transferId)
                                            : card.transfers.remove(card.transferId)
            }
        }

        // A text message: the text, and for a received one, Open and Copy. Built for text
        // transfers only.
        Loader {
            objectName: "messageBlock"
            active: !!card.row.isText
            visible: active
            width: parent.width
            sourceComponent: Column {
                spacing: 10
                TextEdit {
                    id: message
                    objectName: "messageText"
                    width: parent.width
                    height: Math.min(implicitHeight, 3 * fontMetrics.lineSpacing)
                    clip: true
                    text: card.row.messageText || ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 12
                    color: card.env.text
                    selectionColor: DiruzizPalette.brandDeep
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    FontMetrics {
                        id: fontMetrics
                        font: message.font
                    }
                }
                Row {
                    objectName: "messageActions"
                    visible: !!card.row.incoming
                    spacing: 8
                    SoftCapsuleButton {
                        objectName: "openLink"
                        visible: !!card.row.messageLink
                        environment: card.environment
                        prominence: "secondary"
                        size: "small"
                        text: qsTr("Open")
                        activeFocusOnTab: visible
                        onClicked: card.transfers.openLink(card.transferId)
                    }
                    SoftCapsuleButton {
                        id: copyButton
                        objectName: "copyText"
                        environment: card.environment
                        prominence: "secondary"
                        size: "small"
                        text: copyState.title
                        // As wide as the longer title, so that it keeps its width.
                        width: Math.ceil(Math.max(copyTitle.advanceWidth, copiedTitle.advanceWidth))
                               + 2 * look.inset
                        activeFocusOnTab: true
                        onClicked: {
                            card.transfers.copyText(card.transferId)
                            copyState.confirm()
                        }
                        CopyConfirmation {
                            id: copyState
                        }
                        TextMetrics {
                            id: copyTitle
                            font.pixelSize: copyButton.look.fontSize
                            font.weight: copyButton.look.medium ? Font.Medium : Font.Normal
                            text: copyState.titles[0]
                        }
                        TextMetrics {
                            id: copiedTitle
                            font: copyTitle.font
                            text: copyState.titles[1]
                        }
                    }
                }
            }
        }

        // Progress while the transfer runs; built only then.
        Loader {
            objectName: "progressBlock"
            active: !!card.row.showsProgress
            visible: active
            width: parent.width
            sourceComponent: Column {
                spacing: 5
                DiruzizRouteBar {
                    objectName: "routeBar"
                    width: parent.width
                    environment: card.environment
                    progress: card.row.progress >= 0 ? card.row.progress : NaN
                    outgoing: !card.row.incoming
                    barHeight: 18
                    showsBoat: true
                }
                Item {
                    width: parent.width
                    height: detail.implicitHeight
                    // The longest of the three texts that fits on one line.
                    TextMetrics {
                        id: fullWidth
                        font: detail.font
                        text: card.row.detailFull || ""
                    }
                    TextMetrics {
                        id: timeWidth
                        font: detail.font
                        text: card.row.detailTimeLeft || ""
                    }
                    QuillionText {
                        id: detail
                        objectName: "detailText"
                        width: parent.width
                        textStyle: "subheadline"
                        tabular: true
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: card.env.textSecondary
                        text: fullWidth.advanceWidth <= width ? (card.row.detailFull || "")
                            : timeWidth.advanceWidth <= width ? (card.row.detailTimeLeft || "")
                            : (card.row.detailBytes || "")
                        HoverHandler { id: detailHover }
                        HoverToolTip {
                            shown: detailHover.hovered
                            text: card.row.detailFull || ""
                        }
                    }
                }
            }
        }

        // The files, behind a disclosure.
        Column {
            id: fileBlock
            objectName: "fileList"
            visible: !!card.row.showsFileList
            width: parent.width
            spacing: 4

            Item {
                id: disclosure
                objectName: "fileListToggle"
                width: parent.width
                height: Math.max(14, fileLabel.implicitHeight)
                activeFocusOnTab: fileBlock.visible
                Accessible.role: Accessible.Button
                Accessible.name: fileLabel.text
                Accessible.checkable: true
                Accessible.checked: card.expanded
                Accessible.onPressAction: card.toggleFiles(!card.expanded)
                Keys.onSpacePressed: card.toggleFiles(!card.expanded)
                Keys.onReturnPressed: card.toggleFiles(!card.expanded)
                Keys.onRightPressed: card.toggleFiles(true)
                Keys.onLeftPressed: card.toggleFiles(false)

                QuillionSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: 9
                    rotation: card.expanded ? 0 : -90
                    color: card.env.textSecondary
                    Accessible.ignored: true
                }
                QuillionText {
                    id: fileLabel
                    objectName: "fileListLabel"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x
                    textStyle: "subheadline"
                    tabular: true
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    text: card.row.fileListLabel || ""
                    color: card.env.textSecondary
                    Accessible.ignored: true
                }
                FocusRing {
                    target: disclosure
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.toggleFiles(!card.expanded)
                }
            }

            // Only the rows in view are built; the area keeps the height of all of them.
            Item {
                id: filesArea
                objectName: "fileRows"
                visible: card.expanded
                width: parent.width
                readonly property var filesModel: card.expanded && card.transfers
                                                  ? card.transfers.files(card.transferId) : null
                readonly property int rowCount: filesModel ? filesModel.count : 0
                readonly property real stride: card.fileRowHeight + card.fileRowSpacing
                height: rowCount > 0 ? 4 + rowCount * stride - card.fileRowSpacing : 0
                readonly property real offset: column.y + fileBlock.y + y + 4
                readonly property real windowTop: Math.max(0, Math.min(height - 4,
                                                                 card.viewportTop - offset))
                readonly property real windowBottom: Math.max(windowTop, Math.min(height - 4,
                                                                      card.viewportTop + card.viewportHeight - offset))
                onWindowTopChanged: rows.contentY = windowTop
                ListView {
                    id: rows
                    x: 0
                    y: 4 + filesArea.windowTop
                    width: parent.width
                    height: filesArea.windowBottom - filesArea.windowTop
                    interactive: false
                    clip: true
                    currentIndex: -1  // a current row would be kept built out of view
                    spacing: card.fileRowSpacing
                    model: filesArea.filesModel
                    onCountChanged: {
                        currentIndex = -1
                        contentY = filesArea.windowTop
                    }
                    Component.onCompleted: contentY = filesArea.windowTop
                    delegate: FileRow {
                        required property var model
                        file: model.file
                        width: ListView.view.width
                        height: card.fileRowHeight
                        environment: card.environment
                        revealable: !!card.row.incoming
                    }
                }
            }
        }

        // Retry for a sent transfer; the save folder and Show in Folder for a received one.
        Item {
            objectName: "actionsRow"
            visible: !!card.row.showsActions
            width: parent.width
            height: Math.max(chip.visible ? chip.implicitHeight : 0, buttons.implicitHeight)
            FolderChip {
                id: chip
                objectName: "saveFolder"
                visible: !!card.row.incoming && !!card.row.saveFolder
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - buttons.width - 8)
                environment: card.environment
                path: card.row.saveFolder || ""
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                SoftCapsuleButton {
                    objectName: "retryFailed"
                    visible: !!card.row.canRetry
                    environment: card.environment
                    prominence: "secondary"
                    size: "small"
                    text: qsTr("Retry Failed")
                    activeFocusOnTab: visible
                    onClicked: card.transfers.retryFailed(card.transferId)
                }
                SoftCapsuleButton {
                    objectName: "showInFolder"
                    visible: !!card.row.canReveal
                    environment: card.environment
                    prominence: "secondary"
                    size: "small"
                    text: qsTr("Show in Folder")
                    activeFocusOnTab: visible
                    onClicked: card.transfers.reveal(card.transferId)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The request card: who sends what and how much, the files to pick from, the countdown, and
// Decline / more accept options / Accept. Every decision is the card model's.
FocusScope {
    id: view

    property QuillionEnvironment environment
    property IncomingRequestCard card
    readonly property color brand: DiruzizPalette.brandDeep
    readonly property int columns: Math.max(1, Math.floor((content.width + 8) / (86 + 8)))
    readonly property real cellWidth: Math.floor(Math.min(120 + 8, content.width / columns))
    readonly property int rows: card ? Math.ceil(card.fileCount / columns) : 0

    implicitWidth: 420
    implicitHeight: content.implicitHeight + 48
    focus: true
    Accessible.role: Accessible.Grouping
    Accessible.name: card ? card.accessibleLabel : ""

    // Escape is left to the panel, which steps out of the way: the request keeps waiting with
    // its countdown, and only Decline (its button, or Ctrl+D) refuses it.
    Shortcut {
        sequence: "Ctrl+D"
        onActivated: view.card.decline()
    }
    Keys.onReturnPressed: card.accept()
    Keys.onEnterPressed: card.accept()

    Column {
        id: content
        x: 20
        y: 28
        width: view.width - 40
        spacing: 16

        SenderHeader {
            width: parent.width
            environment: view.environment
            alias: view.card.alias
            fullAlias: view.card.fullAlias
            symbolName: view.card.symbolName
            trusted: view.card.trusted
            caption: view.card.caption
        }

        Item {
            objectName: "selectionRow"
            visible: view.card.showsCheckboxes
            width: parent.width
            height: visible ? selectionText.implicitHeight : 0
            QuillionText {
                id: selectionText
                objectName: "selectionText"
                anchors.verticalCenter: parent.verticalCenter
                text: view.card.selectionText
                textFormat: Text.PlainText
                textStyle: "subheadline"
                tabular: true
                color: view.environment ? view.environment.textSecondary : "gray"
            }
            FocusControl {
                id: selectAllButton
                objectName: "selectAllButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: selectAllTitle.implicitWidth
                height: selectAllTitle.implicitHeight
                radius: 4
                environment: view.environment
                Accessible.role: Accessible.Button
                Accessible.name: selectAllTitle.text
                onTriggered: view.card.toggleAll()
                QuillionText {
                    id: selectAllTitle
                    text: view.card.selectionButtonTitle
                    textFormat: Text.PlainText
                    textStyle: "subheadline"
                    color: DiruzizPalette.brandTint(view.environment)
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: selectAllButton.triggered()
                }
            }
        }

        // Tiles are made only for the rows in sight; from nine files on they scroll.
        GridView {
            id: grid
            objectName: "fileGrid"
            width: parent.width
            height: view.card.usesScrollArea ? 232 : view.rows * cellHeight
            topMargin: view.card.usesScrollArea ? 2 : 0
            bottomMargin: view.card.usesScrollArea ? 2 : 0
            clip: view.card.usesScrollArea
            interactive: view.card.usesScrollArea
            boundsBehavior: Flickable.StopAtBounds
            cellWidth: view.cellWidth
            cellHeight: 118
            model: view.card.files
            activeFocusOnTab: view.card.showsCheckboxes
            keyNavigationEnabled: true
            Keys.onSpacePressed: view.card.toggle(currentIndex)
            ScrollBar.vertical: ScrollBar { policy: view.card.usesScrollArea ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            Accessible.role: Accessible.List
            Accessible.name: "Files"
            delegate: Item {
                required property int index
                required property string fileName
                required property string label
                required property string sizeText
                required property bool selected
                required property string previewSource
                required property string iconName
                required property string accessibleLabel
                width: grid.cellWidth
                height: grid.cellHeight
                // The tile the arrows and Space work on, while the grid has the focus.
                FocusRing {
                    environment: view.environment
                    gap: -2
                    visible: grid.activeFocus && parent.GridView.isCurrentItem
                }
                FileTile {
                    anchors.centerIn: parent
                    width: Math.min(120, parent.width - 8)
                    height: parent.height - 8
                    environment: view.environment
                    fileName: parent.fileName
                    label: parent.label
                    sizeText: parent.sizeText
                    previewSource: parent.previewSource
                    iconName: parent.iconName
                    accessibleLabel: parent.accessibleLabel
                    selected: parent.selected
                    showsCheckbox: view.card.showsCheckboxes
                    onToggle: view.card.toggle(parent.index)
                }
            }
        }

        Item {
            width: parent.width
            height: Math.max(acceptButton.implicitHeight, countdown.implicitHeight)
            ExpiryCountdown {
                id: countdown
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - actions.width - 8)
                environment: view.environment
                expiresAt: view.card.expiresAt
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QuillionButton {
                    objectName: "declineButton"
                    environment: view.environment
                    kind: "quiet"
                    text: "Decline"
                    Accessible.description: "Ctrl+D"
                    onClicked: view.card.decline()
                }
                FocusControl {
                    id: moreButton
                    objectName: "moreButton"
                    width: 22
                    height: acceptButton.height
                    radius: 4
                    environment: view.environment
                    enabled: view.card.canAccept
                    opacity: enabled ? 1 : 0.4
                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: "More Accept Options"
                    onTriggered: menu.popup(moreButton, 0, moreButton.height)
                    QuillionSymbol {
                        id: chevron
                        anchors.centerIn: parent
                        name: "chevron.down"
                        size: 12
                        color: view.environment ? view.environment.textSecondary : "gray"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: moreButton.triggered()
                        ToolTipArea { text: "More Accept Options" }
                    }
                    Menu {
                        id: menu
                        objectName: "acceptMenu"
                        MenuItem {
                            id: alwaysAcceptItem
                            objectName: "alwaysAcceptItem"
                            Accessible.onPressAction: if (enabled) alwaysAcceptItem.triggered()
                            text: "Accept and Always Accept from This Device"
                            visible: view.card.canAlwaysAccept
                            height: visible ? implicitHeight : 0
                            onTriggered: view.card.acceptAlways()
                        }
                        MenuItem {
                            id: saveToItem
                            objectName: "saveToItem"
                            Accessible.onPressAction: if (enabled) saveToItem.triggered()
                            text: "Save to\u2026"
                            onTriggered: view.card.saveTo()
                        }
                    }
                }
                QuillionButton {
                    id: acceptButton
                    objectName: "acceptButton"
                    environment: view.environment
                    text: "Accept"
                    enabled: view.card.canAccept && view.card.armed
                    onClicked: view.card.accept()
                }
            }
        }
    }
}

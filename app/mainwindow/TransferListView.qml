import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The transfers column: every transfer as a card, newest first, or the empty state; below them
// "Clear Finished" while any transfer has ended.
DesignControl {
    id: view

    property QtObject appModel
    readonly property alias transfers: transfers
    readonly property alias list: cards

    TransferListModel {
        id: transfers
        appModel: view.appModel
    }

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Transfers")

    DiruzizEmptyState {
        objectName: "transfersEmpty"
        anchors.fill: parent
        visible: transfers.count === 0
        environment: view.environment
        symbol: "ferry"
        title: qsTr("No Transfers")
        caption: qsTr("Files you send and receive appear here.")
    }

    ListView {
        id: cards
        objectName: "transferCards"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.visible ? bar.top : parent.bottom
        visible: transfers.count > 0
        clip: true
        model: transfers
        spacing: 10
        topMargin: 12
        bottomMargin: 12
        leftMargin: 12
        rightMargin: 12
        reuseItems: false
        // No highlight and no current card: otherwise the current card is kept built out of
        // view and, as new transfers push it down, the view's invisible highlight chases it at
        // 400 px/s for minutes, redrawing the whole window every frame.
        currentIndex: -1
        highlightFollowsCurrentItem: false
        onCountChanged: {
            currentIndex = -1
            Qt.callLater(cards.orderForTab)
        }
        // Tab follows the item tree, where a new transfer's card comes last although it shows
        // first: the cards are put in the order they read, top to bottom.
        function orderForTab() {
            for (let i = count - 2; i >= 0; --i) {
                const card = itemAtIndex(i)
                const below = itemAtIndex(i + 1)
                if (card && below)
                    TabOrder.placeBefore(card, below)
            }
        }
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: false
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        delegate: TransferCard {
            required property var model
            required property int index
            width: ListView.view.width - 24
            environment: view.environment
            transfers: view.transfers
            row: model
            // The part of the list that shows, in the card's own coordinates.
            viewportTop: cards.contentY - y
            viewportHeight: cards.height
            // A card made as the list scrolls comes last in the item tree too.
            Component.onCompleted: Qt.callLater(cards.orderForTab)
        }
    }

    Rectangle {
        id: bar
        objectName: "clearFinishedBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: transfers.hasFinished
        height: clear.implicitHeight + 16
        color: DiruzizPalette.transferBarFill(view.env)
        Rectangle {
            width: parent.width
            height: 1
            color: DiruzizPalette.hairline(view.env)
        }
        SoftCapsuleButton {
            id: clear
            objectName: "clearFinished"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            environment: view.environment
            prominence: "secondary"
            size: "small"
            text: qsTr("Clear Finished")
            activeFocusOnTab: true
            onClicked: transfers.clearFinished()
        }
    }
}

import QtQuick
import Tidewick.App

// A card as the board places it: one row of the board presenter's cards model, with the
// board's clicks, keys, menu and drops.
DeviceCard {
    id: boardCard

    required fingerprint
    required alias
    required platformLabel
    required symbolName
    required accessibleLabel
    required trusted
    required isMyMac
    required property int index
    required property bool selected
    required property real progress
    required property bool docked
    required property point center
    property Item boardView
    readonly property DeviceBoardPresenter presenter: boardView ? boardView.presenter : null

    objectName: "card-" + fingerprint
    environment: boardView ? boardView.environment : null
    routeLabel: presenter ? presenter.routeLabel : ""
    activeProgress: progress
    isSelected: selected
    acceptsDrops: presenter ? presenter.running : false

    Keys.onPressed: (event) => boardView.handleKey(event)
    Keys.onMenuPressed: boardView.openMenu(boardCard, fingerprint, width / 2, height / 2)
    onActiveFocusChanged: if (activeFocus) presenter.focusedPeerID = fingerprint
    onClicked: presenter.clickCard(fingerprint)
    onMenuRequested: (x, y) => boardView.openMenu(boardCard, fingerprint, x, y)
    onDroppedURLs: (urls) => presenter.dropOnCard(fingerprint, urls)
}

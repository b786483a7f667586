import QtQuick
import Tidewick.App

// A card as the board places it: one row of the board presenter's cards model (the view's
// `model` of the delegate), with the board's clicks, keys, menu and drops.
DeviceCard {
    id: boardCard

    property Item boardView
    readonly property var row: typeof model !== "undefined" && model ? model : ({})
    readonly property bool docked: row.docked === true
    readonly property point center: row.center !== undefined ? row.center : Qt.point(0, 0)
    readonly property DeviceBoardPresenter presenter: boardView ? boardView.presenter : null

    fingerprint: row.fingerprint !== undefined ? row.fingerprint : ""
    alias: row.alias !== undefined ? row.alias : ""
    platformLabel: row.platformLabel !== undefined ? row.platformLabel : ""
    symbolName: row.symbolName !== undefined ? row.symbolName : ""
    accessibleLabel: row.accessibleLabel !== undefined ? row.accessibleLabel : ""
    trusted: row.trusted === true
    isMyMac: row.isMyMac === true
    activeProgress: row.progress !== undefined ? row.progress : -1
    isSelected: row.selected === true

    objectName: "card-" + fingerprint
    environment: boardView ? boardView.environment : null
    routeLabel: presenter ? presenter.routeLabel : ""
    acceptsDrops: presenter ? presenter.running : false

    Keys.onPressed: (event) => boardView.handleKey(event)
    Keys.onMenuPressed: boardView.openMenu(boardCard, fingerprint, width / 2, height / 2)
    onActiveFocusChanged: if (activeFocus && presenter) presenter.focusedPeerID = fingerprint
    onClicked: if (presenter) presenter.clickCard(fingerprint)
    onMenuRequested: (x, y) => boardView.openMenu(boardCard, fingerprint, x, y)
    onDroppedURLs: (urls) => { if (presenter) presenter.dropOnCard(fingerprint, urls) }
}

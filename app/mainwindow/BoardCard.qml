import QtQuick
import Tidewick.Design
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
    routeSymbol: presenter ? presenter.routeSymbol : "network"
    acceptsDrops: presenter ? presenter.running : false

    // Entering and leaving the board: `appear` runs 0 → 1 (and back) with the smooth spring, the
    // card scaling from 0.96 about its centre as it fades; a fade alone under reduce motion.
    property real appear: 1
    readonly property var appearMotion: ZovuVivarStyle.quillionMotion("smooth", reduceMotion)
    opacity: appear
    // In the list only while it scales: any Scale there, even at 1, keeps the renderer from
    // batching the card's text and rounded shapes.
    transform: appear < 1 && !reduceMotion ? [entranceScale] : []
    Scale {
        id: entranceScale
        origin.x: boardCard.width / 2
        origin.y: boardCard.height / 2
        xScale: 0.96 + 0.04 * boardCard.appear
        yScale: xScale
    }
    function enter() { appearAnimation.restart() }
    NumberAnimation {
        id: appearAnimation
        target: boardCard
        property: "appear"
        from: 0
        to: 1
        duration: boardCard.appearMotion.duration
        easing.type: boardCard.appearMotion.easingType
        easing.overshoot: boardCard.appearMotion.overshoot
    }

    Keys.onPressed: (event) => boardView.handleKey(event)
    Keys.onMenuPressed: boardView.openMenu(boardCard, fingerprint, width / 2, height / 2, true)
    onActiveFocusChanged: {
        if (activeFocus && presenter)
            presenter.focusedPeerID = fingerprint
        else if (!activeFocus && boardView)
            boardView.cardFocusLost()
    }
    onClicked: if (presenter) presenter.clickCard(fingerprint)
    onMenuRequested: (x, y) => boardView.openMenu(boardCard, fingerprint, x, y)
    onDroppedURLs: (urls) => { if (presenter) presenter.dropOnCard(fingerprint, urls) }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The board of nearby devices: the radar while nobody is around, the diruziz with up to four
// docked cards and their routes when they fit, otherwise a scrolling grid. Files dropped on a
// card go to that device; files dropped beside the cards wait for the device picker.
DesignControl {
    id: board

    property QtObject appModel
    readonly property alias presenter: presenter
    property bool boardTargeted: false

    DeviceBoardPresenter {
        id: presenter
        appModel: board.appModel
        boardWidth: board.width
        boardHeight: board.height
    }

    // The card whose fingerprint the presenter holds takes the keyboard focus.
    function focusCard() {
        const row = presenter.cards.indexOf(presenter.focusedPeerID)
        if (row < 0)
            return
        if (arrangementLoader.item && arrangementLoader.item.cardAt) {
            const item = arrangementLoader.item.cardAt(row)
            if (item && !item.activeFocus)
                item.forceActiveFocus()
        }
    }
    Connections {
        target: presenter
        function onFocusChanged() { board.focusCard() }
        function onStateChanged() { board.followPicker() }
    }
    // The picker is open exactly while the model asks for it.
    function followPicker() {
        if (presenter.showDevicePicker && !picker.visible)
            picker.open()
        else if (!presenter.showDevicePicker && picker.visible)
            picker.close()
    }
    // A card lost the keyboard focus: once focus has settled, clear the mirror unless another
    // card holds it now. A window that merely goes inactive keeps it.
    function cardFocusLost() {
        Qt.callLater(function() {
            if (!hostWindow || !hostWindow.active || presenter.focusedPeerID === "")
                return
            for (let item = hostWindow.activeFocusItem; item; item = item.parent) {
                if (item.objectName.startsWith("card-") && item.boardView === board)
                    return
            }
            presenter.focusedPeerID = ""
        })
    }
    readonly property var hostWindow: Window.window
    onHostWindowChanged: followPicker()
    Component.onCompleted: followPicker()

    function handleKey(event) {
        switch (event.key) {
        case Qt.Key_Up: presenter.moveFocus(0); event.accepted = true; break
        case Qt.Key_Down: presenter.moveFocus(1); event.accepted = true; break
        case Qt.Key_Left: presenter.moveFocus(2); event.accepted = true; break
        case Qt.Key_Right: presenter.moveFocus(3); event.accepted = true; break
        case Qt.Key_Return:
        case Qt.Key_Enter: event.accepted = presenter.pressReturn(); break
        case Qt.Key_Space: event.accepted = presenter.pressSpace(); break
        default: event.accepted = false
        }
    }

    function openMenu(card, fingerprint, x, y, fromKeyboard) {
        while (cardMenu.count > 0)
            cardMenu.takeItem(0).destroy()
        const items = presenter.menuItems(fingerprint)
        for (let i = 0; i < items.length; ++i) {
            if (items[i].separatorBefore)
                cardMenu.addItem(separatorComponent.createObject(null))
            cardMenu.addItem(menuItemComponent.createObject(null, {
                text: items[i].title, enabled: items[i].enabled,
                menuAction: items[i].action, fingerprint: fingerprint }))
        }
        cardMenu.popup(card, x, y)
        // From the keyboard the first item takes the focus, as Down then expects; from the
        // pointer none does.
        cardMenu.currentIndex = -1
        for (let i = 0; fromKeyboard && i < cardMenu.count; ++i) {
            const entry = cardMenu.itemAt(i)
            if (entry && entry.enabled && entry.text !== undefined) {
                cardMenu.currentIndex = i
                break
            }
        }
    }
    CommandMenu {
        id: cardMenu
        environment: board.environment
        objectName: "cardMenu"
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: menuItemComponent
        CommandMenuItem {
            property string menuAction
            property string fingerprint
            onTriggered: presenter.triggerMenuItem(fingerprint, menuAction)
        }
    }

    // Drops beside the cards; the cards' own drop targets lie above.
    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            if (!drag.hasUrls) {
                drag.accepted = false
                return
            }
            drag.accept(Qt.CopyAction)
            board.boardTargeted = true
        }
        onExited: board.boardTargeted = false
        onDropped: (drop) => {
            board.boardTargeted = false
            drop.accept(Qt.CopyAction)
            presenter.dropOnBoard(drop.urls)
        }
    }

    Component {
        id: emptyComponent
        Item {
            function cardAt(row) { return null }
            RadarEmptyState {
                objectName: "radarEmptyState"
                anchors.fill: parent
                environment: board.environment
            }
        }
    }

    Component {
        id: diruzizComponent
        Item {
            id: diruziz
            function cardAt(row) { return cards.itemAt(row) }
            // Cards present when the arrangement comes on screen arrive with it; later ones enter.
            property bool settled: false
            Component.onCompleted: Qt.callLater(() => { diruziz.settled = true })
            Component.onDestruction: settled = false
            DiruzizRoutesLayer {
                objectName: "routesLayer"
                anchors.fill: parent
                model: presenter.routes
                environment: board.environment
            }
            DiruzizDock {
                objectName: "dock"
                x: presenter.diruzizPoint.x - width / 2
                y: presenter.diruzizPoint.y - height / 2
                searching: presenter.searching
                environment: board.environment
            }
            Repeater {
                id: cards
                model: presenter.cards
                // The Repeater drops a card at once; a still copy fades out in its place. A card
                // that only moves is removed and put back, so the copy waits for the update to end.
                onItemRemoved: (index, item) => {
                    if (!diruziz.settled)
                        return
                    const fingerprint = item.fingerprint
                    const copy = {
                        x: item.x, y: item.y, width: item.width, height: item.height,
                        alias: item.alias, platformLabel: item.platformLabel,
                        symbolName: item.symbolName, trusted: item.trusted, isMyMac: item.isMyMac,
                        routeLabel: item.routeLabel, routeSymbol: item.routeSymbol, isSelected: item.isSelected,
                        environment: board.environment }
                    Qt.callLater(() => {
                        if (diruziz.settled && presenter.cards.indexOf(fingerprint) < 0)
                            leavingCard.createObject(diruziz, copy)
                    })
                }
                delegate: BoardCard {
                    id: dockedCard
                    readonly property var smooth: ZovuVivarStyle.quillionMotion("smooth", board.reduceMotion)
                    boardView: board
                    visible: docked
                    width: 150
                    height: implicitHeight
                    Component.onCompleted: if (diruziz.settled) enter()
                    x: center.x - width / 2
                    y: center.y - height / 2
                    // Cards move along the arc as devices come and go; under reduce motion they
                    // take their places at once.
                    Behavior on x {
                        enabled: !board.reduceMotion
                        NumberAnimation { duration: dockedCard.smooth.duration; easing.type: dockedCard.smooth.easingType }
                    }
                    Behavior on y {
                        enabled: !board.reduceMotion
                        NumberAnimation { duration: dockedCard.smooth.duration; easing.type: dockedCard.smooth.easingType }
                    }
                }
            }
        }
    }

    Component {
        id: leavingCard
        DeviceCard {
            id: ghost
            objectName: "leavingCard"
            readonly property var motion: ZovuVivarStyle.quillionMotion("smooth", reduceMotion)
            enabled: false
            acceptsDrops: false
            activeFocusOnTab: false
            Accessible.ignored: true
            transform: Scale {
                origin.x: ghost.width / 2
                origin.y: ghost.height / 2
                xScale: ghost.reduceMotion ? 1 : 0.96 + 0.04 * Math.max(0, ghost.opacity)
                yScale: xScale
            }
            NumberAnimation on opacity {
                from: 1
                to: 0
                duration: ghost.motion.duration
                easing.type: ghost.motion.easingType
                easing.overshoot: ghost.motion.overshoot
                onFinished: ghost.destroy()
            }
        }
    }

    Component {
        id: gridComponent
        GridView {
            id: grid
            function cardAt(row) {
                positionViewAtIndex(row, GridView.Contain)
                return itemAtIndex(row)
            }
            clip: true
            leftMargin: 24 + (cellWidth - 16 - presenter.gridCardWidth) / 2
            // Each cell carries the spacing after it; the last one's lies in the padding.
            rightMargin: 24 - 16
            topMargin: 24
            bottomMargin: 24
            cellWidth: presenter.gridCellWidth
            cellHeight: 184
            model: presenter.cards
            keyNavigationEnabled: false
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: BoardCard {
                boardView: board
                width: presenter.gridCardWidth
            }
            // Cards come and go with the smooth spring, scaling from 0.96 as they fade; under
            // reduce motion without any transition.
            readonly property var smooth: ZovuVivarStyle.quillionMotion("smooth", false)
            add: Transition {
                enabled: !board.reduceMotion
                NumberAnimation { property: "appear"; from: 0; to: 1; duration: grid.smooth.duration; easing.type: grid.smooth.easingType; easing.overshoot: grid.smooth.overshoot }
            }
            remove: Transition {
                enabled: !board.reduceMotion
                NumberAnimation { property: "appear"; to: 0; duration: grid.smooth.duration; easing.type: grid.smooth.easingType; easing.overshoot: grid.smooth.overshoot }
            }
            displaced: Transition {
                enabled: !board.reduceMotion
                NumberAnimation { properties: "x,y"; duration: grid.smooth.duration; easing.type: grid.smooth.easingType; easing.overshoot: grid.smooth.overshoot }
            }
        }
    }

    Loader {
        id: arrangementLoader
        anchors.fill: parent
        sourceComponent: presenter.arrangement === "empty" ? emptyComponent
                       : presenter.arrangement === "diruziz" ? diruzizComponent : gridComponent
        opacity: status === Loader.Ready ? 1 : 0
        Behavior on opacity { enabled: !board.reduceMotion; NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    // Drop highlight beside the cards.
    Shape {
        anchors.fill: parent
        anchors.margins: 10
        visible: board.boardTargeted
        Accessible.ignored: true
        ShapePath {
            strokeColor: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                                 DiruzizPalette.brandDeep.b, 0.6)
            strokeWidth: 2
            strokeStyle: ShapePath.DashLine
            dashPattern: [3, 2.5]
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            startX: 15; startY: 1
            PathLine { x: board.width - 35; y: 1 }
            PathArc { x: board.width - 21; y: 15; radiusX: 14; radiusY: 14 }
            PathLine { x: board.width - 21; y: board.height - 35 }
            PathArc { x: board.width - 35; y: board.height - 21; radiusX: 14; radiusY: 14 }
            PathLine { x: 15; y: board.height - 21 }
            PathArc { x: 1; y: board.height - 35; radiusX: 14; radiusY: 14 }
            PathLine { x: 1; y: 15 }
            PathArc { x: 15; y: 1; radiusX: 14; radiusY: 14 }
        }
    }

    // The device picker, pointing at the centre of the board.
    Popup {
        id: picker
        objectName: "devicePickerPopup"
        x: (board.width - width) / 2
        y: board.height / 2
        padding: 0
        modal: false
        focus: true
        closePolicy: Popup.CloseOnPressOutside
        onClosed: presenter.showDevicePicker = false
        background: Rectangle {
            radius: 12
            color: DiruzizPalette.surfaceFill(board.environment)
            border.color: DiruzizPalette.hairline(board.environment)
        }
        contentItem: DevicePicker {
            environment: board.environment
            presenter: presenter
        }
    }
}

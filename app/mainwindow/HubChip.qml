import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// One kind of device in a group of the hub bar. A click opens its popover of ways; the popover
// is open exactly while the hub's presented choice is this chip's.
DesignControl {
    id: chip

    property string direction: "send"
    property string device: "iPhone"
    // The application model, for the alias in the ways' captions.
    property QtObject appModel
    property bool hovering: area.containsMouse || previewHover

    readonly property bool presented: TransferHub.presentedDirection === direction
                                      && TransferHub.presentedDevice === device
    readonly property var look: HubActions.chipLook(presented, hovering, highContrast)
    readonly property string title: HubActions.choiceTitle(direction, device)
    readonly property alias popover: popover

    function activate() {
        TransferHub.choose(direction, device)
    }

    implicitWidth: content.implicitWidth + 16
    implicitHeight: Math.max(28, content.implicitHeight + 2)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: activate()
    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    Rectangle {
        objectName: "chipFill"
        anchors.fill: parent
        radius: 8
        color: chip.look.brandFill
               ? Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                         DiruzizPalette.brandDeep.b, chip.look.fillOpacity)
               : Qt.rgba(chip.env.text.r, chip.env.text.g, chip.env.text.b, chip.look.fillOpacity)
        border.width: chip.look.borderWidth
        border.color: chip.look.brandBorder
                      ? DiruzizPalette.brandDeep
                      : Qt.rgba(chip.env.text.r, chip.env.text.g, chip.env.text.b,
                                chip.look.borderOpacity)
        antialiasing: true
    }
    // Keyboard focus.
    FocusRing {
        target: chip
        radius: 11
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        QuillionSymbol {
            objectName: "chipSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: HubActions.chipSymbol(chip.device)
            size: 12
            color: chip.look.brandSymbol ? DiruzizPalette.brandDeep : chip.env.textSecondary
        }
        QuillionText {
            objectName: "chipName"
            anchors.verticalCenter: parent.verticalCenter
            // A name in two lines takes the smaller style, so that every chip keeps its height.
            textStyle: text.indexOf("\n") >= 0 ? "footnote" : "callout"
            font.weight: chip.look.semibold ? Font.DemiBold : Font.Normal
            text: HubActions.chipLabel(chip.device)
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: chip.env.text
            elide: Text.ElideNone
            wrapMode: Text.NoWrap
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chip.activate()
    }

    PlainToolTip {
        visible: chip.hovering && !chip.presented && !chip.previewHover
        text: chip.title
    }

    onPresentedChanged: {
        if (presented)
            popover.open()
        else
            popover.close()
    }
    // Opened once the chip has its place in the window.
    Component.onCompleted: if (presented) Qt.callLater(popover.open)

    // The popover below the chip, its arrow on its top edge; above the chip, its arrow below,
    // when the window has no room under the chip; beside it, its arrow on the near edge, when
    // the window has room neither under nor over it; never over the chip itself.
    Popup {
        id: popover
        objectName: "waysPopover"
        readonly property string sheetTitle: chip.title

        readonly property real arrow: 8
        // "below", "above", "right" or "left" of the chip.
        property string side: "below"
        readonly property bool vertical: side === "below" || side === "above"
        property real arrowX: width / 2
        property real arrowY: height / 2

        function place() {
            // In the window's coordinates; the ways' height is known only once they are laid
            // out, so this runs again when it changes.
            const corner = chip.mapToItem(null, 0, 0)
            const tall = ways.implicitHeight + arrow + 8
            const wide = width + arrow + 8
            const below = chip.Window.height - corner.y - chip.height
            if (below >= tall)
                side = "below"
            else if (corner.y >= tall)
                side = "above"
            else if (chip.Window.width - corner.x - chip.width >= wide)
                side = "right"
            else if (corner.x >= wide)
                side = "left"
            else
                side = corner.y > below ? "above" : "below"
        }
        function aim() {
            const centre = contentItem.mapFromItem(chip, chip.width / 2, chip.height / 2)
            arrowX = Math.max(16, Math.min(width - 16, centre.x))
            arrowY = Math.max(16, Math.min(height - 16, centre.y))
        }

        parent: chip
        x: side === "right" ? chip.width + arrow
           : side === "left" ? -width - arrow : (chip.width - width) / 2
        y: side === "above" ? -height - arrow
           : side === "below" ? chip.height + arrow : (chip.height - height) / 2
        width: 384
        padding: 0
        margins: 8
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onAboutToShow: place()
        onOpened: {
            place()
            aim()
        }
        onXChanged: if (visible) aim()
        onYChanged: if (visible) aim()
        onClosed: TransferHub.popoverClosed(chip.direction, chip.device)

        background: Item {
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: chip.env.windowBackground
                border.width: chip.highContrast ? 1 : 0.5
                border.color: DiruzizPalette.hairline(chip.env)
            }
            // The arrow: a square turned by 45°, half of it outside the edge.
            Rectangle {
                width: popover.arrow * 2 * 0.7071
                height: width
                rotation: 45
                x: popover.vertical ? popover.arrowX - width / 2
                   : popover.side === "left" ? parent.width - width / 2 - 0.5 : -width / 2 + 0.5
                y: !popover.vertical ? popover.arrowY - height / 2
                   : popover.side === "above" ? parent.height - height / 2 - 0.5 : -height / 2 + 0.5
                color: chip.env.windowBackground
                border.width: chip.highContrast ? 1 : 0.5
                border.color: DiruzizPalette.hairline(chip.env)
                antialiasing: true
            }
            // Covers the arrow's inner half, so that only its outer edges show.
            Rectangle {
                x: popover.vertical ? popover.arrowX - popover.arrow - 2
                   : popover.side === "left" ? parent.width - popover.arrow - 1 : 1
                y: !popover.vertical ? popover.arrowY - popover.arrow - 2
                   : popover.side === "above" ? parent.height - popover.arrow - 1 : 1
                width: popover.vertical ? popover.arrow * 2 + 4 : popover.arrow
                height: popover.vertical ? popover.arrow : popover.arrow * 2 + 4
                color: chip.env.windowBackground
            }
        }

        contentItem: HubWaysPopover {
            id: ways
            onImplicitHeightChanged: if (popover.visible) popover.place()
            environment: chip.environment
            direction: chip.direction
            device: chip.device
            appModel: chip.appModel
        }
    }
}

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
    // when the window has no room under the chip.
    Popup {
        id: popover
        objectName: "waysPopover"
        readonly property string sheetTitle: chip.title

        readonly property real arrow: 8
        property bool above: false
        property real arrowX: width / 2

        function place() {
            // The scene's height is that of its top item.
            let top = chip
            while (top.parent)
                top = top.parent
            const bottom = chip.mapToItem(null, 0, chip.height).y
            const needed = ways.implicitHeight + arrow + 8
            above = bottom + needed > top.height && chip.mapToItem(null, 0, 0).y > needed
        }

        parent: chip
        x: (chip.width - width) / 2
        y: above ? -height - arrow : chip.height + arrow
        width: 384
        padding: 0
        margins: 8
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onAboutToShow: place()
        onOpened: {
            place()
            arrowX = Math.max(16, Math.min(width - 16,
                                           contentItem.mapFromItem(chip, chip.width / 2, 0).x))
        }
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
                x: popover.arrowX - width / 2
                y: popover.above ? parent.height - height / 2 - 0.5 : -height / 2 + 0.5
                color: chip.env.windowBackground
                border.width: chip.highContrast ? 1 : 0.5
                border.color: DiruzizPalette.hairline(chip.env)
                antialiasing: true
            }
            // Covers the arrow's inner half, so that only its outer edges show.
            Rectangle {
                x: popover.arrowX - popover.arrow - 2
                y: popover.above ? parent.height - popover.arrow - 1 : 1
                width: popover.arrow * 2 + 4
                height: popover.arrow
                color: chip.env.windowBackground
            }
        }

        contentItem: HubWaysPopover {
            id: ways
            environment: chip.environment
            direction: chip.direction
            device: chip.device
            appModel: chip.appModel
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Tidewick.Design
import Tidewick.App

// One nearby device on the board: its symbol, name, kind and route, the trust, selection and
// own-computer marks, the progress ring of a running transfer, and the drop target that sends
// files to it. The board gives every field and handles clicks, keys and the menu.
DesignControl {
    id: card

    property string fingerprint
    property string alias
    property string platformLabel
    property string symbolName
    property string accessibleLabel
    property bool trusted: false
    property bool isMyMac: false
    property string routeLabel
    property string routeSymbol: "network"
    property bool isFocused: activeFocus
    property real activeProgress: -1   // below 0: none
    property bool isSelected: false
    property bool acceptsDrops: true

    signal droppedURLs(var urls)
    signal clicked()
    signal menuRequested(real x, real y)

    property bool targeted: false
    property int dragCount: 0
    readonly property bool hovering: hover.hovered

    readonly property color deep: DiruzizPalette.brandDeep
    readonly property color secondary: env.textSecondary
    readonly property var selectionSpring: ZovuVivarStyle.spring(0.3, 0.85, reduceMotion)
    readonly property var targetSpring: ZovuVivarStyle.spring(0.3, 0.7, reduceMotion)

    implicitWidth: 150
    implicitHeight: column.implicitHeight + 32
    activeFocusOnTab: true

    scale: targeted && !reduceMotion ? 1.04 : (hovering && !targeted && !reduceMotion ? 1.02 : 1)
    Behavior on scale {
        NumberAnimation {
            duration: card.targetSpring.duration
            easing.type: card.targetSpring.easingType
            easing.overshoot: card.targetSpring.overshoot
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: accessibleLabel
    Accessible.description: qsTr("Sends files to this device")
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: card.clicked()

    ZovuVivarCard {
        anchors.fill: parent
        environment: card.environment
        radius: 16
        padding: 0
        fill: DiruzizPalette.surfaceFill(card.environment)
        Accessible.ignored: true
    }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 16
        width: parent.width - 24
        spacing: 10

        // Icon block.
        Item {
            width: 64
            height: 64
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.ignored: true

            Rectangle {
                anchors.fill: parent
                radius: 32
                color: card.deep
                opacity: card.targeted || card.hovering ? 0.16 : 0.10
            }
            QuillionSymbol {
                anchors.centerIn: parent
                name: card.symbolName
                size: 26
                color: card.deep
            }
            Shape {
                objectName: "progressRing"
                anchors.fill: parent
                visible: card.activeProgress >= 0
                ShapePath {
                    strokeColor: Qt.rgba(card.deep.r, card.deep.g, card.deep.b, 0.15)
                    strokeWidth: 3
                    fillColor: "transparent"
                    PathAngleArc {
                        centerX: 32; centerY: 32; radiusX: 32; radiusY: 32
                        startAngle: 0; sweepAngle: 360
                    }
                }
                ShapePath {
                    strokeColor: card.deep
                    strokeWidth: 3
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathAngleArc {
                        centerX: 32; centerY: 32; radiusX: 32; radiusY: 32
                        startAngle: -90
                        sweepAngle: 360 * Math.min(1, Math.max(card.activeProgress, 0.02))
                        Behavior on sweepAngle { NumberAnimation { duration: 250 } }
                    }
                }
            }
            Rectangle {
                objectName: "onlineDot"
                visible: card.isMyMac
                width: 12
                height: 12
                radius: 6
                x: parent.width - width - 3
                y: parent.height - height - 3
                color: "#34C759"
                border.width: 2
                border.color: DiruzizPalette.surfaceFill(card.environment)
            }
        }

        // Names.
        Column {
            width: parent.width
            spacing: 2
            QuillionText {
                id: nameText
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textStyle: "headline"
                text: card.alias
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: card.env.text
            }
            QuillionText {
                objectName: "platformText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textStyle: "subheadline"
                text: card.isMyMac ? qsTr("Paired") : card.platformLabel
                elide: Text.ElideRight
                maximumLineCount: 1
                color: card.secondary
            }
        }

        // Route capsule.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: routeRow.implicitWidth + 14
            height: routeRow.implicitHeight + 4
            radius: height / 2
            color: Qt.rgba(card.env.text.r, card.env.text.g, card.env.text.b, 0.07)
            Accessible.ignored: true
            Row {
                id: routeRow
                anchors.centerIn: parent
                spacing: 4
                QuillionSymbol {
                    name: card.routeSymbol
                    size: 9
                    color: card.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                QuillionText {
                    textStyle: "caption"
                    font.weight: Font.DemiBold
                    text: card.routeLabel
                    color: card.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    // Highlight ring.
    Rectangle {
        objectName: "highlightRing"
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 2
        border.color: card.deep
        opacity: card.targeted || card.isFocused || card.isSelected ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: card.selectionSpring.duration
                easing.type: card.selectionSpring.easingType
            }
        }
        Accessible.ignored: true
    }
    // Selection check: a white check on a disc of the brand colour.
    QuillionSymbol {
        objectName: "selectionCheck"
        x: 8
        y: 8
        name: "checkmark.circle.fill"
        size: 15
        color: "white"
        secondaryColor: card.deep
        opacity: card.isSelected ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: card.selectionSpring.duration } }
    }
    // Trust star.
    QuillionSymbol {
        objectName: "trustStar"
        visible: card.trusted && !card.isMyMac
        name: "star.fill"
        size: 10
        color: card.deep
        x: parent.width - width - 10
        y: 10
        HoverHandler { id: starHover }
        PlainToolTip {
            visible: starHover.hovered
            text: qsTr("Trusted Device")
        }
    }
    // Drop badge.
    Rectangle {
        objectName: "dropBadge"
        anchors.horizontalCenter: parent.horizontalCenter
        y: -9
        width: badgeText.implicitWidth + 16
        height: badgeText.implicitHeight + 6
        radius: height / 2
        color: card.deep
        opacity: card.targeted ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        QuillionText {
            id: badgeText
            anchors.centerIn: parent
            textStyle: "sectionLabel"
            tabular: true
            color: "white"
            text: card.dragCount < 1 ? "+" : "+" + DiruzizRules.fileCountText(card.dragCount)
        }
    }

    HoverHandler {
        id: hover
    }
    PlainToolTip {
        visible: card.hovering && nameText.truncated
        text: card.alias
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: {
            card.forceActiveFocus()
            card.clicked()
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => card.menuRequested(point.position.x, point.position.y)
    }

    // Drops of files: the delegate counts them and hands their URLs over in the drag's order.
    DeviceDropDelegate {
        id: dropDelegate
        onTargetChange: (targeted, count) => { card.targeted = targeted; card.dragCount = count }
        onDropped: (urls) => { if (urls.length > 0) card.droppedURLs(urls) }
    }
    DropArea {
        anchors.fill: parent
        enabled: card.acceptsDrops
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            if (!dropDelegate.validateDrop(drag.urls)) {
                drag.accepted = false
                return
            }
            drag.accept(Qt.CopyAction)
            dropDelegate.dropEntered(drag.urls)
        }
        onExited: dropDelegate.dropExited()
        onDropped: (drop) => {
            if (dropDelegate.performDrop(drop.urls))
                drop.accept(Qt.CopyAction)
        }
    }
}

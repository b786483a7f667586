import QtQuick
import Tidewick.Design

// Every ZovuVivar piece once, in a fixed sample arrangement, on a page that follows the light or
// dark scheme. The pieces are drawn from the tokens as they stand; glyphs are stand-ins.
Rectangle {
    id: catalog

    property QuillionEnvironment environment
    property string segment: "Day"
    property string note: ""
    property bool showsCard: true

    readonly property bool dark: environment ? environment.dark : false
    readonly property bool contrast: environment ? environment.highContrast : false
    readonly property bool reduceMotion: environment ? environment.reduceMotion : false
    readonly property string surfaceKind: ZovuVivarStyle.surfaceKind(environment ? environment.reduceTransparency : false)
    readonly property color ink: dark ? Qt.rgba(1, 1, 1, 0.92) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondaryInk: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiaryInk: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
    readonly property string contactName: "Ada"

    implicitWidth: 640
    implicitHeight: 760
    objectName: "catalogBackground"
    color: Qt.rgba(dark ? 0.11 : 0.965, dark ? 0.11 : 0.965, dark ? 0.11 : 0.965, 1)

    component Section: Column {
        property alias heading: sectionHeading.text
        spacing: 8
        Text {
            id: sectionHeading
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: catalog.secondaryInk
        }
    }

    // A panel: a translucent surface (solid under reduce transparency) with its hairline and a
    // shadow of its elevation.
    component Panel: Item {
        id: panel
        property real radius: ZovuVivarStyle.radiusPanel
        property string elevation: "panel"
        default property alias content: panelContent.data
        readonly property var shadow: ZovuVivarStyle.shadow(elevation, catalog.dark)
        readonly property var line: ZovuVivarStyle.hairline(catalog.surfaceKind, catalog.dark, catalog.contrast)
        implicitWidth: panelContent.childrenRect.width
        implicitHeight: panelContent.childrenRect.height

        Rectangle {
            anchors.fill: parent
            anchors.topMargin: panel.shadow.ambientY / 2
            anchors.bottomMargin: -panel.shadow.ambientY / 2
            radius: panel.radius
            color: Qt.rgba(0, 0, 0, panel.shadow.ambientOpacity * 0.35)
        }
        Rectangle {
            anchors.fill: parent
            radius: panel.radius
            color: catalog.surfaceKind === "solid" ? ZovuVivarStyle.solidSurface(catalog.dark)
                 : Qt.rgba(ZovuVivarStyle.solidSurface(catalog.dark).r, ZovuVivarStyle.solidSurface(catalog.dark).g,
                           ZovuVivarStyle.solidSurface(catalog.dark).b, 0.86)
            border.width: panel.line.width
            border.color: panel.line.outer.a > 0 ? panel.line.outer : panel.line.inner
        }
        Item {
            id: panelContent
            anchors.fill: parent
        }
    }

    // A card; one given an appear delay rises in after it (the appear spring, from 0.96).
    component Card: Rectangle {
        id: card
        property real padding: 12
        property bool appears: false
        property int appearDelay: 0
        property bool shown: !appears
        readonly property var appearCurve: ZovuVivarStyle.motion("appear", catalog.reduceMotion)
        default property alias content: cardContent.data
        opacity: shown ? 1 : 0
        scale: shown || catalog.reduceMotion ? 1 : 0.96
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Behavior on scale {
            NumberAnimation {
                duration: card.appearCurve.duration
                easing.type: card.appearCurve.easingType
                easing.overshoot: card.appearCurve.overshoot
            }
        }
        Timer {
            running: card.appears
            interval: card.appearDelay
            onTriggered: card.shown = true
        }
        radius: ZovuVivarStyle.radiusCard
        color: ZovuVivarStyle.cardSurface(catalog.dark)
        border.width: 0.5
        border.color: catalog.dark ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(0, 0, 0, 0.08)
        implicitWidth: cardContent.childrenRect.width + 2 * padding
        implicitHeight: cardContent.childrenRect.height + 2 * padding
        Item {
            id: cardContent
            x: parent.padding
            y: parent.padding
            width: parent.width - 2 * parent.padding
            height: parent.height - 2 * parent.padding
        }
    }

    component IconButton: Rectangle {
        property string glyph
        property string label
        property bool square: false
        property bool restingFill: false
        width: ZovuVivarStyle.iconButton
        height: ZovuVivarStyle.iconButton
        radius: square ? ZovuVivarStyle.radiusControl : width / 2
        color: restingFill || iconArea.containsMouse ? ZovuVivarStyle.fill(iconArea.containsMouse ? "hover" : "rest", catalog.dark, catalog.contrast)
                                                     : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        Text {
            anchors.centerIn: parent
            text: parent.glyph
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: catalog.ink
        }
        MouseArea {
            id: iconArea
            anchors.fill: parent
            hoverEnabled: true
        }
    }

    component Capsule: Rectangle {
        id: capsule
        property string title
        property string prominence: "primary"
        property string size: "regular"
        property string keycap: ""
        signal clicked()
        height: size === "small" ? ZovuVivarStyle.capsuleSmall : size === "large" ? ZovuVivarStyle.capsuleLarge
                                                                                   : ZovuVivarStyle.capsuleRegular
        width: capsuleRow.implicitWidth + (size === "large" ? 32 : 24)
        radius: height / 2
        opacity: enabled ? 1 : 0.45
        color: prominence === "primary" ? ZovuVivarStyle.ink(catalog.dark)
             : prominence === "accent" ? catalog.environment.tint
             : ZovuVivarStyle.fill("rest", catalog.dark, catalog.contrast)
        readonly property color label: prominence === "primary" ? (catalog.dark ? "#151515" : "#FFFFFF")
                                     : prominence === "accent" ? "#FFFFFF" : catalog.ink
        Accessible.role: Accessible.Button
        Accessible.name: title
        Row {
            id: capsuleRow
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: capsule.title
                textFormat: Text.PlainText
                font.pixelSize: capsule.size === "small" ? 11 : 13
                font.weight: Font.Medium
                color: capsule.label
                anchors.verticalCenter: parent.verticalCenter
            }
            Rectangle {
                visible: capsule.keycap !== ""
                width: 18
                height: 16
                radius: 4
                color: Qt.rgba(capsule.label.r, capsule.label.g, capsule.label.b, 0.15)
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    anchors.centerIn: parent
                    text: capsule.keycap
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: capsule.label
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: capsule.enabled
            onClicked: capsule.clicked()
        }
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 64
        clip: true

    Column {
        id: page
        x: 32
        y: 32
        width: catalog.width - 64
        spacing: 24

        Section {
            heading: "Panel \u00B7 zovuVivarPanel(radius: 28, elevation: .floating) + SoftInputDock(surface: .inset)"
            Panel {
                radius: ZovuVivarStyle.radiusHud
                elevation: "floating"
                width: 344
                height: chat.implicitHeight + 24
                Column {
                    id: chat
                    x: 12
                    y: 12
                    width: 320
                    spacing: 12
                    Row {
                        width: parent.width
                        spacing: 10
                        Rectangle { width: 28; height: 28; radius: 14; color: Qt.rgba(0.5, 0.5, 0.5, 0.4) }
                        Column {
                            width: parent.width - 28 - 28 - 20
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: catalog.contactName
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: catalog.ink
                            }
                            Row {
                                spacing: 5
                                Rectangle {
                                    objectName: "activeDot"
                                    width: 6
                                    height: 6
                                    radius: 3
                                    color: ZovuVivarStyle.activeColor(catalog.dark)
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: "Active now"
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: catalog.secondaryInk
                                }
                            }
                        }
                        IconButton { glyph: "\u2922"; label: "Open window" }
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Today 9:41"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: catalog.tertiaryInk
                    }
                    Rectangle {
                        width: parent.width
                        height: 120
                        radius: 20
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.25)
                    }
                    Rectangle {
                        objectName: "inputDock"
                        width: parent.width
                        height: dockColumn.implicitHeight + 16
                        radius: ZovuVivarStyle.radiusDock
                        color: ZovuVivarStyle.cardSurface(catalog.dark)
                        Column {
                            id: dockColumn
                            x: 10
                            y: 8
                            width: parent.width - 20
                            spacing: 6
                            TextInput {
                                id: noteField
                                width: parent.width
                                text: catalog.note
                                font.pixelSize: 13
                                color: catalog.ink
                                onTextEdited: catalog.note = text
                                Text {
                                    visible: noteField.text === ""
                                    text: "Note to " + catalog.contactName + "\u2026"
                                    textFormat: Text.PlainText
                                    font: noteField.font
                                    color: catalog.tertiaryInk
                                }
                            }
                            Row {
                                width: parent.width
                                spacing: 2
                                IconButton { glyph: "\u223F"; label: "Voice note" }
                                IconButton { glyph: "\u25C9"; label: "Record" }
                                IconButton { glyph: "+"; label: "Attach" }
                                IconButton { glyph: "\u25B6"; label: "Video" }
                                Item { width: parent.width - 4 * 28 - 8 - dropButton.width; height: 1 }
                                Capsule { id: dropButton; title: "Drop"; prominence: "secondary"; keycap: "\u21A9" }
                            }
                        }
                    }
                }
            }
        }

        Section {
            heading: "Buttons \u00B7 softCapsule / softIcon"
            Row {
                spacing: 8
                Capsule { title: "Primary" }
                Capsule { title: "Accent"; prominence: "accent" }
                Capsule { title: "Drop"; prominence: "secondary"; keycap: "\u21A9" }
                Capsule { title: "Large"; size: "large"; anchors.verticalCenter: parent.verticalCenter }
                Capsule { objectName: "disabledCapsule"; title: "Disabled"; prominence: "secondary"; enabled: false }
                IconButton { glyph: "\u2699"; label: "Settings" }
                IconButton { glyph: "\u2191"; label: "Share"; square: true; restingFill: true }
            }
        }

        Section {
            heading: "Segmented \u00B7 SoftSegmented"
            Rectangle {
                width: 240
                height: ZovuVivarStyle.segmentHeight + 4
                radius: height / 2
                color: ZovuVivarStyle.fill("track", catalog.dark, catalog.contrast)
                Row {
                    x: 2
                    y: 2
                    Repeater {
                        model: ["Day", "Week", "Month"]
                        Rectangle {
                            required property string modelData
                            objectName: "segment-" + modelData
                            width: 236 / 3
                            height: ZovuVivarStyle.segmentHeight
                            radius: height / 2
                            color: catalog.segment === modelData ? ZovuVivarStyle.cardSurface(catalog.dark) : "transparent"
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: catalog.ink
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: if (catalog.segment !== parent.modelData) catalog.segment = parent.modelData
                            }
                        }
                    }
                }
            }
        }

        Section {
            heading: "Bar \u00B7 zovuVivarPanel(radius: 22) in ZovuVivarGroup"
            Panel {
                radius: ZovuVivarStyle.radiusPanel
                elevation: "panel"
                width: bar.implicitWidth + 16
                height: bar.implicitHeight + 12
                Row {
                    id: bar
                    x: 8
                    y: 6
                    spacing: 4
                    IconButton { glyph: "\u2B1A"; label: "Area" }
                    IconButton { glyph: "\u25A2"; label: "Window" }
                    IconButton { glyph: "\u25AD"; label: "Screen" }
                    Rectangle { width: 1; height: 16; color: catalog.tertiaryInk; anchors.verticalCenter: parent.verticalCenter }
                    Capsule { title: "Capture"; prominence: "accent"; size: "small"; anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }

        Section {
            heading: "Card \u00B7 zovuVivarCard() + softHover() + softAppear(delay:)"
            Row {
                spacing: 12
                Repeater {
                    model: 3
                    Card {
                        id: sampleCard
                        required property int index
                        width: 150 + 24
                        height: cardText.implicitHeight + 24
                        appears: true
                        appearDelay: index * ZovuVivarStyle.stagger * 1000
                        Column {
                            id: cardText
                            width: 150
                            spacing: 4
                            Text {
                                text: "Card " + (sampleCard.index + 1)
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: catalog.ink
                            }
                            Text {
                                text: "Hairline, tight shadow"
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: catalog.secondaryInk
                            }
                        }
                    }
                }
            }
        }

        Section {
            heading: "Transition \u00B7 .softAppear(reduceMotion:)"
            height: 110 + 8 + 13
            Capsule {
                objectName: "transitionToggle"
                title: catalog.showsCard ? "Hide" : "Show"
                prominence: "secondary"
                size: "small"
                onClicked: catalog.showsCard = !catalog.showsCard
            }
            Panel {
                id: transitionPanel
                objectName: "transitionPanel"
                radius: ZovuVivarStyle.radiusPanel
                elevation: "floating"
                width: popoverText.implicitWidth + 32
                height: popoverText.implicitHeight + 32
                // In with the appear spring from 0.96, out with the dismiss ease to 0.97.
                readonly property var curve: ZovuVivarStyle.motion(catalog.showsCard ? "appear" : "dismiss", false)
                visible: opacity > 0
                opacity: catalog.showsCard ? 1 : 0
                scale: catalog.showsCard ? 1 : 0.97
                Behavior on opacity { NumberAnimation { duration: 150 } }
                Behavior on scale {
                    NumberAnimation {
                        duration: transitionPanel.curve.duration
                        easing.type: transitionPanel.curve.easingType
                        easing.overshoot: transitionPanel.curve.overshoot
                    }
                }
                Text {
                    id: popoverText
                    x: 16
                    y: 16
                    text: "Popover-like panel"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: catalog.ink
                }
            }
        }
    }
}
}

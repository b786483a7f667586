import QtQuick
import Tidewick.Design

// Every ZovuVivar component once, in a fixed sample arrangement, on a page that follows the light
// or dark scheme; each section is headed by the call it demonstrates. Glyphs are stand-ins.
Rectangle {
    id: catalog

    property QuillionEnvironment environment
    property string segment: "Day"
    property string note: ""
    property bool showsCard: true

    readonly property bool dark: environment ? environment.dark : false
    readonly property bool contrast: environment ? environment.highContrast : false
    readonly property bool reduceMotion: environment ? environment.reduceMotion : false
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

    component CatalogIcon: SoftIconButton {
        environment: catalog.environment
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
            ZovuVivarPanel {
                objectName: "chatPanel"
                environment: catalog.environment
                radius: 28
                elevation: "floating"
                width: 344
                height: chat.implicitHeight + 24
                Column {
                    id: chat
                    x: 12
                    y: 12
                    width: 320
                    spacing: 12
                    Item {
                        width: parent.width
                        height: 28
                        Rectangle {
                            id: avatar
                            width: 28
                            height: 28
                            radius: 14
                            color: Qt.rgba(0.5, 0.5, 0.5, 0.4)
                        }
                        Column {
                            anchors.left: avatar.right
                            anchors.leftMargin: 10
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
                        CatalogIcon {
                            anchors.right: parent.right
                            systemImage: "arrow.up.left.and.arrow.down.right"
                            label: "Open window"
                        }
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
                    ZovuVivarCard {
                        environment: catalog.environment
                        radius: 20
                        padding: 0
                        width: parent.width
                        height: 120
                        Rectangle {
                            width: 320
                            height: 120
                            radius: 20
                            color: Qt.rgba(0.5, 0.5, 0.5, 0.25)
                        }
                    }
                    SoftInputDock {
                        objectName: "inputDock"
                        environment: catalog.environment
                        surface: "inset"
                        radius: 18
                        width: parent.width
                        field: SoftDockTextField {
                            objectName: "noteField"
                            environment: catalog.environment
                            width: parent ? parent.width : 0
                            text: catalog.note
                            placeholder: "Note to " + catalog.contactName + "\u2026"
                            onTextChanged: catalog.note = text
                        }
                        leading: [
                            CatalogIcon { systemImage: "waveform"; label: "Voice note" },
                            CatalogIcon { systemImage: "record.circle"; label: "Record" },
                            CatalogIcon { systemImage: "plus"; label: "Attach" },
                            CatalogIcon { systemImage: "video"; label: "Video" }
                        ]
                        trailing: SoftCapsuleButton {
                            environment: catalog.environment
                            text: "Drop"
                            prominence: "secondary"
                            keycap: "\u21A9"
                        }
                    }
                }
            }
        }

        Section {
            heading: "Buttons \u00B7 softCapsule / softIcon"
            Row {
                spacing: 8
                SoftCapsuleButton { environment: catalog.environment; text: "Primary"; anchors.verticalCenter: parent.verticalCenter }
                SoftCapsuleButton { environment: catalog.environment; text: "Accent"; prominence: "accent"; anchors.verticalCenter: parent.verticalCenter }
                SoftCapsuleButton { environment: catalog.environment; text: "Drop"; prominence: "secondary"; keycap: "\u21A9"; anchors.verticalCenter: parent.verticalCenter }
                SoftCapsuleButton { environment: catalog.environment; text: "Large"; size: "large"; anchors.verticalCenter: parent.verticalCenter }
                SoftCapsuleButton {
                    objectName: "disabledCapsule"
                    environment: catalog.environment
                    text: "Disabled"
                    prominence: "secondary"
                    enabled: false
                    anchors.verticalCenter: parent.verticalCenter
                }
                CatalogIcon { systemImage: "gearshape"; label: "Settings"; anchors.verticalCenter: parent.verticalCenter }
                CatalogIcon {
                    systemImage: "square.and.arrow.up"
                    label: "Share"
                    cornerRadius: 8
                    showsRestingFill: true
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        Section {
            heading: "Segmented \u00B7 SoftSegmented"
            SoftSegmented {
                objectName: "segmented"
                environment: catalog.environment
                options: ["Day", "Week", "Month"]
                selection: catalog.segment
                onActivated: option => catalog.segment = option
            }
        }

        Section {
            heading: "Bar \u00B7 zovuVivarPanel(radius: 22) in ZovuVivarGroup"
            ZovuVivarGroup {
                ZovuVivarPanel {
                    environment: catalog.environment
                    radius: 22
                    width: bar.implicitWidth + 16
                    height: bar.implicitHeight + 12
                    Row {
                        id: bar
                        x: 8
                        y: 6
                        spacing: 4
                        CatalogIcon { systemImage: "rectangle.dashed"; label: "Area" }
                        CatalogIcon { systemImage: "macwindow"; label: "Window" }
                        CatalogIcon { systemImage: "display"; label: "Screen" }
                        Rectangle { width: 1; height: 16; color: catalog.tertiaryInk; anchors.verticalCenter: parent.verticalCenter }
                        SoftCapsuleButton {
                            environment: catalog.environment
                            text: "Capture"
                            prominence: "accent"
                            size: "small"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }

        Section {
            heading: "Card \u00B7 zovuVivarCard() + softHover() + softAppear(delay:)"
            Row {
                spacing: 12
                Repeater {
                    model: 3
                    SoftAppear {
                        id: appearing
                        required property int index
                        environment: catalog.environment
                        delay: index * ZovuVivarStyle.stagger
                        width: 174
                        height: sampleCard.implicitHeight
                        SoftHover {
                            environment: catalog.environment
                            width: parent.width
                            height: parent.height
                            ZovuVivarCard {
                                id: sampleCard
                                objectName: "sampleCard" + appearing.index
                                environment: catalog.environment
                                width: parent.width
                                height: implicitHeight
                                Column {
                                    width: 150
                                    spacing: 4
                                    Text {
                                        text: "Card " + (appearing.index + 1)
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
            }
        }

        Section {
            heading: "Transition \u00B7 .softAppear(reduceMotion:)"
            height: 110 + 8 + 13
            SoftCapsuleButton {
                objectName: "transitionToggle"
                environment: catalog.environment
                text: catalog.showsCard ? "Hide" : "Show"
                prominence: "secondary"
                size: "small"
                onClicked: catalog.showsCard = !catalog.showsCard
            }
            SoftAppearTransition {
                objectName: "transitionPanel"
                shown: catalog.showsCard
                reduceMotion: false
                // Hiding eases out over 0.2 s; showing springs in, whatever reduce motion says.
                animation: ZovuVivarStyle.motion(catalog.showsCard ? "appear" : "dismiss", false)
                width: popover.implicitWidth
                height: popover.implicitHeight
                ZovuVivarPanel {
                    id: popover
                    environment: catalog.environment
                    radius: 22
                    elevation: "floating"
                    implicitWidth: popoverText.implicitWidth + 32
                    implicitHeight: popoverText.implicitHeight + 32
                    width: implicitWidth
                    height: implicitHeight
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
}

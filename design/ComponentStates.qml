import QtQuick
import Tidewick.Design

// Every component of the module in its states (rest, hover, pressed, disabled, selected), held
// still, for review beside the catalogue in light and dark.
Rectangle {
    id: sheet

    property QuillionEnvironment environment

    readonly property bool dark: environment ? environment.dark : false
    readonly property color ink: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)

    implicitWidth: 720
    implicitHeight: 900
    color: Qt.rgba(dark ? 0.11 : 0.965, dark ? 0.11 : 0.965, dark ? 0.11 : 0.965, 1)

    component Caption: Text {
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: sheet.ink
        width: 96
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Column {
        x: 24
        y: 20
        spacing: 16

        QuillionSectionHeader {
            environment: sheet.environment
            width: 672
            title: "Flat buttons: rest, hover, pressed, disabled"
            QuillionPill { environment: sheet.environment; text: "8 items"; systemImage: "doc"; tinted: true }
        }
        Repeater {
            model: ["prominent", "quiet"]
            Row {
                required property string modelData
                spacing: 14
                Caption { text: modelData }
                QuillionButton { environment: sheet.environment; kind: modelData; text: "Send" }
                QuillionButton { environment: sheet.environment; kind: modelData; text: "Send"; previewHover: true }
                QuillionButton { environment: sheet.environment; kind: modelData; text: "Send"; previewPressed: true }
                QuillionButton { environment: sheet.environment; kind: modelData; text: "Send"; enabled: false }
            }
        }
        Row {
            spacing: 20
            QuillionCard {
                environment: sheet.environment
                lifts: true
                Text { text: "Card at rest"; font.pixelSize: 13; color: sheet.ink }
            }
            QuillionCard {
                environment: sheet.environment
                lifts: true
                previewHover: true
                Text { text: "Card lifted"; font.pixelSize: 13; color: sheet.ink }
            }
            Column {
                spacing: 8
                Row {
                    spacing: 10
                    QuillionPulseDot { environment: sheet.environment; size: 8 }
                    QuillionPill { environment: sheet.environment; text: "Live"; tinted: true }
                    QuillionPill { environment: sheet.environment; text: "Idle" }
                    QuillionCheckPop { environment: sheet.environment; shown: true }
                    QuillionRollingNumber {
                        value: 42
                        format: v => v + " MB"
                        color: sheet.ink
                    }
                }
            }
        }
        QuillionEmptyState {
            environment: sheet.environment
            width: 672
            height: 190
            systemImage: "tray"
            title: "Nothing received yet"
            message: "Files and texts sent to this computer appear here, newest first."
            QuillionButton { environment: sheet.environment; kind: "quiet"; text: "Open Folder" }
        }

        QuillionSectionHeader {
            environment: sheet.environment
            width: 672
            title: "ZovuVivar capsules and icons: rest, hover, pressed, disabled"
        }
        Repeater {
            model: ["primary", "accent", "secondary"]
            Row {
                required property string modelData
                spacing: 12
                Caption { text: modelData }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Drop"; keycap: "\u21A9" }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Drop"; previewHover: true }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Drop"; previewPressed: true }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Drop"; enabled: false }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Small"; size: "small"; anchors.verticalCenter: parent.verticalCenter }
                SoftCapsuleButton { environment: sheet.environment; prominence: modelData; text: "Large"; size: "large" }
            }
        }
        Row {
            spacing: 12
            Caption { text: "icon" }
            SoftIconButton { environment: sheet.environment; systemImage: "gearshape"; label: "Rest" }
            SoftIconButton { environment: sheet.environment; systemImage: "gearshape"; label: "Hover"; previewHover: true }
            SoftIconButton { environment: sheet.environment; systemImage: "gearshape"; label: "Pressed"; previewPressed: true }
            SoftIconButton { environment: sheet.environment; systemImage: "gearshape"; label: "Disabled"; enabled: false }
            SoftIconButton { environment: sheet.environment; systemImage: "square.and.arrow.up"; label: "Resting fill"; cornerRadius: 8; showsRestingFill: true }
            SoftSegmented {
                environment: sheet.environment
                options: ["Selected", "Other"]
                selection: "Selected"
            }
            SoftHover {
                environment: sheet.environment
                effect: "fill"
                radius: 8
                previewHover: true
                width: 72
                height: 28
                Text { anchors.centerIn: parent; text: "Hover fill"; font.pixelSize: 12; color: sheet.ink }
            }
        }
        Row {
            spacing: 20
            ZovuVivarPanel {
                environment: sheet.environment
                radius: 22
                width: 150
                height: 70
                Text { x: 16; y: 16; text: "Panel"; font.pixelSize: 13; color: sheet.ink }
            }
            ZovuVivarPanel {
                environment: sheet.environment
                radius: 22
                tint: "#FF6417"
                width: 150
                height: 70
                Text { x: 16; y: 16; text: "Tinted panel"; font.pixelSize: 13; color: sheet.ink }
            }
            ZovuVivarCard {
                environment: sheet.environment
                width: 150
                height: 70
                Text { text: "Card"; font.pixelSize: 13; color: sheet.ink }
            }
        }
        Row {
            spacing: 20
            Repeater {
                model: ["panel", "inset"]
                SoftInputDock {
                    required property string modelData
                    environment: sheet.environment
                    surface: modelData
                    radius: 18
                    width: 320
                    field: SoftDockTextField {
                        environment: sheet.environment
                        width: parent ? parent.width : 0
                        placeholder: "Dock on the " + modelData + " surface\u2026"
                    }
                    leading: SoftIconButton { environment: sheet.environment; systemImage: "plus"; label: "Attach" }
                    trailing: SoftCapsuleButton { environment: sheet.environment; text: "Send"; prominence: "accent"; size: "small" }
                }
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The nearby devices as toggle chips that wrap into lines; a click toggles the device in the
// host's selection (through `toggled`). Without devices, a line says so.
DesignControl {
    id: chips

    // recipientChipRows(): fingerprint, alias, symbolName, selected.
    property var rows: []
    signal toggled(string fingerprint)
    // A chosen chip: the theme's accent (the brand's where it has none), its label readable.
    readonly property var chosenLook: QuillionLooks.filled(env.tint)
    // An unchosen chip is outlined as a secondary capsule is: its faint fill alone would not tell
    // its shape from the window.
    readonly property var restLook: QuillionLooks.capsule("secondary", "small", env.tint, dark,
                                                          highContrast, reduceMotion, true, false,
                                                          false)

    implicitHeight: rows.length === 0 ? 24 : flow.implicitHeight
    implicitWidth: rows.length === 0 ? empty.implicitWidth : flow.implicitWidth

    Row {
        id: empty
        objectName: "noDevicesLabel"
        visible: chips.rows.length === 0
        height: 24
        spacing: 6
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "antenna.radiowaves.left.and.right"
            size: 13
            color: chips.env.textSecondary
        }
        QuillionText {
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "callout"
            color: chips.env.textSecondary
            text: qsTr("No devices nearby yet")
        }
    }

    ChipFlow {
        id: flow
        objectName: "chipFlow"
        visible: chips.rows.length > 0
        width: chips.width
        spacing: 6
        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Send to")

        Repeater {
            model: chips.rows
            delegate: Item {
                id: chip
                objectName: "chip_" + modelData.alias
                required property var modelData
                readonly property bool selected: modelData.selected
                // As wide chosen as not: its label's weight changes with the choice.
                implicitWidth: Math.min(180, Math.max(label.implicitWidth,
                                                      chosenWidth.advanceWidth + 17) + 18)
                implicitHeight: 24
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: modelData.alias
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: chips.toggled(modelData.fingerprint)
                Keys.onSpacePressed: chips.toggled(modelData.fingerprint)

                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: chip.selected ? chips.chosenLook.fill
                         : Qt.rgba(chips.env.text.r, chips.env.text.g, chips.env.text.b,
                                   hover.hovered ? 0.12 : 0.07)
                    border.width: chip.selected ? 0 : chips.restLook.borderWidth
                    border.color: chips.restLook.borderColor
                }
                FocusRing {
                    target: chip
                    radius: height / 2
                }
                Row {
                    id: label
                    // Centred: the chip keeps the width of its heavier chosen label.
                    x: Math.max(9, Math.round((chip.width - implicitWidth) / 2))
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 5
                    QuillionSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        size: 10
                        name: chip.selected ? "checkmark" : chip.modelData.symbolName
                        color: chip.selected ? chips.chosenLook.label : chips.env.text
                    }
                    QuillionText {
                        id: name
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, 180 - 18 - 17)
                        textStyle: "callout"
                        // On the filled chip the strokes are thin against the fill: drawn
                        // heavier there, so that the label reads as its colours say.
                        font.weight: chip.selected ? Font.DemiBold : Font.Normal
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: chip.selected ? chips.chosenLook.label : chips.env.text
                        text: chip.modelData.alias
                    }
                }
                TextMetrics {
                    id: chosenWidth
                    font.family: name.font.family
                    font.pixelSize: name.font.pixelSize
                    font.letterSpacing: name.font.letterSpacing
                    font.weight: Font.DemiBold
                    text: chip.modelData.alias
                }
                HoverHandler { id: hover }
                TapHandler { onTapped: chips.toggled(chip.modelData.fingerprint) }
                PlainToolTip { visible: hover.hovered; text: chip.modelData.alias }
            }
        }
    }
}

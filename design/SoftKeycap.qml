import QtQuick
import Tidewick.Design

// The shortcut hint after a capsule button's label: the symbol at 11 points and 0.55 of the
// colour it is given, or more where that would not read on what it is drawn on; on a fill where
// even that falls short (a filled label's 4.5:1), on a key a little darker than the fill. Hidden
// from accessibility.
Item {
    id: keycap

    property string symbol
    property color baseColor: "black"
    // What the hint is drawn on, opaque.
    property color backgroundColor: "white"
    readonly property color plate: QuillionLooks.hintPlate(baseColor, backgroundColor)
    readonly property bool plated: plate.a > 0
    readonly property int inset: plated ? 4 : 0

    implicitWidth: label.implicitWidth + 2 * inset
    implicitHeight: label.implicitHeight
    Accessible.ignored: true

    Rectangle {
        visible: keycap.plated
        anchors.fill: parent
        radius: 4
        color: keycap.plate
    }
    Text {
        id: label
        x: keycap.inset
        anchors.verticalCenter: parent.verticalCenter
        text: keycap.symbol
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: QuillionLooks.hint(keycap.baseColor, keycap.plated ? keycap.plate : keycap.backgroundColor)
        Accessible.ignored: true
    }
}

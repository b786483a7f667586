import QtQuick
import Tidewick.Design

// The shortcut hint after a capsule button's label: the symbol at 11 points and 0.55 of the
// colour it is given, or more where that would not read on what it is drawn on. Hidden from
// accessibility.
Text {
    property string symbol
    property color baseColor: "black"
    // What the hint is drawn on, opaque.
    property color backgroundColor: "white"

    text: symbol
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: QuillionLooks.hint(baseColor, backgroundColor)
    Accessible.ignored: true
}

import QtQuick

// A system symbol by name, drawn as a stand-in glyph of the text font; a name without a
// stand-in draws nothing. Hidden from accessibility: the control around it carries the label.
Text {
    property string name
    property real size: 13

    readonly property var glyphs: ({
        "checkmark.circle.fill": "\u2714", "tray": "\u2B1A", "tray.and.arrow.down": "\u21E9",
        "gearshape": "\u2699", "square.and.arrow.up": "\u2191", "waveform": "\u223F",
        "record.circle": "\u25C9", "plus": "+", "video": "\u25B6", "rectangle.dashed": "\u2B1A",
        "macwindow": "\u25A2", "display": "\u25AD", "wifi": "\u25E0", "bolt.fill": "\u26A1",
        "arrow.up.left.and.arrow.down.right": "\u2922", "doc": "\u25A4", "sparkles": "\u2726",
        "person.2": "\u263B", "network": "\u2637", "terminal": ">_",
        "dot.radiowaves.left.and.right": "(\u2022)"
    })

    text: glyphs[name] !== undefined ? glyphs[name] : ""
    textFormat: Text.PlainText
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}

import QtQuick
import Tidewick.Design

// Text in one of the type scale's styles: its font and tracking, and its line height (never
// tighter than the font's own). Always plain text, and read by a screen reader as drawn (a
// control that names itself from it sets `Accessible.ignored` on it).
Text {
    property string textStyle: "body"
    property bool tabular: false
    property real typeScale: 1

    font: QuillionFonts.font(textStyle, tabular, typeScale)
    lineHeightMode: Text.FixedHeight
    lineHeight: QuillionFonts.lineHeight(textStyle, typeScale)
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

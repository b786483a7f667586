import QtQuick
import Tidewick.Design

// A system symbol by name, drawn from the symbol catalogue (symbol_catalog.h) in a square of
// `size` at the centre, in `color`. With `secondaryColor` set the symbol is drawn in its
// palette: the glyph of a "fill" symbol in `color` on its disc or badge in `secondaryColor`.
// A name the catalogue lacks draws nothing. Hidden from accessibility: the control around it
// carries the label.
Item {
    id: symbol

    property string name
    property real size: 13
    property color color: "black"
    property color secondaryColor: "transparent"
    // Accepted for the weight a view asks for; the artwork has one stroke weight.
    property font font

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    SymbolImage {
        anchors.centerIn: parent
        width: symbol.size
        height: symbol.size
        visible: symbol.size > 0
        name: symbol.name
        color: symbol.color
        secondaryColor: symbol.secondaryColor
        Accessible.ignored: true
    }
}

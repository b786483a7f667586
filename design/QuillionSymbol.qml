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

    Image {
        anchors.centerIn: parent
        width: symbol.size
        height: symbol.size
        // Loaded at the window's pixel ratio: the image engine scales the source size by it.
        sourceSize: Qt.size(Math.ceil(symbol.size), Math.ceil(symbol.size))
        source: symbol.size > 0 ? SymbolImages.source(symbol.name, symbol.color, symbol.secondaryColor) : ""
        // Each symbol draws its own small image; shared cache entries would outlive the views.
        cache: false
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.ignored: true
    }
}

import QtQuick

// The shortcut hint after a capsule button's label: the symbol at 11 points and 0.55 of the
// colour it is given. Hidden from accessibility.
Text {
    property string symbol
    property color baseColor: "black"

    text: symbol
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: Qt.rgba(baseColor.r, baseColor.g, baseColor.b, baseColor.a * 0.55)
    Accessible.ignored: true
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// A group's label: its symbol in the brand colour, then its title in the colour given.
Row {
    id: label

    property string symbol
    property string title
    property color color: "gray"
    property string textStyle: "sectionLabel"

    spacing: 5
    Accessible.role: Accessible.Heading
    Accessible.name: title

    QuillionSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        size: 13
        color: DiruzizPalette.brandDeep
    }
    QuillionText {
        anchors.verticalCenter: parent.verticalCenter
        textStyle: label.textStyle
        text: label.title
        color: label.color
        Accessible.ignored: true
    }
}

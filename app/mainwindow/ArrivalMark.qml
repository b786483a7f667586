import QtQuick
import Tidewick.Design
import Tidewick.App

// The check mark at a device's end of a route after an arrival, ringed in the board's paper so
// it seems cut out of it.
Item {
    id: mark

    property QuillionEnvironment environment
    readonly property DiruzizFills fills: DiruzizFills {
        environment: mark.environment
    }

    implicitWidth: 18
    implicitHeight: 18
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: DiruzizPalette.brandDeep
        border.width: 2
        border.color: mark.fills.paperFill
        antialiasing: true
    }
    QuillionSymbol {
        anchors.centerIn: parent
        name: "checkmark"
        size: 9
        font.weight: Font.Bold
        color: "white"
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The boat badge: a brand disc with a ferry, on a soft brand shadow.
Item {
    id: boat

    property real size: 18
    // Faces left, the way an incoming boat sails. Only the ferry turns: the discs are round, and
    // a mirrored disc would keep the renderer from batching it.
    property bool mirrored: false
    property QuillionEnvironment environment

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    // The shadow: a blurred brand disc, 1 lower.
    Rectangle {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 1
        width: boat.size + 4
        height: boat.size + 4
        radius: width / 2
        color: "transparent"
        border.width: 3
        border.color: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                              DiruzizPalette.brandDeep.b, 0.12)
    }
    Rectangle {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 1
        width: boat.size + 1
        height: boat.size + 1
        radius: width / 2
        color: Qt.rgba(DiruzizPalette.brandDeep.r, DiruzizPalette.brandDeep.g,
                       DiruzizPalette.brandDeep.b, 0.35)
    }
    Rectangle {
        objectName: "boatDisc"
        anchors.fill: parent
        radius: width / 2
        color: DiruzizPalette.brandDeep
        antialiasing: true
    }
    QuillionSymbol {
        anchors.centerIn: parent
        name: "ferry.fill"
        size: boat.size * 0.5
        font.weight: Font.DemiBold
        color: "white"
        transform: boat.mirrored ? [mirror] : []
        Scale {
            id: mirror
            origin.x: boat.size * 0.25
            xScale: -1
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// This machine's round mark: a brand disc with the kind of computer on it.
Item {
    id: badge

    property real size: 56
    property QuillionEnvironment environment

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.centerIn: parent
        width: badge.size
        height: badge.size
        radius: badge.size / 2
        color: DiruzizPalette.brandDeep
    }
    QuillionSymbol {
        objectName: "badgeSymbol"
        anchors.centerIn: parent
        name: DiruzizGeometry.thisDeviceSymbol
        size: badge.size * 0.39
        font.weight: Font.Medium
        color: "white"
    }
}

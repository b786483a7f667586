import QtQuick
import Tidewick.Design
import Tidewick.App

// A symbol in the theme's icon colour, on the theme's tile when it has one; hidden from
// accessibility.
DesignControl {
    id: iconView
    property string systemImage
    property real fontSize: 15
    property real size: 28
    property QuillionOnboardingTheme theme: QuillionOnboardingTheme {}
    readonly property var look: theme.look(env)

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        objectName: "iconTile"
        anchors.fill: parent
        visible: iconView.look.iconTile !== undefined
        radius: iconView.theme.iconTileRadius
        color: visible ? iconView.look.iconTile : "transparent"
    }
    QuillionSymbol {
        anchors.centerIn: parent
        name: iconView.systemImage
        size: iconView.fontSize
        color: iconView.look.icon
    }
}

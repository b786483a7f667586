import QtQuick
import Tidewick.Design

// A ZovuVivar panel behind its content: a translucent fill of the material's thickness with an
// optional tint (Liquid Glass is not offered here), or the solid palette fill when the user asks
// for reduced transparency; the elevation's shadow and the surface's hairline.
DesignControl {
    id: panel

    property real radius: 22
    property string elevation: "panel"
    property string material: "regular"
    property var tint: null
    property bool interactive: false
    default property alias content: holder.data

    readonly property var look: QuillionLooks.panel(material, elevation, tint, reduceTransparency,
                                                    dark, highContrast)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    SoftShadowOnly {
        visible: panel.look.shadowLayer
        anchors.fill: parent
        anchors.margins: -margin
        shadow: panel.look.shadow
        cornerRadius: panel.radius
        Accessible.ignored: true
    }
    Rectangle {
        objectName: "panelFill"
        anchors.fill: parent
        radius: panel.radius
        color: panel.look.fill
    }
    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: panel.look.tint
        visible: color.a > 0
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    SoftHairlineOverlay {
        anchors.fill: parent
        radius: panel.radius
        hairline: panel.look.hairline
    }
}

import QtQuick
import Tidewick.Design

// An opaque ZovuVivar card: the palette's card colour (or `fill`), the elevation's shadow, the
// solid hairline, and the content inset by `padding`. It never turns translucent.
DesignControl {
    id: card

    property real radius: 16
    property real padding: 12
    property var fill: null
    property string elevation: "card"
    default property alias content: holder.data

    readonly property var look: QuillionLooks.softCard(fill, elevation, dark, highContrast)

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    SoftShadowOnly {
        anchors.fill: parent
        anchors.margins: -margin
        shadow: card.look.shadow
        cornerRadius: card.radius
        Accessible.ignored: true
    }
    Rectangle {
        objectName: "softCardFill"
        anchors.fill: parent
        radius: card.radius
        color: card.look.fill
    }
    Item {
        id: holder
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
    SoftHairlineOverlay {
        anchors.fill: parent
        radius: card.radius
        hairline: card.look.hairline
    }
}

import QtQuick
import Tidewick.Design

// A white (dark: zinc) card with a hairline and two soft shadows; one that `lifts` rises by 2
// and strengthens its hairline under the pointer.
DesignControl {
    id: card

    property bool lifts: true
    property real padding: 16
    default property alias content: holder.data

    readonly property bool hovering: lifts && (hover.hovered || previewHover)
    readonly property var look: QuillionLooks.card(lifts, dark, highContrast, reduceMotion, hovering)
    readonly property var spring: ZovuVivarStyle.quillionMotion("snappy", false)

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding
    transform: Translate {
        y: card.look.yOffset
        Behavior on y {
            enabled: card.look.animates
            NumberAnimation {
                duration: card.spring.duration
                easing.type: card.spring.easingType
                easing.overshoot: card.spring.overshoot
            }
        }
    }

    HoverHandler {
        id: hover
        enabled: card.lifts
    }
    SoftShadowOnly {
        anchors.fill: parent
        anchors.margins: -margin
        shadow: card.look.shadow
        cornerRadius: 18
        Accessible.ignored: true
    }
    Rectangle {
        objectName: "cardFill"
        anchors.fill: parent
        radius: 18
        color: card.look.fill
        border.width: card.look.borderWidth
        border.color: card.look.borderColor
    }
    Item {
        id: holder
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
}

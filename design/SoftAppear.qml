import QtQuick
import Tidewick.Design

// Fades and grows its content in once, `delay` seconds after it first comes on screen, with the
// appear spring from 0.96 about `anchor` (a fade only, over 0.15 s, under reduce motion).
DesignControl {
    id: appear

    property real delay: 0
    property point anchor: Qt.point(0.5, 0.5)
    property bool shown: false
    default property alias content: holder.data

    readonly property var look: QuillionLooks.appear(shown, reduceMotion)
    readonly property var curve: ZovuVivarStyle.motion("appear", reduceMotion)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        objectName: "softAppearContent"
        anchors.fill: parent
        opacity: appear.look.opacity
        // Only while it grows: any Scale, even at 1, keeps the renderer from batching the content.
        transform: grow.xScale !== 1 || grow.yScale !== 1 ? [grow] : []
        Scale {
            id: grow
            origin.x: appear.anchor.x * holder.width
            origin.y: appear.anchor.y * holder.height
            xScale: appear.look.scale
            yScale: appear.look.scale
            Behavior on xScale {
                NumberAnimation {
                    duration: appear.curve.duration
                    easing.type: appear.curve.easingType
                    easing.overshoot: appear.curve.overshoot
                }
            }
            Behavior on yScale {
                NumberAnimation {
                    duration: appear.curve.duration
                    easing.type: appear.curve.easingType
                    easing.overshoot: appear.curve.overshoot
                }
            }
        }
        Behavior on opacity {
            NumberAnimation {
                duration: appear.curve.duration
                easing.type: appear.reduceMotion ? appear.curve.easingType : Easing.OutCubic
            }
        }
    }
    Timer {
        objectName: "softAppearTimer"
        interval: Math.round(appear.delay * 1000)
        running: !appear.shown
        onTriggered: appear.shown = true
    }
}

import QtQuick
import Tidewick.Design

// The ZovuVivar insertion and removal: in from 0.96 with a fade, out to 0.97 with a fade (a plain
// fade under `reduceMotion`). Setting `shown` inserts or removes the content; the caller gives
// the animation as a motion description (ZovuVivarStyle.motion).
Item {
    id: transition

    property bool shown: true
    property bool reduceMotion: false
    property var animation: ZovuVivarStyle.motion("appear", false)
    default property alias content: holder.data

    readonly property var scales: QuillionLooks.transition(reduceMotion)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    onShownChanged: {
        if (shown) {
            leaving.stop()
            entering.restart()
        } else {
            entering.stop()
            leaving.restart()
        }
    }

    Item {
        id: holder
        objectName: "transitionContent"
        anchors.fill: parent
        visible: opacity > 0
        opacity: transition.shown ? 1 : 0
    }
    ParallelAnimation {
        id: entering
        NumberAnimation {
            target: holder
            property: "scale"
            from: transition.scales.inserted
            to: 1
            duration: transition.animation.duration
            easing.type: transition.animation.easingType
            easing.overshoot: transition.animation.overshoot
        }
        NumberAnimation {
            target: holder
            property: "opacity"
            to: 1
            duration: transition.animation.duration
        }
    }
    ParallelAnimation {
        id: leaving
        NumberAnimation {
            target: holder
            property: "scale"
            to: transition.scales.removed
            duration: transition.animation.duration
            easing.type: transition.animation.easingType
            easing.overshoot: transition.animation.overshoot
        }
        NumberAnimation {
            target: holder
            property: "opacity"
            to: 0
            duration: transition.animation.duration
        }
    }
}

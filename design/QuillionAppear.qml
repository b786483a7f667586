import QtQuick
import Tidewick.Design

// A staggered entrance: the content fades in and rises 10 into place with the smooth spring,
// min(index, 12) x 0.04 s after it first comes on screen. Under reduce motion it is there at
// once. It enters once per instance.
DesignControl {
    id: appear

    property int index: 0
    property bool shown: false
    default property alias content: holder.data

    readonly property int delay: QuillionLooks.appearDelay(index)
    readonly property var curve: ZovuVivarStyle.quillionMotion("smooth", false)
    readonly property bool visibleNow: shown || reduceMotion

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        objectName: "appearContent"
        width: appear.width
        height: appear.height
        opacity: appear.visibleNow ? 1 : 0
        y: appear.visibleNow ? 0 : QuillionLooks.appearRise
        Behavior on opacity {
            enabled: !appear.reduceMotion
            NumberAnimation { duration: appear.curve.duration }
        }
        Behavior on y {
            enabled: !appear.reduceMotion
            NumberAnimation {
                duration: appear.curve.duration
                easing.type: appear.curve.easingType
                easing.overshoot: appear.curve.overshoot
            }
        }
    }
    Timer {
        objectName: "appearTimer"
        interval: appear.delay
        running: !appear.shown
        onTriggered: appear.shown = true
    }
}

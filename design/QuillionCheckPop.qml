import QtQuick
import Tidewick.Design

// A tick that pops (bouncy spring) whenever `trigger` changes and fades out 1.2 s later. Every
// change schedules its own hide; a pending hide is never cancelled.
DesignControl {
    id: pop

    property int trigger: 0
    property color color: env.accentDark
    property bool shown: false

    readonly property var showCurve: ZovuVivarStyle.quillionMotion("bouncy", false)
    readonly property var hideCurve: ZovuVivarStyle.quillionMotion("smooth", false)

    implicitWidth: tick.implicitWidth
    implicitHeight: tick.implicitHeight
    Accessible.ignored: true

    onTriggerChanged: {
        shown = true
        hides.createObject(pop).start()
    }

    QuillionSymbol {
        id: tick
        objectName: "tick"
        anchors.centerIn: parent
        name: "checkmark.circle.fill"
        size: 18
        font.weight: Font.DemiBold
        color: pop.color
        scale: pop.shown ? 1 : 0.2
        opacity: pop.shown ? 1 : 0
        Behavior on scale {
            enabled: !pop.reduceMotion
            NumberAnimation {
                duration: pop.shown ? pop.showCurve.duration : pop.hideCurve.duration
                easing.type: pop.shown ? pop.showCurve.easingType : pop.hideCurve.easingType
                easing.overshoot: pop.shown ? pop.showCurve.overshoot : pop.hideCurve.overshoot
            }
        }
        Behavior on opacity {
            enabled: !pop.reduceMotion
            NumberAnimation {
                duration: pop.shown ? pop.showCurve.duration : pop.hideCurve.duration
            }
        }
    }
    Component {
        id: hides
        Timer {
            interval: QuillionLooks.checkPopHide
            onTriggered: {
                pop.shown = false
                destroy()
            }
        }
    }
}

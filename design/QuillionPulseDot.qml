import QtQuick
import Tidewick.Design

// A dot for something live: a halo grows from the core to twice its size while fading out, in
// an ease-out of 1.4 s that repeats forever. Under reduce motion the halo stays behind the core.
DesignControl {
    id: dot

    property color color: env.accentDark
    property real size: 8
    // Where the halo is in its cycle: 0 off, 1 on.
    property real progress: 0

    readonly property var halo: QuillionLooks.halo(progress)

    implicitWidth: 2 * size
    implicitHeight: 2 * size
    Accessible.ignored: true

    Rectangle {
        objectName: "halo"
        anchors.centerIn: parent
        width: 2 * dot.size
        height: width
        radius: width / 2
        color: Qt.rgba(dot.color.r, dot.color.g, dot.color.b, dot.color.a * dot.halo.fill)
        scale: dot.halo.scale
        opacity: dot.halo.opacity
    }
    Rectangle {
        objectName: "core"
        anchors.centerIn: parent
        width: dot.size
        height: width
        radius: width / 2
        color: dot.color
    }
    NumberAnimation on progress {
        from: 0
        to: 1
        duration: QuillionLooks.pulsePeriod
        loops: Animation.Infinite
        running: !dot.reduceMotion
        easing.type: Easing.OutQuad
    }
}

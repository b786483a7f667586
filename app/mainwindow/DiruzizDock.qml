import QtQuick
import Tidewick.Design
import Tidewick.App

// The dock at the diruziz that stands for this machine: radar rings behind its badge, moving
// while it searches (never under reduce motion or in an inactive window).
Item {
    id: dock

    property bool searching: false
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment

    implicitWidth: 128
    implicitHeight: 128
    Accessible.ignored: true

    RadarRings {
        objectName: "dockRings"
        anchors.centerIn: parent
        width: 128
        height: 128
        minRadius: 30
        environment: dock.environment
        animating: dock.searching && !dock.env.reduceMotion
                   && Window.active
    }
    DiruzizBadge {
        anchors.centerIn: parent
        size: 56
        environment: dock.environment
    }
}

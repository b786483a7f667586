import QtQuick
import QtQuick.Shapes
import Tidewick.Design
import Tidewick.App

// One transfer's progress as a straight route: a dashed track, the covered part in brand colour
// from this machine's end (outgoing) or the other end (incoming), and a boat at its head. A NaN
// or negative `progress` is a transfer that does not move: only the track shows. It takes the
// width it is given and `barHeight` in height.
Item {
    id: bar

    property real progress: NaN
    property bool outgoing: false
    property real barHeight: 18
    property bool showsBoat: true
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment

    readonly property bool moving: !isNaN(progress) && progress >= 0
    property real shownProgress: moving ? DiruzizGeometry.drawnProgress(progress) : 0
    readonly property var geometry: DiruzizGeometry.routeBar(width, barHeight,
                                                             moving ? shownProgress : NaN, outgoing)
    readonly property real mid: height / 2
    readonly property color trackColor: Qt.rgba(env.text.r, env.text.g, env.text.b,
                                                env.highContrast ? 0.35 : 0.12)

    implicitHeight: barHeight
    Behavior on shownProgress {
        enabled: !bar.env.reduceMotion
        NumberAnimation {
            duration: 250
            easing.type: Easing.Linear
        }
    }

    Accessible.role: Accessible.ProgressBar
    Accessible.name: DiruzizGeometry.routeBarLabel(outgoing)
    Accessible.description: DiruzizGeometry.routeBarValue(progress)

    Shape {
        objectName: "routeBarTrack"
        anchors.fill: parent
        antialiasing: true
        Accessible.ignored: true
        ShapePath {
            strokeColor: bar.trackColor
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            strokeStyle: ShapePath.DashLine
            // 3 on, 4 off, in line widths.
            dashPattern: [1.5, 2]
            startX: 0
            startY: bar.mid
            PathLine {
                x: bar.width
                y: bar.mid
            }
        }
    }
    Shape {
        objectName: "routeBarFill"
        anchors.fill: parent
        antialiasing: true
        visible: bar.moving && bar.geometry.fillTo > bar.geometry.fillFrom
        Accessible.ignored: true
        ShapePath {
            strokeColor: DiruzizPalette.brandDeep
            strokeWidth: 3
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            strokeStyle: ShapePath.SolidLine
            startX: bar.geometry.fillFrom
            startY: bar.mid
            PathLine {
                x: bar.geometry.fillTo
                y: bar.mid
            }
        }
    }
    DiruzizBoat {
        objectName: "routeBarBoat"
        visible: bar.showsBoat && bar.moving && !bar.env.reduceMotion
        size: bar.geometry.boatSize
        environment: bar.environment
        x: bar.geometry.boatX - width / 2
        y: bar.mid - height / 2
        mirrored: !bar.outgoing
    }
}

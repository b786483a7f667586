import QtQuick
import Tidewick.Design
import Tidewick.App

// Concentric brand rings that widen outward while `animating` (and the main window is on
// screen), and stand still at a third, two thirds and the whole of the span otherwise.
Item {
    id: rings

    property bool animating: false
    property real minRadius: 0
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property bool moving: canvas.moving

    Accessible.ignored: true

    RadarRingsCanvas {
        id: canvas
        objectName: "radarCanvas"
        anchors.fill: parent
        animating: rings.animating
        onScreen: typeof mainWindowState === "undefined" || !mainWindowState
                  || mainWindowState.isOnScreen
        minRadius: rings.minRadius
        increasedContrast: rings.env.highContrast
        color: DiruzizPalette.brandDeep
    }
}

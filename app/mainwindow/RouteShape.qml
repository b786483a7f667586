import QtQuick
import QtQuick.Shapes

// One route, a quadratic curve from `start` through `control` to `end` in the coordinates of
// the item it is drawn in, stroked dashed (3 on, 5 off) or solid with round caps.
Shape {
    id: shape

    property point start
    property point control
    property point end
    property color strokeColor: "black"
    property real lineWidth: 1.5
    property bool dashed: true

    antialiasing: true
    Accessible.ignored: true

    ShapePath {
        strokeColor: shape.strokeColor
        strokeWidth: shape.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.MiterJoin
        miterLimit: 10
        strokeStyle: shape.dashed ? ShapePath.DashLine : ShapePath.SolidLine
        // Qt measures dashes in line widths.
        dashPattern: [3 / shape.lineWidth, 5 / shape.lineWidth]
        dashOffset: 0
        startX: shape.start.x
        startY: shape.start.y
        PathQuad {
            x: shape.end.x
            y: shape.end.y
            controlX: shape.control.x
            controlY: shape.control.y
        }
    }
}

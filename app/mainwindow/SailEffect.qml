import QtQuick
import Tidewick.App

// Moves its content along a route: the content's centre sits on the route's point at `t`
// (clamped into 0...1). Place it at the origin of the layer the route's points belong to; a
// change of `t` inside an animation travels along the curve. There is no rotation.
Item {
    id: sail

    property point start
    property point control
    property point end
    property real t: 0
    default property alias content: holder.data

    readonly property point at: DiruzizGeometry.routePoint(start, control, end, t)

    width: holder.childrenRect.width
    height: holder.childrenRect.height
    x: at.x - width / 2
    y: at.y - height / 2

    Item {
        id: holder
        anchors.fill: parent
    }
}

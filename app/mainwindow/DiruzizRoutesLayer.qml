import QtQuick
import Tidewick.Design
import Tidewick.App

// Every route of the board in one layer over the board's area, in the board's coordinates: one
// view per row of `model` (roles routeId, start, control, end, traffic, progress, outgoing),
// later rows on top. It never takes the pointer and is hidden from accessibility.
Item {
    id: routesLayer

    property var model
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property bool reduceMotion: env.reduceMotion
    readonly property color faint: Qt.rgba(env.text.r, env.text.g, env.text.b,
                                           env.highContrast ? 0.35 : 0.12)
    readonly property color brand: DiruzizPalette.brandDeep

    enabled: false
    Accessible.ignored: true
    // Shapes are smoothed by multisampling where a graphics card draws the window.
    layer.enabled: RenderDevice.graphicsCard && routes.count > 0
    layer.samples: 4

    Repeater {
        id: routes
        model: routesLayer.model
        delegate: Item {
            id: route

            required property string routeId
            required property point start
            required property point control
            required property point end
            required property string traffic
            required property real progress
            required property bool outgoing

            readonly property bool sailing: traffic === "sailing"
            readonly property bool arrived: traffic === "arrived"
            property real shownProgress: DiruzizGeometry.drawnProgress(progress)
            readonly property var sail: DiruzizGeometry.sailing(start, control, end,
                                                                shownProgress, outgoing)

            objectName: "route-" + routeId
            width: routesLayer.width
            height: routesLayer.height

            Behavior on shownProgress {
                enabled: !routesLayer.reduceMotion
                NumberAnimation {
                    duration: 250
                    easing.type: Easing.Linear
                }
            }

            RouteShape {
                objectName: "routeBase"
                anchors.fill: parent
                visible: !route.arrived
                start: route.start
                control: route.control
                end: route.end
                strokeColor: route.traffic === "waiting"
                             ? Qt.rgba(routesLayer.brand.r, routesLayer.brand.g, routesLayer.brand.b, 0.55)
                             : routesLayer.faint
            }
            RouteShape {
                objectName: "routeCovered"
                anchors.fill: parent
                visible: route.arrived || (route.sailing && route.shownProgress > 0)
                start: route.arrived ? route.start : route.sail.coveredStart
                control: route.arrived ? route.control : route.sail.coveredControl
                end: route.arrived ? route.end : route.sail.coveredEnd
                strokeColor: routesLayer.brand
                lineWidth: 2.5
                dashed: false
            }
            SailEffect {
                objectName: "routeBoat"
                visible: route.sailing && !routesLayer.reduceMotion
                start: route.start
                control: route.control
                end: route.end
                t: route.sail.boatT
                DiruzizBoat {
                    size: 18
                    environment: routesLayer.environment
                }
            }
            SailEffect {
                objectName: "routeArrival"
                start: route.start
                control: route.control
                end: route.end
                t: 1
                ArrivalMark {
                    id: mark
                    objectName: "arrivalMark"
                    readonly property var motion: DiruzizGeometry.arrivalMotion(route.arrived,
                                                                                routesLayer.reduceMotion)
                    environment: routesLayer.environment
                    visible: opacity > 0
                    opacity: route.arrived ? 1 : 0
                    scale: route.arrived || routesLayer.reduceMotion ? 1 : 0.4
                    Behavior on opacity {
                        NumberAnimation {
                            duration: mark.motion.duration
                            easing.type: Easing.Linear
                        }
                    }
                    Behavior on scale {
                        NumberAnimation {
                            duration: mark.motion.duration
                            easing.type: mark.motion.easingType
                            easing.overshoot: mark.motion.overshoot
                        }
                    }
                }
            }
        }
    }
}

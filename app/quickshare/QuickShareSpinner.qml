import QtQuick
import Tidewick.Design

// A small indeterminate spinner in the text colour: eight dots fading round a circle (still
// under reduce motion).
Item {
    id: spinner

    property QuillionEnvironment environment
    property real diameter: 18

    implicitWidth: diameter
    implicitHeight: diameter
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("In progress")

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                width: spinner.diameter / 6
                height: width
                radius: width / 2
                color: spinner.environment ? spinner.environment.text : "black"
                opacity: 0.15 + 0.85 * index / 7
                x: spinner.diameter / 2 - width / 2 + (spinner.diameter / 2 - width / 2) * Math.cos(index * Math.PI / 4)
                y: spinner.diameter / 2 - height / 2 + (spinner.diameter / 2 - height / 2) * Math.sin(index * Math.PI / 4)
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible && !(spinner.environment && spinner.environment.reduceMotion)
        }
    }
}

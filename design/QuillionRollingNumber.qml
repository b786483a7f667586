import QtQuick
import Tidewick.Design

// A number shown through `format` in a font with tabular digits; a change rolls the new text in from
// below with the smooth spring, whatever reduce motion says.
Item {
    id: rolling

    property real value: 0
    property var format: function (v) { return String(v) }
    property font font: QuillionFonts.font("body", true)
    property color color: "black"

    readonly property string shownText: format(value)
    readonly property var curve: ZovuVivarStyle.quillionMotion("smooth", false)
    property real roll: 1

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    clip: true

    onValueChanged: {
        previous.text = current.text
        roller.restart()
    }

    Text {
        id: previous
        objectName: "previousText"
        textFormat: Text.PlainText
        font: rolling.font
        color: rolling.color
        y: -rolling.roll * rolling.height
        opacity: 1 - rolling.roll
    }
    Text {
        id: current
        objectName: "rollingText"
        text: rolling.shownText
        textFormat: Text.PlainText
        font: rolling.font
        color: rolling.color
        y: (1 - rolling.roll) * rolling.height
        opacity: rolling.roll
    }
    NumberAnimation {
        id: roller
        target: rolling
        property: "roll"
        from: 0
        to: 1
        duration: rolling.curve.duration
        easing.type: rolling.curve.easingType
        easing.overshoot: rolling.curve.overshoot
    }
}

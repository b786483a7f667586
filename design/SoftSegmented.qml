import QtQuick
import Tidewick.Design

// A capsule segmented picker. `options` are distinct values, each shown by `title(option)`; the
// selected one carries a raised pill that slides (the selection spring) to a newly chosen
// segment, or cross-fades there under reduce motion. Choosing the selected segment writes
// nothing; any other choice sets `selection` and emits `activated`. From the keyboard it is one
// stop: the arrows choose the segment before or after, Space and Return the next one round.
// A title with a line break takes two lines in the smaller style, and every segment grows to it.
KeyDesignControl {
    id: control

    property var selection
    property var options: []
    property var title: function (option) { return String(option) }
    // What a screen reader calls the control.
    property string label
    signal activated(var option)

    readonly property var curve: ZovuVivarStyle.motion("selection", reduceMotion)
    readonly property int selectedIndex: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i] === selection)
                return i
        }
        return -1
    }

    // The segments' height: the style's, or a two-line title's with room above and below.
    readonly property real segmentHeight: {
        let tallest = ZovuVivarStyle.segmentHeight
        for (let i = 0; i < repeater.count; ++i) {
            const segment = repeater.itemAt(i)
            if (segment)
                tallest = Math.max(tallest, segment.labelHeight + 6)
        }
        return tallest
    }

    implicitWidth: row.implicitWidth + 2 * 3
    implicitHeight: segmentHeight + 2 * 3
    Accessible.role: Accessible.PageTabList
    Accessible.name: label
    focusRadius: height / 2
    onKeyActivated: if (options.length > 0) choose(options[(selectedIndex + 1) % options.length])
    Keys.onLeftPressed: step(-1)
    Keys.onRightPressed: step(1)

    function choose(option) {
        if (option === selection)
            return
        selection = option
        activated(option)
    }
    function step(by) {
        const next = selectedIndex + by
        if (next >= 0 && next < options.length)
            choose(options[next])
    }

    Rectangle {
        objectName: "segmentTrack"
        anchors.fill: parent
        radius: height / 2
        color: ZovuVivarStyle.fill("track", control.dark, control.highContrast)
    }
    // The one pill: it moves between segments instead of each segment drawing its own.
    Item {
        id: pill
        objectName: "segmentPill"
        // Read again once the segments are made: itemAt() alone tells no one when they are.
        readonly property Item target: control.selectedIndex >= 0 && repeater.count > control.selectedIndex
                                       ? repeater.itemAt(control.selectedIndex) : null
        readonly property var look: QuillionLooks.segment(true, control.dark, control.highContrast)
        visible: target !== null
        x: target ? row.x + target.x : 0
        y: row.y
        width: target ? target.width : 0
        height: control.segmentHeight
        Behavior on x {
            enabled: !control.reduceMotion
            NumberAnimation {
                duration: control.curve.duration
                easing.type: control.curve.easingType
                easing.overshoot: control.curve.overshoot
            }
        }
        Behavior on width {
            enabled: !control.reduceMotion
            NumberAnimation {
                duration: control.curve.duration
                easing.type: control.curve.easingType
                easing.overshoot: control.curve.overshoot
            }
        }
        SoftShadowOnly {
            anchors.fill: parent
            anchors.margins: -margin
            shadow: pill.look.pillShadow
            cornerRadius: height / 2
            Accessible.ignored: true
        }
        Rectangle {
            id: pillFill
            anchors.fill: parent
            radius: height / 2
            color: pill.look.pillFill
            border.width: pill.look.borderWidth
            border.color: pill.look.borderColor
        }
        // Under reduce motion the pill fades in at its new place.
        SequentialAnimation {
            id: crossFade
            NumberAnimation { target: pill; property: "opacity"; from: 0; to: 1; duration: control.curve.duration; easing.type: control.curve.easingType }
        }
        onTargetChanged: if (control.reduceMotion) crossFade.restart()
    }
    Row {
        id: row
        x: 3
        y: 3
        spacing: 2
        Repeater {
            id: repeater
            model: control.options
            SoftHover {
                id: segment
                required property var modelData
                readonly property bool selected: modelData === control.selection
                readonly property var look: QuillionLooks.segment(selected, control.dark, control.highContrast)
                readonly property string words: control.title(modelData).replace("\n", " ")
                readonly property real labelHeight: label.implicitHeight
                objectName: "segment-" + words
                environment: control.environment
                effect: "fill"
                radius: 13
                isEnabled: !selected
                width: label.implicitWidth + 2 * 12
                height: control.segmentHeight
                Accessible.role: Accessible.PageTab
                Accessible.name: words
                Accessible.selected: selected
                Accessible.onPressAction: control.choose(modelData)
                Text {
                    id: label
                    readonly property bool twoLines: text.indexOf("\n") >= 0
                    objectName: "segmentLabel"
                    anchors.centerIn: parent
                    text: control.title(segment.modelData)
                    textFormat: Text.PlainText
                    maximumLineCount: twoLines ? 2 : 1
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: twoLines ? 11 : 13
                    font.weight: Font.Medium
                    color: segment.look.label
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.choose(segment.modelData)
                }
            }
        }
    }
}

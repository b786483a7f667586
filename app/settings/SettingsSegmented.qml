import QtQuick
import Tidewick.Design

// A segmented picker: one segment per option ({title, value}), the chosen one filled with the
// window's tint. Choosing another segment emits `activated` with its value. Every segment takes
// the keyboard focus: Space or Return choose it, the left and right arrows choose the neighbour.
Rectangle {
    id: picker

    property QuillionEnvironment environment
    property color tint
    // The chosen segment's fill and label, the label at body text's contrast.
    readonly property var chosenLook: QuillionLooks.filled(tint)
    property var options: []
    property var current
    property string label
    signal activated(var value)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: 24
    radius: 6
    color: environment.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Row {
        id: segments
        x: 2
        y: 2
        spacing: 2

        Repeater {
            id: repeater
            model: picker.options

            FocusControl {
                id: segment
                required property var modelData
                required property int index
                readonly property bool chosen: picker.current === modelData.value

                function step(by) {
                    const next = repeater.itemAt(index + by)
                    if (!next)
                        return
                    next.forceActiveFocus(Qt.TabFocusReason)
                    next.triggered()
                }

                objectName: "segment-" + modelData.value
                // As wide chosen as not: its label's weight changes with the choice.
                width: Math.max(name.implicitWidth, chosenWidth.advanceWidth) + 20
                height: picker.height - 4
                radius: 5
                environment: picker.environment
                color: chosen ? picker.chosenLook.fill : "transparent"
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: chosen
                onTriggered: if (!chosen) picker.activated(modelData.value)
                Keys.onLeftPressed: step(-1)
                Keys.onRightPressed: step(1)

                // On the filled segment the label's strokes are thin against the fill: it is drawn
                // heavier there, so that it reads as its colours say.
                QuillionText {
                    id: name
                    anchors.centerIn: parent
                    text: modelData.title
                    textStyle: "callout"
                    font.weight: parent.chosen ? Font.DemiBold : Font.Normal
                    color: parent.chosen ? picker.chosenLook.label : picker.environment.text
                }
                TextMetrics {
                    id: chosenWidth
                    font.family: name.font.family
                    font.pixelSize: name.font.pixelSize
                    font.letterSpacing: name.font.letterSpacing
                    font.weight: Font.DemiBold
                    text: modelData.title
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: segment.triggered()
                }
            }
        }
    }
}

import QtQuick
import Tidewick.Design

// A labelled row of a settings form: the label at the leading edge, the control at the
// trailing edge, and a hairline above every row but the first.
Item {
    id: row

    property QuillionEnvironment environment
    property string label
    property bool divider: true
    default property alias control: trailing.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(40, trailing.childrenRect.height + 16, title.contentHeight + 16)

    Rectangle {
        visible: row.divider
        x: 12
        width: row.width - 24
        height: 1
        color: row.environment.separator
    }
    QuillionText {
        id: title
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, trailing.x - 12 - 12)
        text: row.label
        textStyle: "body"
        color: row.environment.text
        // Long labels wrap rather than lose their ends at the window's default width.
        wrapMode: Text.Wrap
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}

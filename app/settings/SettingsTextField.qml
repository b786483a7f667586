import QtQuick
import Tidewick.Design

// A one-line bordered text field; `edited` on every change, `submitted` on Return.
Rectangle {
    id: field

    property QuillionEnvironment environment
    property alias text: input.text
    property string placeholder
    property string label
    property bool mono: false
    property alias input: input
    signal edited(string text)
    signal submitted()

    implicitWidth: 160
    implicitHeight: 24
    radius: 5
    color: environment.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
    border.width: 1
    border.color: environment.separator

    FocusRing {
        target: input
        environment: field.environment
        width: field.width + 2 * gap
        height: field.height + 2 * gap
        radius: field.radius + gap
    }

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 7
        anchors.rightMargin: 7
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        color: field.environment.text
        font.family: field.mono ? "monospace" : font.family
        font.pixelSize: 13
        selectByMouse: true
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: field.label
        onTextEdited: field.edited(text)
        onAccepted: field.submitted()
    }
    QuillionText {
        anchors.left: parent.left
        anchors.leftMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        visible: input.text === ""
        text: field.placeholder
        textStyle: "callout"
        color: field.environment.textTertiary
        Accessible.ignored: true
    }
}

import QtQuick
import Tidewick.Design

// The dock's plain single-line field: no border or background, the placeholder in the tertiary
// style while empty. Every edit writes `text`; Return calls `submitted` and keeps the text.
DesignControl {
    id: field

    property string text
    property string placeholder
    property font font: Qt.font({ pixelSize: 13.5 })
    signal submitted()

    implicitWidth: 120
    implicitHeight: input.implicitHeight

    TextInput {
        id: input
        objectName: "dockInput"
        anchors.fill: parent
        text: field.text
        font: field.font
        color: QuillionLooks.label("primary", field.dark)
        selectByMouse: true
        activeFocusOnTab: true
        clip: true
        onTextEdited: field.text = text
        onAccepted: field.submitted()
        Accessible.role: Accessible.EditableText
        Accessible.name: field.placeholder
        FocusRing {
            environment: field.environment
        }
    }
    Text {
        visible: input.text === ""
        anchors.fill: parent
        text: field.placeholder
        textFormat: Text.PlainText
        font: field.font
        color: QuillionLooks.label("tertiary", field.dark)
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}

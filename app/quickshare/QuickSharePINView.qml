import QtQuick
import Tidewick.Design

// The code both devices show, large, unchanged and selectable; read out one character at a time.
TextEdit {
    property string pin
    property string spokenLabel
    property QuillionEnvironment environment

    text: pin
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    font.pixelSize: 26
    font.weight: Font.DemiBold
    font.letterSpacing: 6
    color: environment.text
    Accessible.role: Accessible.StaticText
    Accessible.name: spokenLabel
}

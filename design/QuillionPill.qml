import QtQuick
import Tidewick.Design

// A capsule badge: an optional symbol and a short text, tinted with the accent or neutral.
DesignControl {
    id: pill

    property string text
    property string systemImage
    property bool tinted: false

    readonly property var look: QuillionLooks.pill(tinted, env.accentDark, dark)

    implicitWidth: row.implicitWidth + 2 * 8
    implicitHeight: row.implicitHeight + 2 * 3

    Rectangle {
        objectName: "pillBackground"
        anchors.fill: parent
        radius: height / 2
        color: pill.look.background
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        QuillionSymbol {
            visible: pill.systemImage !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: pill.systemImage
            size: 10
            font.weight: Font.Bold
            color: pill.look.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: pill.look.foreground
        }
    }
}

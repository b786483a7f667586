import QtQuick
import Tidewick.Design
import Tidewick.App

// A warning: a title, a message and OK. The window's title is the alert's title, so that the
// window list names it.
Window {
    id: alert

    property string alertTitle
    property string message

    title: alertTitle
    width: 380
    height: Math.max(150, content.implicitHeight + 40)
    minimumWidth: 380
    visible: false
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: themed.environment.windowBackground
    // The default button takes the focus, so Return presses it and a screen reader starts there.
    onActiveChanged: if (active) okButton.forceActiveFocus()

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        Column {
            id: content
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            QuillionText {
                width: parent.width
                color: themed.environment.text
                textStyle: "headline"
                text: alert.alertTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                width: parent.width
                color: themed.environment.text
                textStyle: "body"
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            QuillionButton {
                id: okButton
                focus: true
                Accessible.defaultButton: true
                anchors.right: parent.right
                environment: themed.environment
                text: qsTr("OK")
                onClicked: alert.close()
            }
        }
    }
}

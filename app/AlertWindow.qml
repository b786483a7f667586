import QtQuick
import Tidewick.Design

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

    BrandThemed {
        id: themed
        anchors.fill: parent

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
            }
            QuillionText {
                width: parent.width
                color: themed.environment.text
                textStyle: "body"
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            QuillionButton {
                anchors.right: parent.right
                environment: themed.environment
                text: qsTr("OK")
                onClicked: alert.close()
            }
        }
    }
}

import QtQuick
import Tidewick.Design

// The about window: the application's name and what it is.
Window {
    title: qsTr("About Tidewick")
    width: 320
    height: 200
    minimumWidth: 320
    minimumHeight: 200
    maximumWidth: 320
    maximumHeight: 200
    visible: false
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        Column {
            anchors.centerIn: parent
            spacing: 6
            QuillionText {
                anchors.horizontalCenter: parent.horizontalCenter
                color: themed.environment.text
                textStyle: "title"
                text: "Tidewick"
                textFormat: Text.PlainText
            }
            QuillionText {
                anchors.horizontalCenter: parent.horizontalCenter
                color: themed.environment.text
                textStyle: "callout"
                text: "File Transfer"
                textFormat: Text.PlainText
            }
        }
    }
}

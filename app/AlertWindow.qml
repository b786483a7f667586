import QtQuick
import Tidewick.Design
import Tidewick.App

// A warning: a title, a message and OK; or a question with its buttons, the first the default
// (rightmost, focused), the last answering Escape. The window's title is the alert's title, so
// that the window list names it.
Window {
    id: alert

    property string alertTitle
    property string message
    property var buttons: [qsTr("OK")]
    // The icon beside the title: a question's, news's or a warning's; none for a plain alert.
    property string symbol: ""
    // The index of the button chosen; -1 while none is.
    property int answer: -1
    signal answered(int index)

    function choose(index) {
        answer = index
        answered(index)
        close()
    }

    title: alertTitle
    width: Math.max(380, buttonRow.implicitWidth + 40)
    height: Math.max(150, content.implicitHeight + 40)
    minimumWidth: width
    visible: false
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: themed.environment.windowBackground
    // The default button takes the focus, so Return presses it and a screen reader starts there.
    onActiveChanged: if (active && buttonRepeater.count > 0)
                         buttonRepeater.itemAt(buttonRepeater.count - 1).forceActiveFocus()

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
            Row {
                width: parent.width
                spacing: 10
                QuillionSymbol {
                    id: icon
                    objectName: "alertIcon"
                    visible: alert.symbol !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    name: alert.symbol
                    size: 28
                    color: themed.environment.tint
                }
                QuillionText {
                    width: parent.width - (icon.visible ? icon.width + parent.spacing : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    color: themed.environment.text
                    textStyle: "headline"
                    text: alert.alertTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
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
            // The default button at the right, Cancel at the left.
            Row {
                id: buttonRow
                anchors.right: parent.right
                spacing: 8
                Repeater {
                    id: buttonRepeater
                    model: alert.buttons.length
                    QuillionButton {
                        required property int index
                        readonly property int choice: alert.buttons.length - 1 - index
                        readonly property bool isDefault: choice === 0
                        objectName: "alertButton-" + choice
                        focus: isDefault
                        Accessible.defaultButton: isDefault
                        environment: themed.environment
                        kind: isDefault ? "prominent" : "quiet"
                        text: alert.buttons[choice]
                        onClicked: alert.choose(choice)
                    }
                }
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The send panel's content: the road of a send to a phone, from the QR code through the code
// both devices show to the outcome, with Cancel while it runs and Try Again and Done after.
FocusScope {
    id: view

    property QtObject controller
    property QuillionEnvironment environment
    readonly property var state: controller ? controller.sendView : ({ content: "spinner", done: true })

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 40
    focus: true

    Keys.onReturnPressed: if (state.done) controller.closeSendPanel()
    Keys.onEnterPressed: if (state.done) controller.closeSendPanel()
    Keys.onEscapePressed: if (state.cancel) controller.closeSendPanel()

    component SpinnerLine: Row {
        property string text
        spacing: 8
        QuickShareSpinner {
            anchors.verticalCenter: parent.verticalCenter
            environment: view.environment
        }
        QuillionText {
            width: Math.min(implicitWidth, 240)
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            textStyle: "callout"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            color: view.environment.text
        }
    }

    Column {
        id: column
        x: 20
        y: 20
        width: 320
        spacing: 16

        Row {
            spacing: 6
            QuillionText {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Send to Android")
                textStyle: "headline"
                color: view.environment.text
            }
            QuickShareBetaBadge {
                anchors.verticalCenter: parent.verticalCenter
                environment: view.environment
            }
        }

        Item {
            objectName: "sendContent"
            width: 320
            height: 248

            QuickShareSpinner {
                objectName: "sendSpinner"
                anchors.centerIn: parent
                diameter: 22
                visible: view.state.content === "spinner"
                environment: view.environment
            }
            QuickShareOutcomeLabel {
                anchors.verticalCenter: parent.verticalCenter
                visible: view.state.content === "failure"
                width: 320
                text: view.state.text || ""
                tone: "failure"
                symbol: "exclamationmark.triangle.fill"
                environment: view.environment
            }
            Column {
                objectName: "qrOffer"
                anchors.centerIn: parent
                visible: view.state.content === "qrCode"
                spacing: 12
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 196
                    height: 196
                    radius: 12
                    color: "white"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: qsTr("QR code for Quick Share")
                    Accessible.description: qsTr("Scan it with an Android phone\u2019s camera.")
                    QRCodeView {
                        objectName: "sendQRCode"
                        x: 10
                        y: 10
                        width: 176
                        height: 176
                        visible: !!view.state.qrAvailable
                        text: view.state.qrText || ""
                        Accessible.ignored: true
                    }
                    QuillionSymbol {
                        anchors.centerIn: parent
                        visible: !view.state.qrAvailable
                        name: "qrcode"
                        size: 64
                        color: view.environment.textSecondary
                    }
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 2
                    QuillionText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Scan with your Android phone\u2019s camera.")
                        textStyle: "callout"
                        color: view.environment.text
                    }
                    QuillionText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: view.state.files || ""
                        textStyle: "footnote"
                        tabular: true
                        color: view.environment.textSecondary
                    }
                }
            }
            SpinnerLine {
                anchors.centerIn: parent
                visible: view.state.content === "connecting"
                text: view.state.content === "connecting" ? view.state.text : ""
            }
            Column {
                anchors.centerIn: parent
                visible: view.state.content === "waiting"
                spacing: 12
                SpinnerLine {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: view.state.content === "waiting" ? view.state.text : ""
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !!view.state.pin
                    spacing: 2
                    QuickSharePINView {
                        objectName: "sendPin"
                        anchors.horizontalCenter: parent.horizontalCenter
                        pin: view.state.pin || ""
                        spokenLabel: view.state.pinLabel || ""
                        environment: view.environment
                    }
                    QuillionText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Code on your phone")
                        textStyle: "footnote"
                        color: view.environment.textSecondary
                    }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: 320
                visible: view.state.content === "transferring" || view.state.content === "finished"
                spacing: 12
                QuickSharePeerHeader {
                    name: view.state.name || ""
                    symbol: view.state.symbol || "smartphone"
                    detail: view.state.detail || ""
                    environment: view.environment
                }
                QuickShareProgressRow {
                    visible: view.state.content === "transferring"
                    progress: view.state.progress || ({})
                    environment: view.environment
                }
                QuickShareOutcomeLabel {
                    objectName: "sendOutcome"
                    visible: view.state.content === "finished"
                    text: view.state.outcome ? view.state.outcome.text || "" : ""
                    tone: view.state.outcome ? view.state.outcome.tone || "neutral" : "neutral"
                    symbol: view.state.outcome ? view.state.outcome.symbol || "xmark.circle" : "xmark.circle"
                    environment: view.environment
                }
            }
        }

        Row {
            width: 320
            spacing: 8
            layoutDirection: Qt.RightToLeft
            SoftCapsuleButton {
                objectName: "sendDoneButton"
                visible: !!view.state.done
                text: qsTr("Done")
                prominence: "accent"
                size: "large"
                keycap: "\u21A9"
                environment: view.environment
                onClicked: view.controller.closeSendPanel()
            }
            SoftCapsuleButton {
                objectName: "sendTryAgainButton"
                visible: !!view.state.tryAgain
                text: qsTr("Try Again")
                prominence: "secondary"
                size: "large"
                environment: view.environment
                onClicked: view.controller.tryAgain()
            }
            SoftCapsuleButton {
                objectName: "sendCancelButton"
                visible: !!view.state.cancel
                text: qsTr("Cancel")
                prominence: "secondary"
                size: "large"
                environment: view.environment
                onClicked: view.controller.closeSendPanel()
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The companion app of a kind of device: its page as a QR code on a white square (in every
// appearance), what scanning opens, and "Copy Link" and "Open".
DesignControl {
    id: code

    // An OtherDeviceKind raw value: "iPhone", "android", "windowsLinux" or "mac".
    property string kind

    implicitWidth: 96 + 12 + texts.implicitWidth
    implicitHeight: 96

    Rectangle {
        id: square
        width: 96
        height: 96
        radius: 8
        color: "white"
        border.width: 1
        border.color: code.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)

        QRCodeView {
            objectName: "qrCode"
            anchors.fill: parent
            anchors.margins: 6
            text: TransferHub.appURL(code.kind)
            label: qsTr("QR code for the free app")
        }
    }

    Column {
        id: texts
        x: 96 + 12
        width: Math.max(0, code.width - x)
        anchors.verticalCenter: square.verticalCenter
        spacing: 8

        QuillionText {
            objectName: "scanText"
            width: parent.width
            textStyle: "subheadline"
            wrapMode: Text.Wrap
            text: TransferHub.appCodeText(code.kind)
            color: code.env.textSecondary
        }
        Row {
            spacing: 6
            QuillionButton {
                objectName: "copyLink"
                environment: code.environment
                kind: "quiet"
                text: qsTr("Copy Link")
                onClicked: TransferHub.copyAppLink(code.kind)
            }
            QuillionButton {
                objectName: "openLink"
                environment: code.environment
                kind: "quiet"
                text: qsTr("Open")
                onClicked: TransferHub.openAppLink(code.kind)
            }
        }
    }
}

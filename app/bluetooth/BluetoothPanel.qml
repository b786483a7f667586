import QtQuick
import Tidewick.Design
import Tidewick.App

// The floating "Send via Bluetooth" panel: a tool window above the others that moves by its
// background; closing it cancels what it was for.
Window {
    id: panel

    property BluetoothSendPresenter presenter

    title: qsTr("Send via Bluetooth")
    flags: Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        DragHandler {
            target: null
            onActiveChanged: if (active) panel.startSystemMove()
        }
        BluetoothSendView {
            id: content
            objectName: "bluetoothSendView"
            environment: themed.environment
            presenter: panel.presenter
            focus: true
        }
    }
}

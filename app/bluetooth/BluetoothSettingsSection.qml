import QtQuick
import Tidewick.Design
import Tidewick.App

// The Nearby page's Bluetooth section: a way to the desktop's own receiver of Bluetooth files,
// and what the application does over Bluetooth itself (it only sends).
Column {
    id: section

    property QuillionEnvironment environment

    spacing: 6

    QuillionText {
        objectName: "bluetoothSectionHeader"
        text: "Bluetooth"
        textStyle: "headline"
        color: section.environment.text
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    SettingsGroup {
        width: section.width
        environment: section.environment
        SettingsRow {
            environment: section.environment
            label: "Receive over Bluetooth"
            divider: false
            QuillionButton {
                objectName: "bluetoothSharingButton"
                environment: section.environment
                kind: "quiet"
                text: "Bluetooth Sharing\u2026"
                onClicked: BluetoothController.openSharingSettings()
            }
        }
    }
    QuillionText {
        objectName: "bluetoothSectionNote"
        width: section.width
        text: "Phones and PCs send to this computer through the desktop\u2019s Bluetooth sharing. To send from this computer, use File \u203A Send via Bluetooth."
        textStyle: "footnote"
        wrapMode: Text.Wrap
        color: section.environment.textSecondary
    }
}

import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The line shown while a software update waits: a divider, the version, and "Update…".
// Takes no room while none waits.
ColumnLayout {
    id: row

    property UpdateAvailability updates
    property QuillionEnvironment environment
    signal open()

    readonly property bool pending: updates ? updates.updatePending : false

    visible: pending
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 1
        color: row.environment.separator
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        spacing: 8
        QuillionText {
            objectName: "updateText"
            Layout.fillWidth: true
            text: row.updates ? row.updates.availableText : ""
            textStyle: "callout"
            elide: Text.ElideRight
            color: row.environment.text
        }
        SoftCapsuleButton {
            objectName: "updateButton"
            environment: row.environment
            text: qsTr("Update…")
            prominence: "secondary"
            size: "small"
            onClicked: row.open()
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// What the updater's window shows: the state's title and message, a progress bar while it
// works, and its buttons: "Install Update" and "Later" for an update, "OK" otherwise.
Item {
    id: panel

    property var driver
    property QuillionEnvironment environment
    // Asked to close the window (Later, OK).
    signal closeRequested()

    implicitWidth: 440
    implicitHeight: Math.max(150, stack.implicitHeight + 40)

    function activate() {
        if (panel.driver && panel.driver.canInstall)
            panel.driver.install()
        else if (!panel.driver || !panel.driver.busy)
            panel.closeRequested()
    }

    Row {
        x: 20
        y: 20
        spacing: 16
        QuillionSymbol {
            name: "arrow.down.circle.fill"
            size: 48
            color: Brand.color
            Accessible.ignored: true
        }
        Column {
            id: stack
            width: panel.width - 40 - 48 - 16
            spacing: 8
            QuillionText {
                objectName: "updateTitle"
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: "headline"
                color: panel.environment.text
                text: panel.driver ? panel.driver.title : ""
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                objectName: "updateMessage"
                visible: text !== ""
                width: parent.width
                wrapMode: Text.Wrap
                color: panel.environment.textSecondary
                text: panel.driver ? panel.driver.message : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ProgressBar {
                visible: panel.driver ? panel.driver.busy : false
                width: parent.width
                indeterminate: true
                Accessible.name: "Working"
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                QuillionButton {
                    objectName: "updateLater"
                    visible: panel.driver ? panel.driver.canInstall : false
                    environment: panel.environment
                    kind: "quiet"
                    text: "Later"
                    activeFocusOnTab: visible
                    onClicked: panel.closeRequested()
                }
                QuillionButton {
                    id: mainButton
                    objectName: "updateMainButton"
                    environment: panel.environment
                    visible: panel.driver ? !panel.driver.busy : true
                    text: panel.driver && panel.driver.canInstall ? "Install Update" : "OK"
                    activeFocusOnTab: true
                    onClicked: panel.activate()
                }
            }
        }
    }
}

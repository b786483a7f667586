import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// Asks before a link sheet closes on a transfer that is running; with nothing running the
// sheet closes at once. `confirming` is the sheet's, true while the question shows.
Item {
    id: guard

    property BrowserLinkController controller
    property bool confirming: false
    property QuillionEnvironment environment
    signal dismiss()

    readonly property alias dialog: dialog

    function requestClose() {
        if (controller && controller.hasActiveTransfers)
            confirming = true
        else
            dismiss()
    }

    onConfirmingChanged: confirming ? dialog.open() : dialog.close()

    Dialog {
        id: dialog
        objectName: "closeGuard"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: guard.controller && guard.controller.mode === "receive"
               ? qsTranslate("BrowserLink", "Stop the upload in progress?")
               : qsTranslate("BrowserLink", "Stop the download in progress?")
        onClosed: guard.confirming = false
        Label {
            objectName: "closeGuardMessage"
            text: qsTranslate("BrowserLink", "Closing ends the link.")
            textFormat: Text.PlainText
        }
        footer: DialogButtonBox {
            Button {
                objectName: "keepOpenButton"
                text: qsTranslate("BrowserLink", "Keep Open")
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "stopAndCloseButton"
                text: qsTranslate("BrowserLink", "Stop and Close")
                Accessible.name: text
                palette.buttonText: "#d70015"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    dialog.close()
                    guard.dismiss()
                }
            }
        }
    }
}

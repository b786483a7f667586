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
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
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
        width: 320
        modal: true
        padding: 20
        topPadding: 20
        title: guard.controller && guard.controller.mode === "receive"
               ? qsTranslate("BrowserLink", "Stop the upload in progress?")
               : qsTranslate("BrowserLink", "Stop the download in progress?")
        onClosed: guard.confirming = false
        onOpened: keepOpen.forceActiveFocus()
        background: Rectangle {
            radius: 12
            color: guard.env.elevated
            border.width: 1
            border.color: guard.env.separator
        }
        header: Item {}
        contentItem: Column {
            spacing: 6
            QuillionText {
                objectName: "closeGuardTitle"
                width: parent.width
                text: dialog.title
                textStyle: "headline"
                wrapMode: Text.Wrap
                color: guard.env.text
            }
            QuillionText {
                objectName: "closeGuardMessage"
                width: parent.width
                text: qsTranslate("BrowserLink", "Closing ends the link.")
                textStyle: "callout"
                wrapMode: Text.Wrap
                color: guard.env.textSecondary
            }
        }
        footer: Item {
            implicitHeight: buttons.implicitHeight + 20
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 20
                spacing: 10
                QuillionButton {
                    objectName: "stopAndCloseButton"
                    environment: guard.env
                    kind: "quiet"
                    text: qsTranslate("BrowserLink", "Stop and Close")
                    activeFocusOnTab: true
                    onClicked: {
                        dialog.close()
                        guard.dismiss()
                    }
                }
                QuillionButton {
                    id: keepOpen
                    objectName: "keepOpenButton"
                    environment: guard.env
                    kind: "prominent"
                    text: qsTranslate("BrowserLink", "Keep Open")
                    activeFocusOnTab: true
                    onClicked: dialog.close()
                }
            }
        }
    }
}

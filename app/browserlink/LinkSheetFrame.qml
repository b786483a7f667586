import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// A link sheet in its frame: the code panel, and Done in the footer. It owns the sheet's
// controller: made when the sheet is built (unless one is handed in), activated when shown and
// stopped when the sheet goes away by any path, which ends the link.
BrowserLinkSheetLayout {
    id: frame

    property BrowserLinkController controller: null
    // Set when the frame made its controller and so must stop it.
    property bool ownsController: false
    signal done()

    readonly property bool receiving: controller !== null && controller.mode === "receive"

    title: receiving ? "Receive via Link" : "Share via Link"

    Component.onCompleted: {
        if (controller === null) {
            controller = BrowserLinkPresenter.makeController(frame)
            ownsController = controller !== null
        }
        if (ownsController)
            controller.activate()
    }
    Component.onDestruction: end()

    // The sheet went away: the link ends now, not when the item is finally deleted.
    function end() {
        if (ownsController && controller)
            controller.stop()
    }

    LinkCodePanel {
        objectName: "codePanel"
        width: 480
        environment: frame.environment
        controller: frame.controller
        codeSize: 200
        caption: frame.receiving
                 ? qsTranslate("BrowserLink", "Scan with a phone camera on the same Wi-Fi. Files go to %1.")
                   .arg(LinkSheetRules.folderName(frame.controller.receiveFolder))
                 : qsTranslate("BrowserLink", "Scan with a phone camera on the same Wi-Fi, or open the link in any browser.")
    }

    footer: [
        Item {
            Layout.fillWidth: true
        },
        QuillionButton {
            objectName: "doneButton"
            environment: frame.environment
            kind: "prominent"
            text: qsTranslate("BrowserLink", "Done")
            activeFocusOnTab: true
            Keys.onReturnPressed: frame.done()
            Keys.onSpacePressed: frame.done()
            onClicked: frame.done()
        }
    ]
}

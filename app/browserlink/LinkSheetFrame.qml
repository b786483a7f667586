import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// What both link sheets share: the code panel, the sheet's own sections under it, and the
// footer with the options and Done. It owns the sheet's controller: made when the sheet is
// built (unless one is handed in), activated when shown and stopped when the sheet goes away
// by any path, which ends the link. Done, Return and Escape close through the close guard.
BrowserLinkSheetLayout {
    id: frame

    property BrowserLinkController controller: null
    // Set when the frame made its controller and so must stop it.
    property bool ownsController: false
    // True while the close guard asks.
    property bool confirmingClose: false
    // The sheet's sections, below the code panel.
    property alias sections: sectionColumn.data
    readonly property alias lists: sheetLists
    readonly property alias guard: closeGuard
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
    // Done, Return and Escape: at once, or after the guard's question while a transfer runs.
    function requestClose() {
        closeGuard.requestClose()
    }

    Keys.onEscapePressed: requestClose()
    Keys.onReturnPressed: requestClose()
    Keys.onEnterPressed: requestClose()

    LinkSheetLists {
        id: sheetLists
        controller: frame.controller
    }
    LinkCloseGuard {
        id: closeGuard
        environment: frame.environment
        controller: frame.controller
        confirming: frame.confirmingClose
        onConfirmingChanged: frame.confirmingClose = confirming
        onDismiss: frame.done()
    }
    Connections {
        target: frame
        function onConfirmingCloseChanged() { closeGuard.confirming = frame.confirmingClose }
    }

    Column {
        width: 480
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
        Column {
            id: sectionColumn
            objectName: "sheetSections"
            width: 480
        }
    }

    footer: [
        LinkOptionsMenu {
            objectName: "linkOptions"
            environment: frame.environment
            controller: frame.controller
        },
        Item {
            Layout.fillWidth: true
        },
        QuillionButton {
            objectName: "doneButton"
            environment: frame.environment
            kind: "prominent"
            text: qsTranslate("BrowserLink", "Done")
            activeFocusOnTab: true
            onClicked: frame.requestClose()
        }
    ]
}

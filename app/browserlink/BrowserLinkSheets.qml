import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The link sheets of the main window: "Share via Link…" (Ctrl+L) and "Receive via Link…"
// (Ctrl+Shift+L) in its File menu, and the sheet that the presenter says is up. Both commands
// are off while a sheet is up or the main window does not have the focus.
Item {
    id: host

    property QuillionEnvironment environment
    // The main window; its File menu gets the two commands.
    property var window: null
    // The sheets' content. A sheet's `end()`, when it has one, runs as the sheet closes by any
    // path; its `done` signal closes it; one with `requestClose()` answers Escape itself.
    property Component shareSheet: shareSheetComponent
    property Component receiveSheet: receiveSheetComponent
    readonly property alias sheetPopup: popup
    readonly property alias shareAction: shareAction
    readonly property alias receiveAction: receiveAction

    anchors.fill: parent

    Action {
        id: shareAction
        objectName: "shareViaLink"
        text: qsTranslate("BrowserLink", "Share via Link…")
        shortcut: "Ctrl+L"
        enabled: BrowserLinkPresenter.commandsEnabled
        onTriggered: BrowserLinkPresenter.startShareLink([])
    }
    Action {
        id: receiveAction
        objectName: "receiveViaLink"
        text: qsTranslate("BrowserLink", "Receive via Link…")
        shortcut: "Ctrl+Shift+L"
        enabled: BrowserLinkPresenter.commandsEnabled
        onTriggered: BrowserLinkPresenter.startReceiveLink()
    }

    function installCommands() {
        if (!window || !window.menuBar || window.menuBar.count < 1)
            return
        const file = window.menuBar.menuAt(0)
        FileMenu.insertCommand(file, shareAction)
        FileMenu.insertCommand(file, receiveAction)
    }
    Component.onCompleted: {
        installCommands()
        if (window)
            BrowserLinkPresenter.mainWindowFocused = window.active
    }
    Connections {
        target: host.window
        ignoreUnknownSignals: true
        function onActiveChanged() { BrowserLinkPresenter.mainWindowFocused = host.window.active }
    }

    Component {
        id: shareSheetComponent
        ShareLinkSheet {
            environment: host.environment
        }
    }
    Component {
        id: receiveSheetComponent
        ReceiveLinkSheet {
            environment: host.environment
        }
    }

    Popup {
        id: popup
        objectName: "browserLinkSheet"
        readonly property string sheetTitle: BrowserLinkPresenter.sheet === "receive" ? "Receive via Link"
                                                                                    : "Share via Link"
        modal: true
        focus: true
        padding: 0
        // The sheets answer Escape themselves, through their close guard.
        closePolicy: content.item && typeof content.item.requestClose === "function"
                     ? Popup.NoAutoClose : Popup.CloseOnEscape
        anchors.centerIn: Overlay.overlay
        Overlay.modal: SheetScrim {
            environment: host.environment
        }
        visible: BrowserLinkPresenter.sheet !== ""
        onClosed: {
            if (content.item && typeof content.item.end === "function")
                content.item.end()
            BrowserLinkPresenter.dismiss()
        }
        background: Rectangle {
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: DiruzizPalette.sheetEdge(host.environment)
        }
        // The sheet keeps within the window (its content scrolls inside it); this scrolls only a
        // window too short even for its title and footer.
        contentItem: Flickable {
            id: scroller
            objectName: "sheetScroller"
            readonly property real sheetHeight: content.item ? content.item.implicitHeight : 0
            implicitWidth: content.item ? content.item.implicitWidth : 0
            implicitHeight: Math.min(sheetHeight, Math.max(120, (popup.parent ? popup.parent.height : sheetHeight) - 16))
            contentWidth: width
            contentHeight: sheetHeight
            clip: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Loader {
                id: content
                objectName: "sheetLoader"
                // One binding decides, so a sheet is never built for the wrong mode first.
                sourceComponent: BrowserLinkPresenter.sheet === "receive" ? host.receiveSheet
                               : BrowserLinkPresenter.sheet === "share" ? host.shareSheet : null
                onLoaded: {
                    // The sheet's content scrolls under its title and above its footer.
                    if (item.hasOwnProperty("maximumHeight"))
                        item.maximumHeight = Qt.binding(() => popup.parent ? popup.parent.height - 16
                                                                           : Number.POSITIVE_INFINITY)
                    item.forceActiveFocus()
                }
            }
        }
        Connections {
            target: content.item
            ignoreUnknownSignals: true
            function onDone() { popup.close() }
        }
    }
}

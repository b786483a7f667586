import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The tray popover's window: frameless, beside the tray item, as tall as the popover; Escape
// leaves the send-to mode or closes it.
Window {
    id: window

    property MenuBarPopoverPresenter presenter
    property bool animate: true

    title: "Tidewick Tray"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 300
    height: content.implicitHeight + 2
    color: DiruzizPalette.paperFill(themed.environment)

    BrandThemed {
        id: themed
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: themed.environment.separator
        }
        MenuBarPopover {
            id: content
            x: 1
            y: 1
            width: 298
            environment: themed.environment
            presenter: window.presenter
            focus: true
            Keys.onEscapePressed: window.presenter.escape()
        }
    }
}

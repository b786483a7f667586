import QtQuick
import Tidewick.Design
import Tidewick.App

// The floating panel of an incoming request or text: a frameless tool window above the others,
// as tall as its card; it can be moved by its background. It has no close control: it goes
// when its item is answered. Escape and Ctrl+W only put it out of the way: its item keeps
// waiting, and the tray, the notification and the main window bring it back.
Window {
    id: panel

    property string kind
    property QtObject card

    width: 420
    height: loader.item ? loader.item.implicitHeight : 240
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: DiruzizPalette.paperFill(themed.environment)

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
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: DiruzizPalette.hairline(themed.environment)
            Accessible.ignored: true
        }
        Loader {
            id: loader
            objectName: "cardLoader"
            width: parent.width
            focus: true
            active: panel.card !== null
            sourceComponent: panel.kind === "request" ? requestCard
                           : panel.kind === "text" ? textCard : null
        }
        Component {
            id: requestCard
            IncomingRequestView {
                width: 420
                environment: themed.environment
                card: panel.card
            }
        }
        Component {
            id: textCard
            TextMessageView {
                width: 420
                environment: themed.environment
                card: panel.card
            }
        }
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The incoming panel: a frameless tool window above the others, clear around the glass card
// that its content draws; moved by its background.
Window {
    id: panel

    property QtObject controller

    width: content.implicitWidth
    height: content.implicitHeight
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"

    BrandThemed {
        id: themed
        anchors.fill: parent
        paintsWindow: false

        DragHandler {
            target: null
            onActiveChanged: if (active) panel.startSystemMove()
        }
        QuickShareIncomingPanelView {
            id: content
            objectName: "incomingPanelView"
            anchors.fill: parent
            focus: true
            controller: panel.controller
            environment: themed.environment
        }
    }
}

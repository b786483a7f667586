import QtQuick
import Tidewick.Design
import Tidewick.App

// The send panel: a titled tool window above the others, as large as its content, on the
// panel background.
Window {
    id: panel

    property QtObject controller

    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    flags: Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: DiruzizPalette.paperFill(themed.environment)

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        QuickShareSendView {
            id: content
            objectName: "sendView"
            anchors.fill: parent
            focus: true
            controller: panel.controller
            environment: themed.environment
        }
    }
}

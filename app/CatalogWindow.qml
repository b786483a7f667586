import QtQuick
import Tidewick.Design

// The application's window until its own views exist: the design catalogue, themed.
Window {
    id: window

    title: "Tidewick"
    width: 640
    height: 760
    minimumWidth: 640
    minimumHeight: 760
    visible: true
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        ZovuVivarCatalog {
            anchors.fill: parent
            environment: themed.environment
        }
    }
}

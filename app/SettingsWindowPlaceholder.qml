import QtQuick
import Tidewick.Design

// The settings window's place until the settings window exists under its own name.
Window {
    title: qsTr("Settings")
    width: 520
    height: 400
    visible: false
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent
    }
}

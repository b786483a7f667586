import QtQuick
import Tidewick.Design

// The history window's place until the history view exists.
Window {
    title: qsTr("Transfer History")
    width: 780
    height: 540
    visible: false
    color: themed.environment.windowBackground

    BrandThemed {
        id: themed
        anchors.fill: parent

        QuillionEmptyState {
            anchors.centerIn: parent
            environment: themed.environment
            title: qsTr("Transfer History")
            message: qsTr("Files and texts sent to this computer appear here, newest first.")
        }
    }
}

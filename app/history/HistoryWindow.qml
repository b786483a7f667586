import QtQuick
import Tidewick.Design
import Tidewick.App

// The "Transfer History" window over the application's history model.
Window {
    id: window
    objectName: "historyWindow"
    title: qsTr("Transfer History")
    width: 780
    height: 540
    minimumWidth: 600
    minimumHeight: 360
    visible: false
    color: themed.environment.windowBackground

    WindowPlacement {
        window: window
        name: "history"
    }

    // The list is computed only while the window shows.
    Component.onCompleted: {
        if (typeof historyModel !== "undefined" && historyModel)
            historyModel.followWindow(window)
    }

    BrandThemed {
        id: themed
        anchors.fill: parent

        WindowKeys {
            escapeCloses: true
        }

        HistoryView {
            anchors.fill: parent
            environment: themed.environment
            history: typeof historyModel !== "undefined" ? historyModel : null
        }
    }
}

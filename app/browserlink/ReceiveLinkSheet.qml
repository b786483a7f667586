import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The sheet that lets any browser upload files: the link with where files go, the batches that
// browsers sent or offer (newest first) with their buttons, the options and Done.
LinkSheetFrame {
    id: sheet

    sections: [
        Rectangle {
            visible: sheet.lists.batches.count > 0
            width: 480
            height: visible ? 1 : 0
            color: sheet.env.separator
        },
        LinkSectionHeader {
            objectName: "batchesHeader"
            visible: sheet.lists.batches.count > 0
            height: visible ? implicitHeight : 0
            width: 480
            environment: sheet.environment
            title: qsTranslate("BrowserLink", "Received")
        },
        ListView {
            id: batchList
            objectName: "batchList"
            visible: sheet.lists.batches.count > 0
            width: 480
            height: visible ? sheet.lists.batchListHeight : 0
            clip: true
            model: sheet.lists.batches
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: batchList.contentHeight > batchList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            delegate: UploadBatchRow {
                required property string key
                required property var model
                width: batchList.width
                environment: sheet.environment
                visitorName: model.visitorName
                countText: model.countText
                symbol: model.symbol
                symbolColour: model.symbolColour
                status: model.status
                summary: model.summary
                buttons: model.buttons
                receiving: model.receiving
                failed: model.failed
                fraction: model.fraction
                onAccept: sheet.controller.acceptUpload(key)
                onDecline: sheet.controller.declineUpload(key)
                onCancel: sheet.controller.cancelUpload(key)
                onReveal: sheet.controller.showInFinder(key)
            }
        }
    ]
}

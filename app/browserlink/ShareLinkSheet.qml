import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The sheet that offers files to any browser: the link, the files (dropped anywhere on the
// sheet or chosen with "Add Files…"), the browsers that opened the link with their buttons,
// the options and Done.
LinkSheetFrame {
    id: sheet

    property bool dropTargeted: false

    // A drop's addresses: the local files go on; false (refused) when there is none.
    function dropUrls(urls) {
        return sheet.lists.dropUrls(urls)
    }

    sections: [
        Rectangle {
            width: 480
            height: 1
            color: sheet.env.separator
        },
        LinkSectionHeader {
            objectName: "filesHeader"
            width: 480
            environment: sheet.environment
            title: sheet.lists.filesTitle
            accessory: Row {
                spacing: 12
                LinkPlainButton {
                    objectName: "addFilesButton"
                    environment: sheet.environment
                    text: qsTranslate("BrowserLink", "Add Files\u2026")
                    onClicked: sheet.lists.chooseFiles(false)
                }
                LinkPlainButton {
                    objectName: "addFoldersButton"
                    environment: sheet.environment
                    text: qsTranslate("BrowserLink", "Add Folders\u2026")
                    onClicked: sheet.lists.chooseFiles(true)
                }
            }
        },
        Item {
            objectName: "dropPlaceholder"
            visible: sheet.lists.files.count === 0
            width: 480
            height: visible ? 88 + 16 : 0
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTranslate("BrowserLink", "Drop files here to share them.")
            // The dashed outline of the drop area.
            Canvas {
                id: dashes
                x: 24
                width: 432
                height: 88
                property color stroke: Qt.rgba(sheet.env.textSecondary.r, sheet.env.textSecondary.g,
                                               sheet.env.textSecondary.b, 0.35)
                onStrokeChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d")
                    context.reset()
                    context.strokeStyle = stroke
                    context.lineWidth = 1
                    context.setLineDash([4, 4])
                    context.beginPath()
                    context.roundedRect(0.5, 0.5, width - 1, height - 1, 10, 10)
                    context.stroke()
                }
            }
            Column {
                x: 24
                width: 432
                y: (88 - height) / 2
                spacing: 4
                QuillionSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "arrow.down.doc"
                    size: 20
                    color: sheet.env.textSecondary
                }
                QuillionText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTranslate("BrowserLink", "Drop files here to share them.")
                    textStyle: "callout"
                    color: sheet.env.textSecondary
                    Accessible.ignored: true
                }
            }
        },
        ListView {
            id: fileList
            objectName: "fileList"
            visible: sheet.lists.files.count > 0
            width: 480
            height: visible ? sheet.lists.fileListHeight : 0
            clip: true
            model: sheet.lists.files
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBar {
                policy: fileList.contentHeight > fileList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            delegate: SharedFileRow {
                required property string key
                required property var model
                width: fileList.width
                path: model.path
                name: model.name
                size: model.size
                downloads: model.downloads
                icon: model.icon
                environment: sheet.environment
                onRemove: sheet.controller.removeFile(key)
                onReveal: sheet.lists.revealFile(key)
            }
        },
        Rectangle {
            visible: sheet.lists.visitors.count > 0
            width: 480
            height: visible ? 1 : 0
            color: sheet.env.separator
        },
        LinkSectionHeader {
            objectName: "visitorsHeader"
            visible: sheet.lists.visitors.count > 0
            height: visible ? implicitHeight : 0
            width: 480
            environment: sheet.environment
            title: qsTranslate("BrowserLink", "Opened By")
        },
        ListView {
            id: visitorList
            objectName: "visitorList"
            visible: sheet.lists.visitors.count > 0
            width: 480
            height: visible ? sheet.lists.visitorListHeight : 0
            clip: true
            model: sheet.lists.visitors
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: visitorList.contentHeight > visitorList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            delegate: VisitorRow {
                required property string key
                required property var model
                width: visitorList.width
                height: 44
                environment: sheet.environment
                name: model.name
                symbol: model.symbol
                status: model.status
                access: model.access
                onAllow: sheet.controller.allowVisitor(key)
                onBlock: sheet.controller.blockVisitor(key)
            }
        }
    ]

    // Anything dragged over the sheet that carries addresses; the outline shows while it is.
    DropArea {
        objectName: "dropArea"
        parent: sheet
        anchors.fill: parent
        z: 10
        onEntered: (drag) => {
            sheet.dropTargeted = drag.hasUrls
            drag.accepted = drag.hasUrls
        }
        onExited: sheet.dropTargeted = false
        onDropped: (drop) => {
            sheet.dropTargeted = false
            drop.accepted = sheet.dropUrls(drop.urls)
        }
    }
    Rectangle {
        objectName: "dropOutline"
        parent: sheet
        anchors.fill: parent
        anchors.margins: 4
        z: 11
        visible: sheet.dropTargeted
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: DiruzizPalette.brandDeep
    }
}

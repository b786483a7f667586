import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The frame of both link sheets: the title, the sheet's own content, a divider and the footer
// row with the sheet's buttons, 480 wide on the application's page background. The height
// follows the content up to `maximumHeight`; beyond it the content scrolls between the title
// and the footer, which stay in view.
Item {
    id: layout

    property QuillionEnvironment environment
    property string title
    // The sheet's content, shown unchanged (it brings its own padding).
    default property alias content: contentSlot.data
    // The footer view, normally the sheet's buttons.
    property alias footer: footerRow.data
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    // The most the window has room for.
    property real maximumHeight: Number.POSITIVE_INFINITY

    implicitWidth: 480
    width: 480
    implicitHeight: column.implicitHeight

    Rectangle {
        objectName: "pageBackground"
        anchors.fill: parent
        color: LinkSheetRules.pageBackground(layout.env.dark)
        // The sheet's edge, which the page would otherwise cover.
        border.width: 1
        border.color: DiruzizPalette.sheetEdge(layout.env)
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            width: parent.width
            implicitHeight: titleText.implicitHeight + 20
            QuillionText {
                id: titleText
                objectName: "sheetTitle"
                x: 24
                y: 20
                width: parent.width - 48
                textStyle: "headline"
                wrapMode: Text.Wrap
                text: qsTranslate("BrowserLink", layout.title)
                color: layout.env.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        Flickable {
            id: contentScroller
            objectName: "sheetContentScroller"
            readonly property real room: layout.maximumHeight - titleText.implicitHeight - 20 - 1
                                         - footerRow.implicitHeight - 32
            width: parent.width
            height: Math.max(0, Math.min(contentSlot.implicitHeight, room))
            implicitHeight: height
            contentWidth: width
            contentHeight: contentSlot.implicitHeight
            clip: contentHeight > height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: contentScroller.contentHeight > contentScroller.height ? ScrollBar.AlwaysOn
                                                                               : ScrollBar.AlwaysOff
            }
            Item {
                id: contentSlot
                objectName: "sheetContent"
                width: parent.width
                implicitHeight: childrenRect.height
                height: implicitHeight
            }
        }
        Rectangle {
            objectName: "divider"
            width: parent.width
            height: 1
            color: layout.env.separator
        }
        Item {
            width: parent.width
            implicitHeight: footerRow.implicitHeight + 32
            // The sheet's buttons, left to right; a filler item with Layout.fillWidth pushes
            // the ones after it to the trailing edge.
            RowLayout {
                id: footerRow
                objectName: "footerRow"
                x: 20
                y: 16
                width: parent.width - 40
                spacing: 12
            }
        }
    }
}

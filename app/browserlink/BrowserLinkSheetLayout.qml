import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The frame of both link sheets: the title, the sheet's own content, a divider and the footer
// row with the sheet's buttons, 480 wide on the application's page background. The height
// follows the content; content that must scroll brings its own scroll view.
Item {
    id: layout

    property QuillionEnvironment environment
    property string title
    // The sheet's content, shown unchanged (it brings its own padding).
    default property alias content: contentSlot.data
    // The footer view, normally the sheet's buttons.
    property alias footer: footerRow.data
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment

    implicitWidth: 480
    width: 480
    implicitHeight: column.implicitHeight

    Rectangle {
        objectName: "pageBackground"
        anchors.fill: parent
        color: LinkSheetRules.pageBackground(layout.env.dark)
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
        Item {
            id: contentSlot
            objectName: "sheetContent"
            width: parent.width
            implicitHeight: childrenRect.height
            height: implicitHeight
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

import QtQuick
import Tidewick.Design
import Tidewick.App

// The heading of a walk-through page: a brand-coloured badge with the page's symbol, the title
// and a caption under it.
DesignControl {
    id: heading

    property string symbol
    property string title
    property string caption

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: heading.width
        spacing: 12

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            radius: 28
            color: DiruzizPalette.brandDeep
            Accessible.ignored: true
            QuillionSymbol {
                anchors.centerIn: parent
                name: heading.symbol
                size: 24
                color: "white"
            }
        }
        QuillionText {
            objectName: "headingTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: "title"
            wrapMode: Text.Wrap
            color: heading.env.text
            text: heading.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        QuillionText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: "body"
            wrapMode: Text.Wrap
            color: heading.env.textSecondary
            text: heading.caption
        }
    }
}

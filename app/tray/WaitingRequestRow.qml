import QtQuick
import Tidewick.Design
import Tidewick.App

// The first incoming request that waits for an answer, with how many more wait, and "Show".
DesignControl {
    id: row

    property string title
    property string more
    signal show()

    readonly property color brand: DiruzizPalette.brandDeep

    implicitWidth: 284
    implicitHeight: Math.max(texts.implicitHeight, button.implicitHeight) + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: more.length > 0 ? title + ", " + more : title

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(row.brand.r, row.brand.g, row.brand.b, 0.1)
    }
    QuillionSymbol {
        id: symbol
        x: 8
        width: 28
        anchors.verticalCenter: parent.verticalCenter
        name: "tray.and.arrow.down.fill"
        size: 14
        color: row.brand
    }
    Column {
        id: texts
        anchors.left: symbol.right
        anchors.leftMargin: 10
        anchors.right: button.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        QuillionText {
            objectName: "waitingTitle"
            width: parent.width
            text: row.title
            textStyle: "callout"
            font.weight: Font.DemiBold
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: row.env.text
        }
        QuillionText {
            objectName: "waitingMore"
            visible: row.more.length > 0
            text: row.more
            textStyle: "subheadline"
            tabular: true
            color: row.env.textSecondary
        }
    }
    SoftCapsuleButton {
        id: button
        objectName: "waitingShow"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        environment: row.env
        text: qsTr("Show")
        prominence: "accent"
        size: "small"
        onClicked: row.show()
    }
}

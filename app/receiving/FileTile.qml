import QtQuick
import Tidewick.Design
import Tidewick.App

// One offered file: its picture (the sender's preview, else its type's icon), its name and
// size. With more than one file it is selectable: a click or its accessibility action flips it.
Item {
    id: tile

    property QuillionEnvironment environment
    property string fileName
    property string label
    property string sizeText
    property string previewSource
    property string iconName
    property string accessibleLabel
    property bool showsCheckbox
    property bool selected
    signal toggle()

    readonly property bool hovering: area.containsMouse && showsCheckbox
    readonly property color brand: DiruzizPalette.brandDeep
    readonly property color primary: environment ? environment.text : "black"

    implicitHeight: content.implicitHeight + 16
    opacity: showsCheckbox && !selected ? 0.55 : 1

    Accessible.role: showsCheckbox ? Accessible.Button : Accessible.StaticText
    Accessible.name: accessibleLabel
    Accessible.description: showsCheckbox ? (selected ? "Selected" : "Not selected") : ""
    Accessible.onPressAction: if (showsCheckbox) toggle()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: tile.showsCheckbox && tile.selected ? Qt.rgba(tile.brand.r, tile.brand.g, tile.brand.b, 0.1)
             : tile.hovering ? Qt.rgba(tile.primary.r, tile.primary.g, tile.primary.b, 0.05)
             : "transparent"
    }

    Column {
        id: content
        x: 6
        y: 8
        width: tile.width - 12
        spacing: 6

        Item {
            width: 48
            height: 48
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.ignored: true
            Image {
                id: preview
                objectName: "preview"
                anchors.fill: parent
                visible: status === Image.Ready
                source: tile.previewSource
                sourceSize: Qt.size(96, 96)
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: false
            }
            Image {
                objectName: "typeIcon"
                anchors.fill: parent
                visible: !preview.visible
                source: tile.iconName !== "" ? "image://incoming-icon/" + tile.iconName : ""
                sourceSize: Qt.size(96, 96)
                cache: false
                fillMode: Image.PreserveAspectFit
            }
        }
        QuillionText {
            id: tileName
            objectName: "tileName"
            width: parent.width
            // One line, shortened so that names alike stay told apart: the end of the stem and
            // the extension stay.
            text: FileNameElision.elided(tile.label, font, width)
            textFormat: Text.PlainText
            textStyle: "subheadline"
            color: tile.primary
            horizontalAlignment: Text.AlignHCenter
            maximumLineCount: 1
            Accessible.name: tile.label
        }
        QuillionText {
            width: parent.width
            text: tile.sizeText
            textFormat: Text.PlainText
            textStyle: "footnote"
            tabular: true
            color: tile.environment ? tile.environment.textSecondary : "gray"
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Item {
        objectName: "checkbox"
        visible: tile.showsCheckbox
        x: 6
        y: 6
        width: 16
        height: 16
        Accessible.ignored: true
        QuillionSymbol {
            id: check
            anchors.centerIn: parent
            name: tile.selected ? "checkmark.circle.fill" : "circle"
            size: 14
            color: tile.selected ? tile.brand : (tile.environment ? tile.environment.textSecondary : "gray")
        }
        Rectangle {
            anchors.centerIn: parent
            visible: check.text === ""
            width: 14
            height: 14
            radius: 7
            color: "transparent"
            border.width: 1.5
            border.color: check.color
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: tile.showsCheckbox ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (tile.showsCheckbox) tile.toggle()
        ToolTipArea { text: tile.fileName }
    }
}

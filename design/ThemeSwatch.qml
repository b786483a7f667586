import QtQuick
import Tidewick.Design

// One theme of the appearance settings: a small picture of the theme's window, its name, and a
// click (or Space and Return) that chooses it.
FocusControl {
    id: swatch

    property string themeID
    property string name
    property bool dark
    property bool selected
    signal activated()

    readonly property var colours: QuillionThemeStore.swatchColors(themeID, dark)

    implicitHeight: swatchColumn.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: selected
    radius: 8
    onTriggered: activated()

    Column {
        id: swatchColumn
        width: parent.width
        spacing: 6

        Rectangle {
            objectName: "preview"
            width: parent.width
            height: 58
            radius: 8
            color: swatch.colours.background

            Column {
                x: 8
                y: 8
                spacing: 4

                Rectangle { width: 34; height: 4; radius: 2; color: swatch.colours.text; opacity: 0.85 }
                Rectangle { width: 48; height: 4; radius: 2; color: swatch.colours.text; opacity: 0.4 }
                Row {
                    spacing: 4
                    Rectangle { width: 30; height: 14; radius: 3; color: swatch.colours.surface }
                    Rectangle { width: 18; height: 14; radius: 3; color: swatch.colours.accent }
                }
            }

            Rectangle {
                objectName: "selectionBorder"
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: swatch.selected ? 2 : 1
                border.color: swatch.selected ? swatch.environment.tint
                                              : Qt.rgba(swatch.environment.text.r, swatch.environment.text.g,
                                                        swatch.environment.text.b, 0.12)
            }
        }

        QuillionText {
            width: parent.width
            text: swatch.name
            textStyle: "caption"
            color: swatch.environment.text
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: swatch.triggered()
    }
}

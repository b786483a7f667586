import QtQuick
import Tidewick.Design

// Every symbol of the catalogue with its name, for review in light and dark; then the palette
// rendering and the small sizes the views use.
Rectangle {
    id: sheet

    property QuillionEnvironment environment
    readonly property bool dark: environment ? environment.dark : false
    readonly property color ink: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color brandDeep: "#1f5fbf"

    implicitWidth: 780
    implicitHeight: grid.height + extras.height + 36
    color: dark ? "#1c1c1e" : "#f7f7f7"

    Grid {
        id: grid
        x: 10
        y: 10
        columns: 7
        Repeater {
            model: symbolNames
            Item {
                required property string modelData
                width: 108
                height: 62
                QuillionSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 6
                    name: parent.modelData
                    size: 28
                    color: sheet.ink
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 38
                    width: parent.width - 4
                    horizontalAlignment: Text.AlignHCenter
                    text: parent.modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 9
                    color: sheet.ink
                    opacity: 0.7
                }
            }
        }
    }

    Row {
        id: extras
        x: 10
        y: grid.y + grid.height + 14
        spacing: 14
        QuillionSymbol { name: "checkmark.circle.fill"; size: 28; color: "white"; secondaryColor: sheet.brandDeep }
        QuillionSymbol { name: "xmark.circle.fill"; size: 28; color: "white"; secondaryColor: "#d03030" }
        QuillionSymbol { name: "checkmark.seal.fill"; size: 28; color: "white"; secondaryColor: "#2e9e4f" }
        QuillionSymbol { name: "bell.badge"; size: 28; color: sheet.ink; secondaryColor: "#e0452f" }
        QuillionSymbol { name: "exclamationmark.triangle.fill"; size: 28; color: sheet.brandDeep }
        Repeater {
            model: [9, 10, 11, 13, 15, 18]
            Row {
                required property int modelData
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                QuillionSymbol { name: "laptopcomputer"; size: parent.modelData; color: sheet.ink }
                QuillionSymbol { name: "wifi"; size: parent.modelData; color: sheet.ink }
                QuillionSymbol { name: "checkmark.circle.fill"; size: parent.modelData; color: "#2e9e4f" }
            }
        }
    }
}

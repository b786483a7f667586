import QtQuick
import Tidewick.Design
import Tidewick.App

// The top of both incoming cards: the device's avatar, the sender's name (with a star for a
// verified trusted device) and one caption line.
Item {
    id: header

    property QuillionEnvironment environment
    property string alias
    property string fullAlias
    property string symbolName
    property bool trusted
    property string caption

    implicitHeight: Math.max(44, texts.implicitHeight)

    Rectangle {
        id: avatar
        width: 44
        height: 44
        radius: 22
        anchors.verticalCenter: parent.verticalCenter
        color: DiruzizPalette.brandDeep
        Accessible.ignored: true
        QuillionSymbol {
            id: symbol
            anchors.centerIn: parent
            name: header.symbolName
            size: 19
            color: "white"
        }
        // Until the symbol set draws this device kind: the name's first letter.
        QuillionText {
            anchors.centerIn: parent
            visible: symbol.text === ""
            text: header.alias.length > 0 ? header.alias.charAt(0).toUpperCase() : "?"
            textFormat: Text.PlainText
            textStyle: "headline"
            color: "white"
            Accessible.ignored: true
        }
    }

    Column {
        id: texts
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Row {
            width: parent.width
            spacing: 6
            QuillionText {
                id: name
                objectName: "senderName"
                width: Math.min(implicitWidth, parent.width - (star.visible ? star.width + 6 : 0))
                text: header.alias
                textFormat: Text.PlainText
                textStyle: "headline"
                color: header.environment ? header.environment.text : "black"
                elide: Text.ElideMiddle
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                ToolTipArea { text: header.fullAlias }
            }
            Item {
                id: star
                objectName: "trustedStar"
                visible: header.trusted
                width: 12
                height: name.height
                Accessible.role: Accessible.StaticText
                Accessible.name: "Trusted"
                QuillionSymbol {
                    id: starSymbol
                    anchors.centerIn: parent
                    name: "star.fill"
                    size: 10
                    color: DiruzizPalette.brandDeep
                }
            }
        }
        QuillionText {
            objectName: "caption"
            width: parent.width
            text: header.caption
            textFormat: Text.PlainText
            textStyle: "callout"
            tabular: true
            color: header.environment ? header.environment.textSecondary : "gray"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}

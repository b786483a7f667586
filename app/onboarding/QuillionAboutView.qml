import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The maker's about panel: the application's icon, name and tagline, the version and build, the
// help links but the website, and the copyright line when there is one. 340 points wide, as
// tall as its content.
DesignControl {
    id: about

    property string appName
    property string descriptor

    implicitWidth: 340
    implicitHeight: stack.implicitHeight + 56
    Accessible.role: Accessible.Pane
    Accessible.name: appName

    AboutInfo {
        id: info
    }

    Column {
        id: stack
        x: 28
        y: 28
        width: about.width - 56
        spacing: 10

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 96
            sourceSize: Qt.size(192, 192)
            source: "qrc:/qt/qml/Tidewick/App/tidewick.svg"
            smooth: true
            mipmap: true
            Accessible.ignored: true
        }
        QuillionText {
            objectName: "aboutName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: "title"
            wrapMode: Text.Wrap
            color: about.env.text
            text: about.appName
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        QuillionText {
            objectName: "aboutTagline"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: about.env.textSecondary
            text: about.descriptor
        }
        // The version can be selected and copied.
        TextEdit {
            objectName: "aboutVersion"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: QuillionFonts.font("footnote", false, 1).pixelSize
            color: about.env.textSecondary
            selectionColor: about.env.accent
            text: info.versionLine
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            width: parent.width
            height: 9
            color: "transparent"
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: about.env.separator
            }
        }
        Row {
            objectName: "aboutLinks"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            Repeater {
                model: HelpLinks.aboutLinks(about.appName)
                delegate: AbstractButton {
                    id: link
                    required property var modelData
                    objectName: "aboutLink-" + modelData.shortTitle
                    text: modelData.shortTitle
                    padding: 0
                    implicitWidth: label.implicitWidth
                    implicitHeight: label.implicitHeight
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    onClicked: HelpLinks.open(modelData.url)
                    // A screen reader's press opens the page, as a click does.
                    Accessible.onPressAction: clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onSpacePressed: clicked()
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    contentItem: QuillionText {
                        id: label
                        textStyle: "footnote"
                        text: link.text
                        color: about.env.textSecondary
                        font.underline: link.hovered || link.activeFocus
                    }
                }
            }
        }
        QuillionText {
            objectName: "aboutCopyright"
            visible: info.hasCopyright
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textStyle: "caption"
            color: about.env.textSecondary
            text: info.copyright
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// A text or link and the devices to send it to, on an input dock: Cancel (Escape) and Send
// (Ctrl+Return). The text goes as typed; the presenter holds every rule.
FocusScope {
    id: view

    property QuillionEnvironment environment
    property SendTextPanel panel
    readonly property color primary: environment ? environment.text : "black"

    implicitWidth: 440
    implicitHeight: dock.implicitHeight + 40
    focus: true

    // The clipboard's text comes selected, so that typing replaces it instead of joining it.
    function selectPrefill() {
        if (panel && panel.text.length > 0 && editor.selectedText.length === 0
                && editor.cursorPosition === 0)
            editor.selectAll()
    }
    onPanelChanged: Qt.callLater(selectPrefill)

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.panel && view.panel.sendEnabled
        onActivated: view.panel.send()
    }
    Shortcut {
        sequence: "Escape"
        onActivated: view.panel.close()
    }

    SoftInputDock {
        id: dock
        x: 20
        y: 20
        width: 400
        environment: view.environment
        surface: "panel"
        radius: 18

        field: Column {
            width: parent ? parent.width : 0
            spacing: 12
            Item {
                width: parent.width
                height: Math.max(120, Math.min(240, editor.contentHeight + 16))
                FocusRing {
                    target: editor
                    environment: view.environment
                    x: -gap
                    y: -gap
                    width: parent.width + 2 * gap
                    height: parent.height + 2 * gap
                }
                ScrollView {
                    id: scroller
                    anchors.fill: parent
                    TextArea {
                        id: editor
                        objectName: "sendTextEditor"
                        focus: true
                        text: view.panel ? view.panel.text : ""
                        onTextChanged: if (view.panel && view.panel.text !== text) view.panel.text = text
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: view.primary
                        font.pixelSize: 13
                        background: null
                        leftPadding: 5
                        Accessible.name: qsTr("Text to send")
                        // Tab moves on to the recipients and buttons, as in any other field,
                        // rather than typing a tab.
                        Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        Component.onCompleted: {
                            forceActiveFocus()
                            view.selectPrefill()
                        }
                    }
                }
                QuillionText {
                    objectName: "sendTextPlaceholder"
                    x: 5 + 5
                    y: editor.topPadding
                    visible: view.panel && view.panel.placeholderVisible
                    textStyle: "body"
                    color: view.environment ? view.environment.textSecondary : "grey"
                    text: qsTr("Text or a link")
                }
            }
            QuillionText {
                objectName: "sendToLabel"
                visible: view.panel && view.panel.chips.length > 0
                textStyle: "subheadline"
                color: view.environment ? view.environment.textSecondary : "grey"
                text: qsTr("Send to")
            }
            RecipientChips {
                objectName: "sendTextChips"
                width: parent.width
                environment: view.environment
                rows: view.panel ? view.panel.chips : []
                onToggled: (fingerprint) => view.panel.toggle(fingerprint)
            }
        }
        leading: Row {
            objectName: "longTextNote"
            visible: view.panel && view.panel.showsLongNote
            spacing: 5
            QuillionSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "doc.text"
                size: 12
                color: view.environment ? view.environment.textSecondary : "grey"
            }
            QuillionText {
                anchors.verticalCenter: parent.verticalCenter
                textStyle: "subheadline"
                color: view.environment ? view.environment.textSecondary : "grey"
                text: qsTr("Sends as a text file")
                HoverHandler { id: noteHover }
                PlainToolTip { visible: noteHover.hovered; text: qsTr("Text over 64 KB is sent as a .txt file") }
            }
        }
        trailing: Row {
            spacing: 8
            SoftCapsuleButton {
                objectName: "sendTextCancel"
                environment: view.environment
                text: qsTr("Cancel")
                prominence: "secondary"
                onClicked: view.panel.close()
            }
            SoftCapsuleButton {
                objectName: "sendTextSend"
                environment: view.environment
                text: view.panel ? view.panel.sendTitle : ""
                prominence: "accent"
                keycap: "Ctrl\u21A9"
                enabled: view.panel && view.panel.sendEnabled
                onClicked: view.panel.send()
                HoverHandler { id: sendHover }
                PlainToolTip { visible: sendHover.hovered; text: qsTr("Send (Ctrl+Return)") }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// Renames this computer. Each opening starts from the current alias; typed text that is not
// committed is dropped. Return commits, Escape or a click outside cancels.
Popup {
    id: popover

    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment
                                                           : QuillionLooks.defaultEnvironment
    readonly property alias presenter: renamePresenter
    // The accepted name as typed; the footer hands it to the model.
    signal commit(string text)

    // Opens above `anchorItem`, its arrow side on the item's top edge, with `alias` in the field.
    function present(anchorItem, alias) {
        renamePresenter.text = alias
        parent = anchorItem
        x = Math.round((anchorItem.width - implicitWidth) / 2)
        y = -implicitHeight - 8
        open()
    }
    function accept() {
        if (renamePresenter.commit())
            close()
    }

    margins: 8
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 14
    onOpened: field.forceActiveFocus()

    RenamePresenter {
        id: renamePresenter
        onCommitted: text => popover.commit(text)
    }

    background: Rectangle {
        radius: 10
        color: popover.env.elevated
        border.width: popover.env.highContrast ? 1 : 0.5
        border.color: DiruzizPalette.hairline(popover.env)
    }

    contentItem: Column {
        spacing: 10

        QuillionText {
            textStyle: "headline"
            text: qsTr("Name This Computer")
            color: popover.env.text
            Accessible.role: Accessible.Heading
        }

        Row {
            id: nameRow
            spacing: 6
            TextField {
                id: field
                objectName: "renameField"
                width: 200
                text: renamePresenter.text
                onTextEdited: renamePresenter.text = text
                onAccepted: popover.accept()
                placeholderText: qsTr("Name")
                placeholderTextColor: popover.env.textTertiary
                font: QuillionFonts.font("body", false, 1)
                color: popover.env.text
                selectByMouse: true
                Accessible.name: qsTr("Name")
                background: Rectangle {
                    radius: 6
                    color: popover.env.dark ? Qt.rgba(1, 1, 1, 0.06) : "white"
                    border.width: 1
                    border.color: popover.env.separator
                    FocusRing {
                        target: field
                        radius: 9
                    }
                }
            }
            SoftIconButton {
                objectName: "randomNameButton"
                anchors.verticalCenter: parent.verticalCenter
                environment: popover.environment
                systemImage: "dice"
                label: qsTr("Random Name")
                activeFocusOnTab: true
                onClicked: renamePresenter.randomize()
            }
        }

        QuillionText {
            width: nameRow.implicitWidth
            textStyle: "subheadline"
            wrapMode: Text.Wrap
            text: qsTr("Shown to nearby devices instead of your computer's name.")
            color: popover.env.textSecondary
        }

        Item {
            width: nameRow.implicitWidth
            height: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                QuillionButton {
                    objectName: "renameCancel"
                    environment: popover.environment
                    kind: "quiet"
                    text: qsTr("Cancel")
                    activeFocusOnTab: true
                    onClicked: popover.close()
                }
                QuillionButton {
                    objectName: "renameCommit"
                    environment: popover.environment
                    text: qsTr("Rename")
                    enabled: renamePresenter.canCommit
                    activeFocusOnTab: true
                    onClicked: popover.accept()
                }
            }
        }
    }
}

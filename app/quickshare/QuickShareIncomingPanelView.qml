import QtQuick
import Tidewick.Design
import Tidewick.App

// The incoming panel's content: the oldest waiting offer's card (sender, summary, items, the
// code, Decline and Accept), else the accepted transfer's card (progress, then the outcome,
// received texts, Show in Folder and Done), else an empty area. Return confirms. Escape and
// Ctrl+W never decide for the person: they put the panel out of the way, and the offer keeps
// waiting or the download goes on (the tray and View > Show Waiting Request bring it back);
// Decline is its button and Ctrl+D, Cancel only its button. A finished transfer's card they
// close, as Done does.
FocusScope {
    id: view

    property QtObject controller
    property QuillionEnvironment environment
    readonly property var state: controller ? controller.incoming : ({ display: "empty" })
    readonly property var request: state.request || ({})
    readonly property var transfer: state.transfer || ({})
    readonly property bool finished: state.display === "transfer" && !transfer.running

    implicitWidth: 360 + 48
    implicitHeight: surface.height + 48
    focus: true

    function confirm() {
        if (state.display === "request")
            controller.acceptRequest(request.id)
        else if (finished)
            controller.finishIncoming()
    }
    function dismiss() {
        if (finished)
            controller.finishIncoming()
        else
            controller.putIncomingPanelAway()
    }
    Keys.onReturnPressed: confirm()
    Keys.onEnterPressed: confirm()
    Keys.onEscapePressed: dismiss()
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: view.dismiss()
    }
    Shortcut {
        sequence: "Ctrl+D"
        enabled: view.state.display === "request"
        onActivated: view.controller.declineRequest(view.request.id)
    }

    SoftAppear {
        x: 24
        y: 24
        width: 360
        height: surface.height
        environment: view.environment

        // An opaque card under the glass, so a desktop without a compositor (where clear
        // pixels come out black) still shows the card's own colours.
        Rectangle {
            width: 360
            height: surface.height
            radius: 28
            color: DiruzizPalette.paperFill(view.environment)
        }
        ZovuVivarPanel {
            id: surface
            objectName: "incomingSurface"
            width: 360
            height: content.implicitHeight + 40
            radius: 28
            elevation: "floating"
            material: "regular"
            environment: view.environment

            Loader {
                id: content
                objectName: "incomingContent"
                x: 20
                y: 20
                width: 320
                sourceComponent: view.state.display === "request" ? requestCard
                               : view.state.display === "transfer" ? progressCard : emptyArea
            }
        }
    }

    Component {
        id: emptyArea
        Item { width: 320; height: 80 }
    }

    Component {
        id: requestCard
        Column {
            objectName: "requestCard"
            width: 320
            spacing: 16

            QuickSharePeerHeader {
                name: view.request.name || ""
                symbol: view.request.symbol || "smartphone"
                detail: view.request.detail || ""
                environment: view.environment
            }
            Rectangle {
                width: parent.width
                height: codeBlock.implicitHeight + 24
                radius: 8
                color: Qt.rgba(view.environment.text.r, view.environment.text.g, view.environment.text.b, 0.06)
                Column {
                    id: codeBlock
                    anchors.centerIn: parent
                    spacing: 4
                    QuickSharePINView {
                        objectName: "requestPin"
                        anchors.horizontalCenter: parent.horizontalCenter
                        pin: view.request.pin || ""
                        spokenLabel: view.request.pinLabel || ""
                        environment: view.environment
                    }
                    QuillionText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Check that your phone shows the same code.")
                        textStyle: "footnote"
                        color: view.environment.textSecondary
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 6
                Repeater {
                    model: view.request.rows || []
                    Row {
                        required property var modelData
                        width: 320
                        spacing: 8
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.name + (modelData.size ? ", " + modelData.size : "")
                        QuillionSymbol {
                            width: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.symbol
                            size: 14
                            color: view.environment.textSecondary
                        }
                        QuillionText {
                            width: 320 - 32 - sizeText.implicitWidth - 8
                            text: modelData.name
                            textStyle: "callout"
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            color: view.environment.text
                            Accessible.ignored: true
                            HoverHandler { id: rowHover }
                            PlainToolTip { visible: rowHover.hovered; text: modelData.name }
                        }
                        QuillionText {
                            id: sizeText
                            text: modelData.size
                            textStyle: "callout"
                            tabular: true
                            color: view.environment.textSecondary
                            Accessible.ignored: true
                        }
                    }
                }
                QuillionText {
                    objectName: "moreItems"
                    visible: !!view.request.more
                    leftPadding: 24
                    text: view.request.more || ""
                    textStyle: "footnote"
                    color: view.environment.textSecondary
                }
            }
            Row {
                width: parent.width
                spacing: 8
                QuillionText {
                    id: waitingText
                    objectName: "waitingText"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!view.request.waiting
                    text: view.request.waiting || ""
                    textStyle: "footnote"
                    color: view.environment.textSecondary
                }
                Item {
                    width: parent.width - (waitingText.visible ? waitingText.width + 8 : 0)
                           - declineButton.width - acceptButton.width - 16
                    height: 1
                }
                SoftCapsuleButton {
                    id: declineButton
                    objectName: "declineButton"
                    text: qsTr("Decline")
                    prominence: "secondary"
                    size: "large"
                    environment: view.environment
                    Accessible.description: "Ctrl+D"
                    onClicked: view.controller.declineRequest(view.request.id)
                }
                SoftCapsuleButton {
                    id: acceptButton
                    objectName: "acceptButton"
                    text: qsTr("Accept")
                    prominence: "accent"
                    size: "large"
                    keycap: "\u21A9"
                    environment: view.environment
                    onClicked: view.controller.acceptRequest(view.request.id)
                }
            }
        }
    }

    Component {
        id: progressCard
        Column {
            objectName: "progressCard"
            width: 320
            spacing: 16

            QuickSharePeerHeader {
                name: view.transfer.name || ""
                symbol: view.transfer.symbol || "smartphone"
                detail: view.transfer.detail || ""
                environment: view.environment
            }
            QuickShareProgressRow {
                visible: !!view.transfer.running
                progress: view.transfer
                environment: view.environment
            }
            QuickShareOutcomeLabel {
                objectName: "incomingOutcome"
                visible: !view.transfer.running
                text: view.transfer.outcome ? view.transfer.outcome.text || "" : ""
                tone: view.transfer.outcome ? view.transfer.outcome.tone || "neutral" : "neutral"
                symbol: view.transfer.outcome ? view.transfer.outcome.symbol || "xmark.circle" : "xmark.circle"
                environment: view.environment
            }
            Column {
                visible: (view.transfer.texts || []).length > 0
                width: parent.width
                spacing: 8
                Repeater {
                    model: view.transfer.texts || []
                    Row {
                        id: textRow
                        required property var modelData
                        width: 320
                        spacing: 8
                        QuillionSymbol {
                            width: 16
                            name: textRow.modelData.symbol
                            size: 14
                            color: view.environment.textSecondary
                        }
                        TextEdit {
                            width: 320 - 24 - buttons.width - 8
                            text: textRow.modelData.content
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            clip: true
                            height: Math.min(implicitHeight, 3 * font.pixelSize * 1.3)
                            font: QuillionFonts.font("callout", false, 1)
                            color: view.environment.text
                            Accessible.role: Accessible.StaticText
                            Accessible.name: textRow.modelData.content
                        }
                        Row {
                            id: buttons
                            spacing: 6
                            SoftCapsuleButton {
                                visible: textRow.modelData.isLink
                                text: qsTr("Open")
                                prominence: "secondary"
                                size: "small"
                                environment: view.environment
                                onClicked: view.controller.openText(textRow.modelData.content)
                            }
                            SoftCapsuleButton {
                                text: qsTr("Copy")
                                prominence: "secondary"
                                size: "small"
                                environment: view.environment
                                onClicked: view.controller.copyText(textRow.modelData.content)
                            }
                        }
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 8
                layoutDirection: Qt.RightToLeft
                SoftCapsuleButton {
                    objectName: "doneButton"
                    visible: !view.transfer.running
                    text: qsTr("Done")
                    prominence: "accent"
                    size: "large"
                    keycap: "\u21A9"
                    environment: view.environment
                    onClicked: view.controller.finishIncoming()
                }
                SoftCapsuleButton {
                    objectName: "showFilesButton"
                    visible: !view.transfer.running && !!view.transfer.canShowFiles
                    text: qsTr("Show in Folder")
                    prominence: "secondary"
                    size: "large"
                    environment: view.environment
                    onClicked: view.controller.showSavedFiles(view.transfer.id)
                }
                SoftCapsuleButton {
                    objectName: "cancelButton"
                    visible: !!view.transfer.running
                    text: qsTr("Cancel")
                    prominence: "secondary"
                    size: "large"
                    environment: view.environment
                    onClicked: view.controller.cancelIncoming(view.transfer.id)
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The pairing sheet's content, placeable in any window: "Show Code" with this computer's code
// and countdown, "Enter Code" for another computer's, and the paired confirmation. `done`
// asks the presenter to close it; closing closes the open code.
Item {
    Accessible.role: Accessible.Dialog
    Accessible.name: "Pair a Device"
    id: sheet

    property QuillionEnvironment environment
    // Without an environment the design system's default one.
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    property var app
    // Whether it starts from the devices model's pending request (else it shows a code).
    property bool fromRequest: false
    // Off for a picture of a state reached before the sheet was made.
    property bool begins: true
    readonly property PairingSheetModel model: pairing
    signal done()

    width: 420
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40

    PairingSheetModel {
        id: pairing
        objectName: "pairingSheetModel"
        app: sheet.app
    }
    Component.onCompleted: if (begins) fromRequest ? pairing.startFromRequest() : pairing.startShowingCode()
    Component.onDestruction: pairing.finish()
    Keys.onEscapePressed: sheet.done()
    focus: true

    Column {
        id: column
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 16

        Item {
            width: parent.width
            height: 28
            QuillionText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Pair a Device"
                textStyle: "title3"
                color: sheet.env.text
            }
            SettingsSegmented {
                objectName: "modePicker"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !pairing.paired
                environment: sheet.env
                tint: sheet.env.tint
                label: "Mode"
                options: [{ title: "Show Code", value: "showCode" },
                          { title: "Enter Code", value: "enterCode" }]
                current: pairing.mode
                onActivated: value => pairing.mode = value
            }
        }

        Item {
            width: parent.width
            height: Math.max(150, body.implicitHeight)
            Loader {
                id: body
                width: parent.width
                sourceComponent: pairing.paired ? pairedView
                                                : (pairing.mode === "enterCode" ? enterCodeView : showCodeView)
            }
        }

        Item {
            width: parent.width
            height: 28
            QuillionText {
                objectName: "ownFingerprint"
                anchors.verticalCenter: parent.verticalCenter
                visible: !pairing.paired && text !== ""
                text: pairing.ownFingerprintLine
                textStyle: "subheadline"
                tabular: true
                // Read and compared with the other computer's: body text's contrast.
                color: sheet.env.textSecondary
            }
            SoftCapsuleButton {
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                environment: sheet.env
                prominence: pairing.paired ? "accent" : "secondary"
                text: pairing.paired ? "Done" : "Cancel"
                onClicked: sheet.done()
            }
        }
    }

    Component {
        id: showCodeView
        Column {
            spacing: 12
            Column {
                spacing: 6
                QuillionText {
                    objectName: "code"
                    text: pairing.code
                    font.family: "monospace"
                    font.pixelSize: 32
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.6
                    color: pairing.hasCode && pairing.secondsLeft >= 1 ? sheet.env.text
                                                                      : sheet.env.textSecondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: pairing.codeAccessibleName
                    // The code as drawn, grouped as the other device shows it.
                    Accessible.description: text
                }
                Row {
                    spacing: 8
                    visible: pairing.hasCode
                    QuillionText {
                        objectName: "countdown"
                        text: pairing.secondsLeft >= 1 ? pairing.countdown : "This code has expired."
                        textStyle: "subheadline"
                        tabular: true
                        color: sheet.env.textSecondary
                    }
                    FocusControl {
                        id: showNewCode
                        objectName: "showNewCode"
                        visible: pairing.secondsLeft < 1
                        width: showNewCodeTitle.implicitWidth
                        height: showNewCodeTitle.implicitHeight
                        radius: 4
                        environment: sheet.env
                        Accessible.role: Accessible.Link
                        Accessible.name: showNewCodeTitle.text
                        onTriggered: pairing.showNewCode()
                        QuillionText {
                            id: showNewCodeTitle
                            text: "Show New Code"
                            textStyle: "subheadline"
                            color: sheet.env.tint
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: showNewCode.triggered()
                        }
                    }
                }
            }
            QuillionText {
                width: column.width
                text: "On your other computer, choose Pair\u2026 in this computer\u2019s card menu and type this code. On a phone, send something to this computer and enter the code as the PIN."
                textStyle: "callout"
                wrapMode: Text.Wrap
                color: sheet.env.textSecondary
            }
        }
    }

    Component {
        id: enterCodeView
        Column {
            spacing: 12
            QuillionText {
                visible: pairing.candidates.length === 0
                width: column.width
                text: "No other computers running Tidewick are nearby. Open Tidewick on the other computer and make sure both are on the same network."
                textStyle: "callout"
                wrapMode: Text.Wrap
                color: sheet.env.textSecondary
            }
            SettingsPopUp {
                objectName: "computerPicker"
                visible: pairing.candidates.length > 0
                environment: sheet.env
                label: "Computer"
                options: {
                    let list = pairing.hasSelection ? [] : [{ title: "Choose\u2026", value: "" }]
                    for (let i = 0; i < pairing.candidates.length; ++i)
                        list.push({ title: pairing.candidates[i].alias, value: pairing.candidates[i].fingerprint })
                    return list
                }
                current: pairing.hasSelection ? pairing.targetID : ""
                onActivated: value => pairing.targetID = value
            }
            Row {
                visible: pairing.candidates.length > 0
                spacing: 8
                SettingsTextField {
                    objectName: "codeField"
                    width: 140
                    height: 28
                    environment: sheet.env
                    mono: true
                    label: "Code"
                    placeholder: "123 456"
                    enabled: !pairing.working
                    text: pairing.entered
                    onEdited: text => pairing.entered = text
                    onSubmitted: pairing.pair()
                    Component.onCompleted: input.forceActiveFocus()
                }
                SoftCapsuleButton {
                    objectName: "pairButton"
                    environment: sheet.env
                    prominence: "accent"
                    enabled: pairing.canPair
                    text: "Pair"
                    onClicked: pairing.pair()
                }
                BusyIndicator {
                    visible: pairing.working
                    running: pairing.working
                    width: 20
                    height: 20
                    Accessible.ignored: true
                }
            }
            QuillionText {
                objectName: "status"
                visible: pairing.candidates.length > 0
                width: column.width
                text: pairing.error !== "" ? "\u26A0 " + pairing.error
                                           : "Click Pair\u2026 on the other computer to see its code."
                textFormat: Text.PlainText
                textStyle: "subheadline"
                wrapMode: Text.Wrap
                color: pairing.error !== "" ? SettingsStyle.brandRed : sheet.env.textSecondary
            }
        }
    }

    Component {
        id: pairedView
        Row {
            spacing: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: pairing.pairedTitle + ". " + pairing.pairedCaption
            QuillionSymbol {
                name: "checkmark.circle.fill"
                size: 28
                color: "#34C759"
                Accessible.ignored: true
            }
            Column {
                spacing: 4
                width: column.width - 40
                QuillionText {
                    objectName: "pairedTitle"
                    width: parent.width
                    text: pairing.pairedTitle
                    textFormat: Text.PlainText
                    textStyle: "headline"
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: sheet.env.text
                }
                QuillionText {
                    width: parent.width
                    text: pairing.pairedCaption
                    textStyle: "callout"
                    wrapMode: Text.Wrap
                    color: sheet.env.textSecondary
                }
                QuillionText {
                    topPadding: 4
                    width: parent.width
                    text: pairing.fingerprintLine
                    textFormat: Text.PlainText
                    textStyle: "subheadline"
                    tabular: true
                    wrapMode: Text.Wrap
                    color: sheet.env.textSecondary
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The "Can't See Your Device?" sheet's content, placeable in any window: it runs the checks as
// it comes on screen and again on "Check Again"; `done` asks the presenter to close it.
// Each showing makes a fresh view, so nothing carries over from an earlier one.
Item {
    id: view

    property QuillionEnvironment environment
    // Without an environment the design system's default one.
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    property var app
    // Off for pictures of the state before a run.
    property bool runOnShow: true
    readonly property Troubleshooter troubleshooter: troubleshooterModel
    // The most the window has room for; the checks scroll beyond it, the buttons stay in view.
    property real maximumHeight: Number.POSITIVE_INFINITY
    signal done()

    width: 480
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 40

    Troubleshooter {
        id: troubleshooterModel
        objectName: "troubleshooter"
        app: view.app
    }
    Component.onCompleted: if (runOnShow) troubleshooterModel.runChecks()

    Keys.onReturnPressed: view.done()
    Keys.onEnterPressed: view.done()
    Keys.onEscapePressed: view.done()
    focus: true

    Column {
        id: column
        x: 20
        y: 20
        width: view.width - 40
        spacing: 16

        Column {
            id: heading
            width: parent.width
            spacing: 4
            QuillionText {
                text: "Can\u2019t See Your Device?"
                textStyle: "title3"
                color: view.env.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                width: parent.width
                text: "Both devices need to be on the same network with their transfer app open."
                textStyle: "callout"
                wrapMode: Text.Wrap
                color: view.env.textSecondary
            }
        }

        Rectangle {
            id: checksFrame
            // All but the checks: the margins, the heading, the buttons and the spacing.
            readonly property real room: view.maximumHeight - 40 - heading.implicitHeight
                                         - buttons.height - 2 * column.spacing
            width: parent.width
            height: Math.max(0, Math.min(checks.implicitHeight + 8, room))
            radius: 10
            color: view.env.dark ? Qt.rgba(1, 1, 1, 0.04) : Qt.rgba(0, 0, 0, 0.04)

            Flickable {
                id: checksScroller
                objectName: "checksScroller"
                anchors.fill: parent
                contentWidth: width
                contentHeight: checks.implicitHeight + 8
                clip: contentHeight > height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: checksScroller.contentHeight > checksScroller.height ? ScrollBar.AlwaysOn
                                                                                 : ScrollBar.AlwaysOff
                }
                Column {
                    id: checks
                    y: 4
                    width: parent.width
                    Repeater {
                        model: troubleshooterModel.rows
                        Column {
                            required property var modelData
                            required property int index
                            width: checks.width
                            Rectangle {
                                objectName: "divider"
                                visible: parent.index > 0
                                x: 36
                                width: parent.width - 36
                                height: 1
                                color: view.env.separator
                                Accessible.ignored: true
                            }
                            CheckRow {
                                objectName: "check-" + parent.modelData.check
                                width: parent.width
                                environment: view.env
                                result: parent.modelData
                                onFix: fix => troubleshooterModel.performFix(fix)
                            }
                        }
                    }
                }
            }
        }

        Item {
            id: buttons
            width: parent.width
            height: 28
            SoftCapsuleButton {
                objectName: "enterManually"
                anchors.verticalCenter: parent.verticalCenter
                environment: view.env
                prominence: "secondary"
                text: "Enter IP Manually\u2026"
                onClicked: {
                    troubleshooterModel.enterAddressManually()
                    view.done()
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                SoftCapsuleButton {
                    objectName: "checkAgain"
                    environment: view.env
                    prominence: "secondary"
                    enabled: !troubleshooterModel.isRunning
                    text: "Check Again"
                    onClicked: troubleshooterModel.runChecks()
                }
                SoftCapsuleButton {
                    objectName: "done"
                    environment: view.env
                    prominence: "accent"
                    keycap: "\u21A9"
                    text: "Done"
                    onClicked: view.done()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tidewick.Design

// The share panel: what is about to be sent, the devices the application last published, one
// click to send, and Cancel. Everything it shows and does goes through the model.
Item {
    id: view

    property var model
    property QuillionEnvironment environment
    // The fingerprint of the highlighted row; none at first.
    property string selection: ""

    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property color accent: Qt.rgba(224 / 255, 68 / 255, 42 / 255, 1)
    readonly property string phase: model ? model.phaseName : "loading"
    readonly property bool ready: phase === "ready"

    width: 320
    height: 340
    implicitWidth: 320
    implicitHeight: 340

    function statusFor(p) {
        if (p === "nothingToSend")
            return { symbol: "doc", title: "Nothing to Send",
                     detail: "Tidewick sends files, photos, videos and links." }
        if (p === "unavailable")
            return { symbol: "exclamationmark.triangle", title: "Tidewick Isn't Set Up",
                     detail: "Reinstall Tidewick, then try again." }
        return { symbol: "dot.radiowaves.left.and.right", title: "No Devices Yet",
                 detail: "Open Tidewick on this computer and the app on your other device." }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        context: Qt.WindowShortcut
        onActivated: view.model.cancel()
    }

    Rectangle {
        anchors.fill: parent
        color: view.env.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            spacing: 10
            QuillionSymbol {
                name: "paperplane.fill"
                size: 18
                color: view.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Send with Tidewick")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: view.env.text
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    id: subtitle
                    objectName: "summary"
                    Layout.fillWidth: true
                    text: view.phase === "loading" ? " " : (view.model ? view.model.summary : "")
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: view.env.textSecondary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    // What is sent, read whole (the line may be cut in the middle).
                    Accessible.role: Accessible.StaticText
                    Accessible.name: view.model ? view.model.summary : ""
                    ToolTip.text: view.model ? view.model.summary : ""
                    ToolTip.visible: subtitleHover.hovered && ToolTip.text !== ""
                    HoverHandler { id: subtitleHover }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: view.env.separator }

        // Content
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 200

            BusyIndicator {
                objectName: "loading"
                anchors.centerIn: parent
                width: 24
                height: 24
                running: visible
                visible: view.phase === "loading"
                Accessible.name: qsTr("Loading")
            }

            ColumnLayout {
                objectName: "status"
                anchors.centerIn: parent
                width: parent.width
                spacing: 10
                visible: view.phase === "nothingToSend"
                         || view.phase === "unavailable"
                         || (view.ready && !view.model.hasDevices)
                readonly property var status: view.statusFor(view.phase)

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    spacing: 6
                    QuillionSymbol {
                        Layout.alignment: Qt.AlignHCenter
                        name: parent.parent.status.symbol
                        size: 22
                        color: view.env.textSecondary
                    }
                    Text {
                        objectName: "statusTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: parent.parent.status.title
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: view.env.text
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: parent.parent.status.detail
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: view.env.textSecondary
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                QuillionButton {
                    objectName: "openButton"
                    Layout.alignment: Qt.AlignHCenter
                    visible: view.ready && !view.model.hasDevices && !view.model.appRunning
                    environment: view.env
                    kind: "quiet"
                    text: qsTr("Open Tidewick")
                    activeFocusOnTab: true
                    Keys.onSpacePressed: clicked()
                    onClicked: view.model.openApplication(false)
                }
            }

            // Tab onto the list before any row is highlighted: the ring goes round the list.
            FocusRing {
                target: list
                environment: view.env
                x: list.x - gap
                y: list.y - gap
                visible: list.visible && list.activeFocus && view.selection === ""
            }

            ListView {
                id: list
                objectName: "deviceList"
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                visible: view.ready && view.model.hasDevices
                focus: visible
                activeFocusOnTab: true
                // The highlight is the view's own `selection`, moved with the arrow keys; the
                // list's current item is not used, so no row is highlighted by itself.
                keyNavigationEnabled: false
                highlightFollowsCurrentItem: false
                model: view.model ? view.model.devices : null
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Devices")

                section.property: "section"
                section.delegate: Text {
                    required property string section
                    width: ListView.view.width
                    leftPadding: 8
                    topPadding: 6
                    bottomPadding: 4
                    text: section
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: view.env.textSecondary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                function highlight(step) {
                    const rows = view.model.devices
                    const at = rows.rowOf(view.selection)
                    const next = at < 0 ? (step > 0 ? 0 : count - 1) : Math.max(0, Math.min(count - 1, at + step))
                    if (next < 0)
                        return
                    view.selection = rows.fingerprintAt(next)
                    positionViewAtIndex(next, ListView.Contain)
                }
                Keys.onDownPressed: highlight(1)
                Keys.onUpPressed: highlight(-1)
                // Return sends to the highlighted device; with none it is left to others.
                function sendSelection(event) {
                    if (view.selection === "") {
                        event.accepted = false
                        return
                    }
                    view.model.sendTo(view.selection)
                }
                Keys.onReturnPressed: (event) => sendSelection(event)
                Keys.onEnterPressed: (event) => sendSelection(event)

                delegate: AbstractButton {
                    id: row
                    required property int index
                    required property string fingerprint
                    required property string alias
                    required property string subtitle
                    required property string symbolName
                    required property bool isNearby
                    required property bool isTrusted

                    width: ListView.view.width
                    enabled: !view.model.isSending
                    opacity: enabled ? 1 : 0.45
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    topPadding: 3
                    bottomPadding: 3
                    leftPadding: 8
                    rightPadding: 8
                    Accessible.role: Accessible.Button
                    Accessible.name: alias + ", " + subtitle
                    Accessible.description: qsTr("Sends %1").arg(view.model.summary)
                    // A screen reader's press sends, as a click does (the button's own offers nothing).
                    Accessible.onPressAction: if (row.enabled) row.clicked()
                    ToolTip.text: alias
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: {
                        view.selection = fingerprint
                        view.model.sendTo(fingerprint)
                    }

                    background: Rectangle {
                        radius: 6
                        color: row.fingerprint === view.selection ? Qt.alpha(view.accent, 0.18)
                             : row.hovered ? Qt.alpha(view.env.text, 0.06) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        QuillionSymbol {
                            Layout.preferredWidth: 22
                            name: row.symbolName
                            size: 15
                            color: row.isNearby ? view.accent : view.env.textSecondary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: row.alias
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: view.env.text
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.subtitle
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: view.env.textSecondary
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                        QuillionSymbol {
                            objectName: "trusted"
                            visible: row.isTrusted
                            name: "star.fill"
                            size: 10
                            color: view.env.textSecondary
                            Accessible.ignored: false
                            Accessible.role: Accessible.Graphic
                            Accessible.name: qsTr("Trusted")
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: view.env.separator }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Text {
                id: note
                objectName: "footerNote"
                Layout.fillWidth: true
                visible: text !== ""
                text: view.model && view.model.problem !== "" ? view.model.problem
                    : view.ready && !view.model.appRunning && view.model.hasDevices
                      ? qsTr("Tidewick will open in the background.") : ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: view.model && view.model.problem !== "" ? view.accent : view.env.textSecondary
                // A problem may need two lines beside Cancel; the note fits on one.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item { Layout.fillWidth: true; visible: !note.visible }
            QuillionButton {
                objectName: "cancelButton"
                environment: view.env
                kind: "quiet"
                text: qsTr("Cancel")
                activeFocusOnTab: true
                Keys.onSpacePressed: clicked()
                onClicked: view.model.cancel()
            }
        }
    }
}

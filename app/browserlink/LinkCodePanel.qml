import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The centre of both link sheets: the link as a QR code on a white card (or what stands in for
// it before and after), the link as text with a copy button, and the sheet's caption with one
// information line: the PIN, how long the link works, or a live countdown.
Item {
    id: panel

    property QuillionEnvironment environment
    property BrowserLinkController controller
    property string caption
    property real codeSize: 200
    // True while the copy confirmation shows.
    property bool copied: false
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property bool reduceMotion: env.reduceMotion
    readonly property string area: controller ? LinkSheetRules.codeAreaState(controller.phase, controller.isExpired)
                                              : "starting"
    readonly property string link: controller ? controller.linkURL : ""
    readonly property bool expired: controller ? controller.isExpired : false
    // The timeline's date: moved on every second while the information line shows.
    property double now: Date.now() / 1000
    // The revision is compared, not only read: a read whose value is unused can be compiled away,
    // and with it the binding's dependency on the controller's changes.
    readonly property bool infoShown: controller !== null && controller.revision >= 0 && controller.infoLineShown()

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 16 + 20

    function copyLink() {
        if (!controller)
            return
        controller.copyLink()
        panel.copied = true
        // Each press ends its own confirmation 1.5 s later; a later press postpones nothing.
        const reset = Qt.createQmlObject("import QtQuick; Timer { interval: 1500 }", panel)
        reset.triggered.connect(function() { panel.copied = false; reset.destroy() })
        reset.start()
    }

    Timer {
        interval: 1000
        repeat: true
        running: panel.infoShown
        onTriggered: panel.now = Date.now() / 1000
    }

    Column {
        id: column
        x: 24
        y: 16
        width: parent.width - 48
        spacing: 12

        // Row 1: the code area.
        Item {
            id: codeArea
            objectName: "codeArea"
            width: panel.codeSize
            height: panel.codeSize
            anchors.horizontalCenter: parent.horizontalCenter

            Rectangle {
                objectName: "codeCard"
                anchors.fill: parent
                radius: 14
                visible: panel.area === "code" || panel.area === "expired"
                color: "white"
            }
            QRCodeView {
                objectName: "qrCode"
                anchors.fill: parent
                anchors.margins: 14
                visible: panel.area === "code"
                text: panel.link
                label: qsTranslate("BrowserLink", "QR code for the link")
            }
            // The expired code: faint and soft (the one-pixel modules drawn smoothed).
            Image {
                objectName: "expiredCode"
                anchors.fill: parent
                anchors.margins: 14
                visible: panel.area === "expired"
                source: visible ? QRCodeSource.source(panel.link) : ""
                fillMode: Image.PreserveAspectFit
                smooth: true
                opacity: 0.12
                Accessible.ignored: true
            }
            Column {
                objectName: "expiredNotice"
                anchors.centerIn: parent
                spacing: 8
                visible: panel.area === "expired"
                QuillionText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    textStyle: "headline"
                    text: qsTranslate("BrowserLink", "Link Expired")
                    // Light colours on the white card in both appearances.
                    color: "#1d1b19"
                }
                Button {
                    objectName: "newLinkButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTranslate("BrowserLink", "New Link")
                    palette.button: "#ececec"
                    palette.buttonText: "#1d1b19"
                    Accessible.name: text
                    // A screen reader's press does what the click does (the button's own does nothing).
                    Accessible.onPressAction: clicked()
                    onClicked: panel.controller.newLink()
                }
            }

            Rectangle {
                objectName: "placeholderFill"
                anchors.fill: parent
                radius: 14
                visible: panel.area === "starting" || panel.area === "noNetwork" || panel.area === "failed"
                color: Qt.rgba(panel.env.text.r, panel.env.text.g, panel.env.text.b, 0.05)
            }
            BusyIndicator {
                objectName: "startingIndicator"
                anchors.centerIn: parent
                width: 24
                height: 24
                visible: panel.area === "starting"
                running: visible
                Accessible.name: qsTranslate("BrowserLink", "Starting the link")
            }
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 8
                visible: panel.area === "noNetwork" || panel.area === "failed"

                Column {
                    objectName: "messageBlock"
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: message.text
                    QuillionSymbol {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: panel.area === "failed" ? "exclamationmark.triangle" : "wifi.slash"
                        size: 24
                        color: panel.env.textSecondary
                    }
                    QuillionText {
                        id: message
                        width: parent.width
                        textStyle: "callout"
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: panel.env.textSecondary
                        text: panel.area === "failed"
                              ? qsTranslate("BrowserLink", "The link couldn't start.")
                              : qsTranslate("BrowserLink", "Connect to Wi-Fi or Ethernet to make a link.")
                        Accessible.ignored: true
                    }
                }
                QuillionButton {
                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: panel.area === "failed"
                    environment: panel.environment
                    kind: "quiet"
                    text: qsTranslate("BrowserLink", "Try Again")
                    onClicked: panel.controller.tryAgain()
                }
            }

            Rectangle {
                anchors.fill: parent
                radius: 14
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(panel.env.text.r, panel.env.text.g, panel.env.text.b, 0.1)
            }
        }

        // Row 2: the link line.
        Item {
            width: parent.width
            height: 22
            Row {
                anchors.centerIn: parent
                spacing: 8
                // The link, cut in the middle when it is too long; a click selects it whole.
                Item {
                    id: linkLine
                    width: Math.min(linkShown.implicitWidth, column.width - 24)
                    height: 22
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: panel.link !== "" ? qsTranslate("BrowserLink", "Link: ") + panel.link
                                                       : qsTranslate("BrowserLink", "No link yet")
                    Text {
                        id: linkShown
                        objectName: "linkText"
                        anchors.fill: parent
                        visible: !linkEdit.activeFocus
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        text: panel.link !== "" ? panel.link : " "
                        font: linkEdit.font
                        color: linkEdit.color
                        Accessible.ignored: true
                        TapHandler {
                            onTapped: {
                                linkEdit.forceActiveFocus()
                                linkEdit.selectAll()
                            }
                        }
                    }
                    TextEdit {
                        id: linkEdit
                        objectName: "linkEdit"
                        anchors.fill: parent
                        visible: activeFocus
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.NoWrap
                        verticalAlignment: TextEdit.AlignVCenter
                        clip: true
                        text: linkShown.text
                        font.family: "monospace"
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: panel.expired ? panel.env.textSecondary : panel.env.text
                        selectionColor: panel.env.accent
                        Accessible.ignored: true
                    }
                    HoverHandler { id: linkHover }
                    ToolTip.visible: linkHover.hovered && panel.link !== ""
                    ToolTip.delay: 800
                    ToolTip.text: panel.link
                }
                AbstractButton {
                    id: copyButton
                    objectName: "copyButton"
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: panel.link !== "" && !panel.expired
                    opacity: enabled ? 1 : 0.4
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: panel.copied ? qsTranslate("BrowserLink", "Copied")
                                                  : qsTranslate("BrowserLink", "Copy Link")
                    HoverHandler { id: copyHover }
                    ToolTip.visible: copyHover.hovered
                    ToolTip.delay: 800
                    ToolTip.text: Accessible.name
                    onClicked: panel.copyLink()
                    Accessible.onPressAction: if (enabled) clicked()
                    contentItem: QuillionSymbol {
                        name: panel.copied ? "checkmark" : "doc.on.doc"
                        size: 13
                        color: panel.env.textSecondary
                        Behavior on opacity {
                            enabled: !panel.reduceMotion
                            NumberAnimation { duration: 150; easing.type: Easing.OutQuad }
                        }
                    }
                    background: Item {
                        FocusRing {
                            target: copyButton
                            environment: panel.env
                        }
                    }
                }
            }
        }

        // Row 3: the caption and the information line.
        Column {
            width: parent.width
            spacing: 4
            QuillionText {
                objectName: "caption"
                width: parent.width
                textStyle: "callout"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: panel.env.textSecondary
                text: panel.caption
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            QuillionText {
                objectName: "infoLine"
                width: parent.width
                visible: panel.infoShown
                textStyle: "callout"
                tabular: true
                horizontalAlignment: Text.AlignHCenter
                color: panel.env.textSecondary
                text: panel.controller && panel.controller.revision >= 0 ? panel.controller.infoLine(panel.now) : ""
                // The PIN a visitor needs is read out with the rest of the line.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}

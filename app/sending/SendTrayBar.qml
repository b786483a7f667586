import QtQuick
import QtQuick.Window
import Tidewick.Design
import Tidewick.App

// The strip above the device board while the tray holds something: a thumbnail, what waits and
// who gets it, Clear (Escape) and Send (Return). Every rule lives in the presenter.
DesignControl {
    id: bar

    property QtObject appModel
    readonly property alias presenter: presenter
    readonly property color primary: env.text

    // 0 → 1 as the bar comes: it moves in from the top edge while it fades in, and leaves the
    // same way in reverse, with the smooth spring; at once under reduce motion.
    property real reveal: presenter.shown ? 1 : 0
    readonly property var revealMotion: ZovuVivarStyle.quillionMotion("smooth", reduceMotion)
    Behavior on reveal {
        enabled: !bar.reduceMotion
        NumberAnimation {
            duration: bar.revealMotion.duration
            easing.type: bar.revealMotion.easingType
            easing.overshoot: bar.revealMotion.overshoot
        }
    }
    // The spring overshoots a little past either end: the bar never takes a negative height.
    implicitHeight: (panel.height + 16) * Math.max(0, reveal)
    visible: reveal > 0
    opacity: Math.min(1, reveal)
    clip: reveal < 1
    Accessible.role: Accessible.Grouping
    Accessible.name: presenter.accessibleLabel

    SendTrayBarPresenter {
        id: presenter
        appModel: bar.appModel
        displayScale: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    }

    Shortcut {
        sequence: "Escape"
        enabled: presenter.shown
        onActivated: presenter.clear()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: presenter.shown && presenter.sendEnabled
        onActivated: presenter.send()
    }

    ZovuVivarPanel {
        id: panel
        objectName: "trayBarPanel"
        x: 24
        y: 16 - (1 - bar.reveal) * (height + 16)
        width: bar.width - 48
        height: 36 + 24
        environment: bar.environment
        radius: 22
        elevation: "panel"
        material: "regular"

        Row {
            id: row
            x: 12
            y: 12
            width: panel.width - 24
            height: 36
            spacing: 12

            // The thumbnail.
            Item {
                objectName: "trayThumbnail"
                width: 36
                height: 36
                Accessible.ignored: true
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    visible: presenter.thumbnailKind === "symbol"
                    color: Qt.rgba(Brand.color.r, Brand.color.g, Brand.color.b, 0.12)
                }
                QuillionSymbol {
                    anchors.centerIn: parent
                    visible: presenter.thumbnailKind === "symbol" || presenter.thumbnailKind === "fileIcon"
                    name: presenter.thumbnailSymbol
                    size: presenter.thumbnailKind === "fileIcon" ? 30 : 15
                    color: presenter.thumbnailKind === "fileIcon" ? bar.env.textSecondary : Brand.color
                }
                Rectangle {
                    id: clipFrame
                    anchors.fill: parent
                    radius: 10
                    clip: true
                    color: "transparent"
                    visible: presenter.thumbnailKind === "preview"
                    Image {
                        objectName: "trayPreview"
                        anchors.fill: parent
                        source: presenter.previewSource
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: false
                    }
                }
            }

            Column {
                id: texts
                width: row.width - 36 - clearButton.width - sendButton.width - 3 * 12 - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                QuillionText {
                    id: headline
                    objectName: "traySummary"
                    width: parent.width
                    textStyle: "headline"
                    color: bar.primary
                    text: presenter.summary
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    HoverHandler { id: headlineHover }
                    PlainToolTip { visible: headlineHover.hovered && presenter.detailText.length > 0; text: presenter.detailText }
                }
                QuillionText {
                    objectName: "trayRecipients"
                    width: parent.width
                    textStyle: "subheadline"
                    color: bar.env.textSecondary
                    text: presenter.recipientLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    HoverHandler { id: lineHover }
                    PlainToolTip { visible: lineHover.hovered; text: presenter.recipientLine }
                }
            }
            Item { width: 12; height: 1 }
            SoftCapsuleButton {
                id: clearButton
                objectName: "trayClear"
                anchors.verticalCenter: parent.verticalCenter
                environment: bar.environment
                text: qsTr("Clear")
                prominence: "secondary"
                keycap: "esc"
                onClicked: presenter.clear()
                HoverHandler { id: clearHover }
                PlainToolTip { visible: clearHover.hovered; text: qsTr("Clear (Esc)") }
            }
            SoftCapsuleButton {
                id: sendButton
                objectName: "traySend"
                anchors.verticalCenter: parent.verticalCenter
                environment: bar.environment
                text: presenter.sendTitle
                prominence: "accent"
                keycap: "\u21A9"
                enabled: presenter.sendEnabled
                onClicked: presenter.send()
            }
        }
    }
}

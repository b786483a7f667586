import QtQuick
import Tidewick.Design
import Tidewick.App

// The strip above the device board while a request waits with its panel out of sight: who
// sends what, its countdown, and Show (the panel again), Decline and Accept. It goes when the
// request is answered, here or anywhere else, or expires.
DesignControl {
    id: bar

    property QtObject appModel
    readonly property alias banner: banner

    implicitHeight: banner.shown ? panel.height + 16 : 0
    visible: banner.shown
    Accessible.role: Accessible.Grouping
    Accessible.name: banner.title

    WaitingRequestBanner {
        id: banner
        appModel: bar.appModel
    }

    ZovuVivarPanel {
        id: panel
        objectName: "waitingRequestPanel"
        x: 24
        y: 16
        width: bar.width - 48
        height: 36 + 24
        environment: bar.environment
        radius: 22
        elevation: "panel"
        material: "regular"

        Row {
            x: 12
            y: 12
            width: panel.width - 24
            height: 36
            spacing: 12

            Rectangle {
                width: 36
                height: 36
                radius: 10
                color: Qt.rgba(Brand.color.r, Brand.color.g, Brand.color.b, 0.12)
                Accessible.ignored: true
                QuillionSymbol {
                    anchors.centerIn: parent
                    name: "tray.and.arrow.down"
                    size: 15
                    color: Brand.color
                }
            }
            Column {
                objectName: "waitingRequestTexts"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, parent.width - 36 - buttons.width - 24)
                QuillionText {
                    objectName: "waitingRequestTitle"
                    width: parent.width
                    text: banner.title
                    textFormat: Text.PlainText
                    textStyle: "headline"
                    elide: Text.ElideRight
                    color: bar.env.text
                }
                ExpiryCountdown {
                    objectName: "waitingRequestCountdown"
                    width: parent.width
                    environment: bar.environment
                    expiresAt: banner.expiresAt
                }
            }
            Row {
                id: buttons
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QuillionButton {
                    objectName: "showWaitingRequest"
                    environment: bar.environment
                    kind: "quiet"
                    text: qsTr("Show")
                    onClicked: banner.show()
                }
                QuillionButton {
                    objectName: "declineWaitingRequest"
                    environment: bar.environment
                    kind: "quiet"
                    text: qsTr("Decline")
                    onClicked: banner.decline()
                }
                QuillionButton {
                    objectName: "acceptWaitingRequest"
                    environment: bar.environment
                    kind: "prominent"
                    text: qsTr("Accept")
                    onClicked: banner.accept()
                }
            }
        }
    }
}

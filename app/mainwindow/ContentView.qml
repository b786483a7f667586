import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The main window's content: while the first-run walk-through is under way, the walk-through
// alone; afterwards the toolbar, the device board and, beside it, the transfers column, which
// opens and closes with the window's width. It starts the engine when shown.
DesignControl {
    id: content

    property QtObject appModel
    // The walk-through (an OnboardingModel) and the receiving preferences its folder step shows.
    property QtObject onboarding
    property QtObject receiving
    readonly property bool onboardingShown: !!onboarding && onboarding.step >= 0
    readonly property alias board: board
    readonly property alias frame: frame
    readonly property alias footer: footer
    // The footer asked for the add-by-address sheet; the window that holds it presents it.
    signal addByAddressRequested()

    ContentPresenter {
        id: frame
        appModel: content.appModel
        contentWidth: content.width
    }

    Component.onCompleted: if (appModel) appModel.start()

    Rectangle {
        anchors.fill: parent
        color: DiruzizPalette.paperFill(content.environment)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The walk-through in place of the board, built only while it is under way.
            Loader {
                objectName: "onboardingHolder"
                active: content.onboardingShown
                visible: active
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: OnboardingView {
                    objectName: "onboardingView"
                    environment: content.environment
                    onboarding: content.onboarding
                    appModel: content.appModel
                    receiving: content.receiving
                }
            }

            // The board and what goes with it, once the walk-through is over.
            ColumnLayout {
                objectName: "boardStack"
                visible: !content.onboardingShown
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                Row {
                    objectName: "toolbar"
                    Layout.alignment: Qt.AlignRight
                    Layout.margins: 8
                    spacing: 8
                    QuillionButton {
                        objectName: "searchAgain"
                        environment: content.environment
                        kind: "quiet"
                        text: qsTr("Search Again")
                        symbol: "arrow.clockwise"
                        enabled: frame.searchEnabled
                        PlainToolTip {
                            visible: parent.hovering
                            text: qsTr("Search Again (Ctrl+R)")
                        }
                        onClicked: frame.searchAgain()
                    }
                    QuillionButton {
                        objectName: "transfersButton"
                        environment: content.environment
                        kind: "quiet"
                        text: qsTr("Transfers")
                        symbol: "arrow.up.arrow.down.circle"
                        PlainToolTip {
                            visible: parent.hovering
                            text: frame.transfersHelp
                        }
                        onClicked: frame.toggleTransfers()
                    }
                }

                // A request whose panel is out of sight, above the board until it is answered.
                WaitingRequestBar {
                    objectName: "waitingRequestBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    environment: content.environment
                    appModel: content.appModel
                }

                // What waits in the send tray, above the board while there is something.
                SendTrayBar {
                    objectName: "sendTrayBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    environment: content.environment
                    appModel: content.appModel
                }

                DeviceBoard {
                    id: board
                    objectName: "deviceBoard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    environment: content.environment
                    appModel: content.appModel
                }

                HubBar {
                    objectName: "hubBar"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    environment: content.environment
                    appModel: content.appModel
                }

                BoardFooter {
                    id: footer
                    objectName: "boardFooter"
                    Layout.fillWidth: true
                    environment: content.environment
                    appModel: content.appModel
                    onAddByAddressRequested: content.addByAddressRequested()
                }
            }
        }

        // The transfers column: every transfer with its files, state and actions.
        Item {
            objectName: "transfersColumn"
            visible: frame.showTransfers
            Layout.fillHeight: true
            Layout.preferredWidth: 320
            Layout.minimumWidth: 280
            Layout.maximumWidth: 440
            TransferListView {
                objectName: "transferList"
                anchors.fill: parent
                anchors.leftMargin: 1
                environment: content.environment
                appModel: content.appModel
            }
            Rectangle {
                width: 1
                height: parent.height
                color: DiruzizPalette.hairline(content.environment)
            }
        }
    }

    // The device set-up sheet; a browser link chosen in it comes up once the guide has closed.
    DeviceGuideSheet {
        objectName: "deviceGuideSheet"
        environment: content.environment
        appModel: content.appModel
        onBrowserLink: kind => {
            content.appModel.showSheet("")
            HubActions.presentBrowserLink(kind, 0.35)
        }
    }

    // The network troubleshooter, asked for from Help, the footer, the radar and the picker.
    TroubleshooterSheet {
        objectName: "troubleshooterSheet"
        environment: content.environment
        appModel: content.appModel
    }

    // The pairing sheet, over the whole content while the devices model asks for it (the card
    // menu's "Pair…").
    PairingSheetHost {
        objectName: "pairingSheetHost"
        z: 10
        environment: content.environment
        app: content.appModel
    }
}

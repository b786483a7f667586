import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The Bluetooth send panel's content: the title, then either the choosing screen (what goes,
// a size warning, the paired devices or why there are none) or the progress stage, then the
// buttons of the state. Return presses the default button, Escape the cancelling one.
FocusScope {
    id: view

    property QuillionEnvironment environment
    property BluetoothSendPresenter presenter
    readonly property color secondary: environment ? environment.textSecondary : "gray"
    readonly property color tint: environment ? environment.tint : "black"
    readonly property color orange: environment && environment.dark ? "#ff9f0a" : "#c93400"

    width: 340
    implicitWidth: 340
    implicitHeight: column.implicitHeight + 40
    focus: true
    Keys.onReturnPressed: presenter.pressKey("return")
    Keys.onEnterPressed: presenter.pressKey("return")
    Keys.onEscapePressed: presenter.pressKey("escape")

    Column {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 16

        QuillionText {
            objectName: "panelTitle"
            text: qsTr("Send via Bluetooth")
            textStyle: "headline"
            color: view.environment.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Item {
            objectName: "contentArea"
            width: parent.width
            height: 248
            clip: true
            Loader {
                objectName: "screenLoader"
                anchors.fill: parent
                sourceComponent: view.presenter.choosing ? choosingScreen : progressScreen
            }
        }

        Item {
            width: parent.width
            height: buttonRow.implicitHeight
            Row {
                id: buttonRow
                anchors.right: parent.right
                spacing: 8
                Repeater {
                    model: view.presenter.buttons
                    QuillionButton {
                        required property var modelData
                        objectName: "button-" + modelData.action
                        environment: view.environment
                        kind: modelData.key === "return" ? "prominent" : "quiet"
                        text: modelData.title
                        enabled: modelData.enabled
                        onClicked: view.presenter.perform(modelData.action)
                    }
                }
            }
        }
    }

    Component {
        id: progressScreen
        BluetoothProgressStage {
            environment: view.environment
            presenter: view.presenter
        }
    }

    Component {
        id: choosingScreen
        Column {
            id: choosing
            spacing: 12

            Column {
                objectName: "summaryBlock"
                width: choosing.width
                spacing: 2
                Accessible.role: Accessible.StaticText
                Accessible.name: view.presenter.summary + ", " + view.presenter.estimate
                QuillionText {
                    objectName: "summary"
                    width: parent.width
                    text: view.presenter.summary
                    textStyle: "body"
                    tabular: true
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: view.environment.text
                    Accessible.ignored: true
                    ToolTip.visible: summaryHover.hovered && view.presenter.summaryHelp !== ""
                    ToolTip.text: view.presenter.summaryHelp
                    HoverHandler { id: summaryHover }
                }
                QuillionText {
                    objectName: "estimate"
                    text: view.presenter.estimate
                    textStyle: "footnote"
                    tabular: true
                    color: view.secondary
                    Accessible.ignored: true
                }
            }

            Item {
                objectName: "sizeWarning"
                visible: view.presenter.warningShown
                width: choosing.width
                height: visible ? Math.max(warningText.implicitHeight, linkButton.visible ? linkButton.implicitHeight : 0) : 0
                Accessible.role: Accessible.Grouping
                QuillionSymbol {
                    id: warningSymbol
                    y: 2
                    name: "exclamationmark.triangle.fill"
                    size: 14
                    color: view.orange
                    Accessible.ignored: true
                }
                QuillionText {
                    id: warningText
                    objectName: "warningText"
                    x: 22
                    width: parent.width - x - (linkButton.visible ? linkButton.width + 8 : 0)
                    text: view.presenter.warningText
                    textStyle: "callout"
                    wrapMode: Text.Wrap
                    color: view.environment.text
                    Accessible.name: text
                }
                QuillionButton {
                    id: linkButton
                    objectName: "useLinkButton"
                    anchors.right: parent.right
                    visible: view.presenter.linkOffered
                    environment: view.environment
                    kind: "quiet"
                    text: qsTr("Use a Link")
                    ToolTip.visible: hovering
                    ToolTip.text: qsTr("Share these files with a browser link instead")
                    onClicked: view.presenter.useLink()
                }
            }

            Item {
                objectName: "deviceArea"
                width: choosing.width
                height: 248 - y

                BusyIndicator {
                    objectName: "radioSpinner"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    visible: view.presenter.area === "spinner"
                    running: visible
                }

                Column {
                    objectName: "areaMessage"
                    anchors.centerIn: parent
                    width: parent.width - 16
                    spacing: 12
                    visible: view.presenter.area === "message"
                    QuillionText {
                        width: parent.width
                        text: view.presenter.areaMessage
                        textStyle: "callout"
                        color: view.secondary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                    QuillionButton {
                        objectName: "areaButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: view.presenter.areaButton !== ""
                        environment: view.environment
                        kind: "quiet"
                        text: view.presenter.areaButton
                        onClicked: view.presenter.openAreaSettings()
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    visible: view.presenter.area === "list"
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: view.environment.separator

                    ListView {
                        id: list
                        objectName: "deviceList"
                        anchors.fill: parent
                        anchors.margins: 1
                        clip: true
                        focus: true
                        // Tab comes back to it from the buttons; the arrows move in it.
                        activeFocusOnTab: true
                        keyNavigationEnabled: true
                        model: view.presenter.devices
                        currentIndex: {
                            const rows = view.presenter.devices
                            for (let i = 0; i < rows.length; ++i)
                                if (rows[i].address === view.presenter.selectedAddress)
                                    return i
                            return -1
                        }
                        onCurrentIndexChanged: {
                            if (currentIndex >= 0 && currentIndex < count)
                                view.presenter.selectedAddress = view.presenter.devices[currentIndex].address
                        }
                        Accessible.role: Accessible.List
                        Accessible.name: qsTr("Paired devices")
                        delegate: BluetoothDeviceRow {
                            required property var modelData
                            required property int index
                            width: list.width
                            environment: view.environment
                            device: modelData
                            selected: ListView.isCurrentItem
                            onActivated: view.presenter.perform("send")
                            onChosen: view.presenter.selectedAddress = modelData.address
                        }
                    }
                    FocusRing {
                        environment: view.environment
                        target: list
                    }
                }
            }
        }
    }
}

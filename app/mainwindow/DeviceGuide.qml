import QtQuick
import Tidewick.Design
import Tidewick.App

// How to get another device ready, one kind at a time: the ways in order of ease and, for
// phones and PCs, a code that opens the page of the free app. With `showsRadar` a line under
// the card reports the first devices found. The browser-link buttons are there only when the
// host offers browser links (`offersBrowserLink`); they hand the sheet's kind ("share" or
// "receive") to the host through `browserLink`.
DesignControl {
    id: guide

    property bool showsRadar: false
    property bool offersBrowserLink: false
    // The application model; the radar line reads its devices.
    property QtObject appModel
    // The kind picked: iPhone and iPad each time a guide is made.
    property string kind: "iPhone"
    signal browserLink(string kind)

    readonly property QtObject quickShare: HubActions.quickShare
    readonly property real tallestWays: {
        let most = 0
        for (let i = 0; i < waysOfEveryKind.count; ++i) {
            const ways = waysOfEveryKind.itemAt(i)
            if (ways)
                most = Math.max(most, ways.implicitHeight)
        }
        return most
    }

    function rowComponent(kind) {
        switch (kind) {
        case "browserLink": return browserLinkRow
        case "quickShare": return quickShareRow
        case "download": return downloadRow
        case "note": return noteRow
        }
        return plainRow
    }

    implicitWidth: 472
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping

    DeviceGuideModel {
        id: rules
        appModel: guide.appModel
    }

    // A way: its symbol, title and caption, and what it offers under them.
    component GuideRow: Row {
        id: guideRow
        property string symbol
        property string title
        property string caption
        property bool hasAccessory: false
        default property alias accessory: accessoryHolder.data
        spacing: 10
        Accessible.role: Accessible.Grouping
        Accessible.name: title

        QuillionSymbol {
            width: 22
            name: guideRow.symbol
            size: 15
            color: DiruzizPalette.brandDeep
        }
        Column {
            width: guideRow.width - 32
            spacing: 4
            QuillionText {
                width: parent.width
                textStyle: "headline"
                text: guideRow.title
                color: guide.env.text
                wrapMode: Text.Wrap
            }
            QuillionText {
                objectName: "rowCaption"
                width: parent.width
                textStyle: "callout"
                text: guideRow.caption
                color: guide.env.textSecondary
                wrapMode: Text.Wrap
            }
            Item {
                id: accessoryHolder
                visible: guideRow.hasAccessory
                width: childrenRect.width
                height: guideRow.hasAccessory ? childrenRect.height : 0
            }
        }
    }

    Column {
        id: column
        width: guide.width
        spacing: 20

        // The heading.
        Column {
            width: parent.width
            spacing: 6
            QuillionSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "point.3.connected.trianglepath.dotted"
                size: 30
                color: DiruzizPalette.brandDeep
            }
            QuillionText {
                objectName: "guideTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textStyle: "title2"
                text: qsTr("Get Your Other Devices Ready")
                color: guide.env.text
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textStyle: "callout"
                text: qsTr("Pick a device. The easiest way is listed first.")
                color: guide.env.textSecondary
                wrapMode: Text.Wrap
            }
        }

        // The kind picker; the arrow keys move between kinds.
        Item {
            objectName: "kindPicker"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(440, picker.implicitWidth)
            height: picker.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Device")
            Keys.onLeftPressed: step(-1)
            Keys.onRightPressed: step(1)
            function step(by) {
                const kinds = rules.kinds()
                const at = kinds.indexOf(guide.kind)
                guide.kind = kinds[Math.max(0, Math.min(kinds.length - 1, at + by))]
            }
            SoftSegmented {
                id: picker
                anchors.fill: parent
                environment: guide.environment
                options: rules.kinds()
                title: function (option) { return rules.kindTitle(option) }
                label: qsTr("Device")
                // The item around it takes the keyboard.
                activeFocusOnTab: false
                selection: guide.kind
                onActivated: option => guide.kind = option
            }
            FocusRing {
                radius: height / 2
            }
        }

        // The card: the ways and, but for another computer, the store code.
        DiruzizCardFrame {
            id: card
            objectName: "guideCard"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(440 + 32, column.width)
            // As tall as the tallest kind's card, so that what lies below stays put as the
            // kinds are picked.
            height: Math.max(150 + 32, cardRow.implicitHeight + 32, guide.tallestWays + 32,
                             storeCode.implicitHeight + 32)
            cornerRadius: 14
            environment: guide.environment

            Row {
                id: cardRow
                x: 16
                y: 16
                width: card.width - 32
                spacing: 20
                readonly property bool showsCode: rules.showsStoreCode(guide.kind)

                Column {
                    id: ways
                    objectName: "waysColumn"
                    width: cardRow.width - (cardRow.showsCode ? storeCode.width + cardRow.spacing : 0)
                    spacing: 14

                    Repeater {
                        model: rules.rows(guide.kind)
                        delegate: Loader {
                            required property var modelData
                            width: ways.width
                            sourceComponent: guide.rowComponent(modelData.kind)
                            property var row: modelData
                        }
                    }
                }

                Column {
                    id: storeCode
                    objectName: "storeCode"
                    visible: cardRow.showsCode
                    width: 128
                    spacing: 6

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 112
                        height: 112
                        radius: 10
                        color: "white"
                        border.width: 1
                        border.color: guide.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
                        QRCodeView {
                            objectName: "storeQRCode"
                            anchors.fill: parent
                            anchors.margins: 8
                            text: cardRow.showsCode ? TransferHub.appURL(guide.kind) : ""
                            label: qsTr("QR code for the free app")
                        }
                    }
                    QuillionText {
                        objectName: "storeCaption"
                        width: 128
                        horizontalAlignment: Text.AlignHCenter
                        textStyle: "subheadline"
                        text: rules.storeCaption(guide.kind)
                        color: guide.env.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
            }

            // Every kind's ways, laid out unseen to measure the tallest; after the card's own
            // content, so that a search by name finds what is shown first.
            Item {
                visible: false
                width: 0
                height: 0
                Repeater {
                    id: waysOfEveryKind
                    model: rules.kinds()
                    delegate: Column {
                        required property string modelData
                        width: cardRow.width - (rules.showsStoreCode(modelData)
                                                ? storeCode.width + cardRow.spacing : 0)
                        spacing: ways.spacing
                        Repeater {
                            model: rules.rows(parent.modelData)
                            delegate: Loader {
                                required property var modelData
                                width: parent ? parent.width : 0
                                sourceComponent: guide.rowComponent(modelData.kind)
                                property var row: modelData
                            }
                        }
                    }
                }
            }
        }

        // The first devices found.
        Row {
            objectName: "firstDeviceRadar"
            visible: guide.showsRadar
            anchors.horizontalCenter: parent.horizontalCenter
            height: 32
            spacing: 10
            Accessible.role: Accessible.StaticText
            Accessible.name: rules.radarMessage

            Item {
                width: 32
                height: 32
                RadarRings {
                    objectName: "radarRings"
                    anchors.fill: parent
                    environment: guide.environment
                    minRadius: 4
                    animating: guide.showsRadar
                               && rules.ringsAnimating(rules.peerCount, guide.reduceMotion,
                                                       guide.Window.active)
                }
                QuillionSymbol {
                    objectName: "radarSymbol"
                    anchors.centerIn: parent
                    name: rules.peerCount === 0 ? "laptopcomputer" : "checkmark"
                    size: 10
                    font.weight: Font.DemiBold
                    color: DiruzizPalette.brandDeep
                }
            }
            QuillionText {
                objectName: "radarMessage"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, column.width - 42)
                textStyle: "callout"
                text: rules.radarMessage
                color: guide.env.textSecondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }

    Component {
        id: plainRow
        GuideRow {
            symbol: parent ? parent.row.symbol : ""
            title: parent ? parent.row.title : ""
            caption: parent ? parent.row.caption : ""
        }
    }
    Component {
        id: browserLinkRow
        GuideRow {
            objectName: "browserLinkRow"
            symbol: parent ? parent.row.symbol : ""
            title: parent ? parent.row.title : ""
            caption: parent ? parent.row.caption : ""
            hasAccessory: guide.offersBrowserLink
            // The two buttons share a line where the column is wide enough.
            Flow {
                width: parent ? parent.parent.width : 0
                spacing: 8
                QuillionButton {
                    objectName: "shareViaLink"
                    environment: guide.environment
                    kind: "quiet"
                    text: qsTr("Share via Link\u2026")
                    onClicked: guide.browserLink("share")
                }
                QuillionButton {
                    objectName: "receiveViaLink"
                    environment: guide.environment
                    kind: "quiet"
                    text: qsTr("Receive via Link\u2026")
                    onClicked: guide.browserLink("receive")
                }
            }
        }
    }
    Component {
        id: quickShareRow
        GuideRow {
            id: quickShareGuideRow
            objectName: "quickShareRow"
            readonly property var look: rules.quickShareRow(
                guide.quickShare ? guide.quickShare.isEnabled : false,
                guide.quickShare ? guide.quickShare.advertising : "off",
                guide.quickShare ? guide.quickShare.deviceName : "")
            symbol: look.symbol
            title: look.title
            caption: look.caption
            hasAccessory: look.hasButton
            QuillionButton {
                objectName: "turnOnQuickShare"
                environment: guide.environment
                kind: "quiet"
                text: qsTr("Turn On Quick Share")
                onClicked: if (guide.quickShare) guide.quickShare.isEnabled = true
            }
        }
    }
    Component {
        id: downloadRow
        GuideRow {
            objectName: "downloadRow"
            symbol: parent ? parent.row.symbol : ""
            title: parent ? parent.row.title : ""
            caption: parent ? parent.row.caption : ""
            hasAccessory: true
            QuillionButton {
                objectName: "openDownloadPage"
                environment: guide.environment
                kind: "quiet"
                text: qsTr("Open Download Page")
                onClicked: HubActions.openDownloadPage()
                PlainToolTip {
                    visible: parent.hovering
                    text: HubActions.downloadPage()
                }
            }
        }
    }
    Component {
        id: noteRow
        Row {
            objectName: "guideNote"
            width: parent ? parent.width : 0
            leftPadding: 2
            spacing: 5
            QuillionSymbol {
                y: 2
                name: "info.circle"
                size: 12
                color: guide.env.textSecondary
            }
            QuillionText {
                objectName: "noteText"
                width: Math.min(implicitWidth, parent.width - 24)
                textStyle: "subheadline"
                text: parent.parent ? parent.parent.row.caption : ""
                color: guide.env.textSecondary
                wrapMode: Text.Wrap
            }
        }
    }
}

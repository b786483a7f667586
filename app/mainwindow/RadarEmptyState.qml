import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The board while no device is listed: the radar round this machine's badge, whether it still
// looks and on which network, a hint, and Search Again and Can't See Your Device?. Of the large,
// medium and compact arrangements it shows the first whose height fits, else the compact one in
// a scroll view.
Item {
    id: radar

    property QuillionEnvironment environment
    readonly property DiruzizFills fills: DiruzizFills {
        environment: radar.environment
    }
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property var model: typeof appModel === "undefined" ? null : appModel
    readonly property bool searching: presenter.searching
    // The window is key or main: not while another window has the focus.
    readonly property bool windowActive: Window.active
    // 0 large, 1 medium, 2 compact, 3 scrolling.
    readonly property int arrangement: DiruzizGeometry.radarArrangement(
        height, large.fittingHeight, medium.implicitHeight, compact.implicitHeight)

    Accessible.role: Accessible.Grouping
    Accessible.name: presenter.title

    RadarEmptyStatePresenter {
        id: presenter
        appModel: radar.model
    }

    function searchAgain() {
        presenter.searchAgain()
    }
    function showTroubleshooter() {
        if (radar.model && radar.model.showTroubleshooter)
            radar.model.showTroubleshooter()
    }

    // A button drawn as a link.
    component LinkButton: Item {
        id: link
        property color tint
        property alias text: label.text
        signal activated()

        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        opacity: enabled ? 1 : QuillionLooks.disabledOpacity
        // Tab passes over it while disabled; it still tells a screen reader it takes the focus.
        activeFocusOnTab: true
        Accessible.role: Accessible.Link
        Accessible.name: label.text
        Accessible.onPressAction: if (enabled) activated()
        Keys.onSpacePressed: if (enabled) activated()
        Keys.onReturnPressed: if (enabled) activated()
        Keys.onEnterPressed: if (enabled) activated()

        QuillionText {
            id: label
            textStyle: "callout"
            color: link.tint
            Accessible.ignored: true
        }
        FocusRing {
            target: link
            radius: 5
        }
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            enabled: link.enabled
            cursorShape: Qt.PointingHandCursor
            onClicked: link.activated()
        }
    }

    // The title and the hint, at least 60 high with the texts at the top.
    Component {
        id: textsComponent
        Column {
        readonly property real available: parent ? parent.available : 340
        width: Math.min(available, Math.max(title.implicitWidth, hint.implicitWidth))
        height: Math.max(60, implicitHeight)
        spacing: 6

        QuillionText {
            id: title
            objectName: "radarTitle"
            width: parent.width
            textStyle: "title3"
            text: presenter.title
            color: radar.env.text
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
        QuillionText {
            id: hint
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(340, parent.width)
            textStyle: "callout"
            text: presenter.hint
            color: radar.env.textSecondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        }
    }

    Component {
        id: actionsComponent
        Row {
        spacing: 6
        LinkButton {
            objectName: "searchAgain"
            anchors.verticalCenter: parent.verticalCenter
            tint: radar.fills.brandTint
            text: qsTr("Search Again")
            enabled: !radar.searching
            onActivated: radar.searchAgain()
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "\u00B7"
            textFormat: Text.PlainText
            font: QuillionFonts.font("callout", false, 1)
            color: radar.env.textTertiary
            Accessible.ignored: true
        }
        LinkButton {
            objectName: "cantSeeDevice"
            anchors.verticalCenter: parent.verticalCenter
            tint: radar.fills.brandTint
            text: qsTr("Can't See Your Device?")
            onActivated: radar.showTroubleshooter()
        }
        }
    }

    // Large: the radar graphic, 140 at least and up to 240 where the height allows.
    Column {
        id: large
        objectName: "radarLarge"
        readonly property real inset: 32
        readonly property real fittingHeight: 2 * inset + 140 + 2 * spacing + largeTexts.height
                                              + largeActions.height
        readonly property real graphicSide: Math.max(140, Math.min(240,
            radar.height - (fittingHeight - 140), radar.width - 2 * inset))
        anchors.centerIn: parent
        visible: radar.arrangement === 0
        spacing: 18
        topPadding: inset
        bottomPadding: inset

        Item {
            id: graphic
            objectName: "radarGraphic"
            anchors.horizontalCenter: parent.horizontalCenter
            width: large.graphicSide
            height: large.graphicSide
            Accessible.ignored: true

            RadarRings {
                objectName: "radarRings"
                anchors.fill: parent
                minRadius: 40
                environment: radar.environment
                animating: radar.searching && !radar.env.reduceMotion && radar.windowActive
            }
            DiruzizBadge {
                anchors.centerIn: parent
                size: 72
                environment: radar.environment
            }
        }
        Loader {
            id: largeTexts
            anchors.horizontalCenter: parent.horizontalCenter
            property real available: radar.width - 2 * large.inset
            sourceComponent: textsComponent
        }
        Loader {
            id: largeActions
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: actionsComponent
        }
    }

    // Medium: the badge alone.
    Column {
        id: medium
        objectName: "radarMedium"
        anchors.centerIn: parent
        visible: radar.arrangement === 1
        spacing: 14
        topPadding: 20
        bottomPadding: 20

        DiruzizBadge {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 56
            environment: radar.environment
        }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            property real available: radar.width - 2 * 20
            sourceComponent: textsComponent
        }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            sourceComponent: actionsComponent
        }
    }

    // Compact, and the same in a scroll view when even that does not fit.
    Flickable {
        id: scroller
        objectName: "radarScroller"
        anchors.fill: parent
        visible: radar.arrangement >= 2
        interactive: radar.arrangement === 3
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, compact.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: radar.arrangement === 3 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: compact
            objectName: "radarCompact"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (scroller.height - implicitHeight) / 2)
            spacing: 12
            topPadding: 16
            bottomPadding: 16

            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                property real available: radar.width - 2 * 16
                sourceComponent: textsComponent
            }
            Loader {
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: actionsComponent
            }
        }
    }
}

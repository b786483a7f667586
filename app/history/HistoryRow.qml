import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// One line of the history: the tile (thumbnail or symbol), the title over the subtitle, the
// status badge or what became of the files, and the route. The model gives every text; the
// row asks it to examine its files once it is shown.
DesignControl {
    id: row

    property var history: null
    property int rowIndex: -1
    property string entryId
    property string title
    property string titleHelp
    property string subtitle
    property string tileSymbol
    property string directionSymbol
    property string routeSymbol
    property string routeLabel
    property string statusText
    property bool statusEmphasised: false
    property string statusHelp
    property string availability: "unknown"
    property string thumbnail
    property string accessibleLabel
    property bool selected: false

    signal clicked(int modifiers)
    signal doubleClicked()
    signal contextRequested(real x, real y)

    readonly property color secondaryInk: env.textSecondary
    implicitHeight: Math.max(32, textColumn.implicitHeight) + 6 + 8
    implicitWidth: 480
    Accessible.role: Accessible.ListItem
    Accessible.name: accessibleLabel
    Accessible.selected: selected

    // Examined when shown and again when the entry changes.
    Component.onCompleted: if (history) history.examine(rowIndex)
    onAvailabilityChanged: if (history && availability === "unknown") history.examine(rowIndex)

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        radius: 6
        color: row.selected ? Qt.alpha(row.env.tint, row.dark ? 0.32 : 0.18)
             : hover.hovered ? Qt.alpha(row.env.text, 0.04) : "transparent"
    }
    HoverHandler { id: hover }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                row.contextRequested(mouse.x, mouse.y)
            else
                row.clicked(mouse.modifiers)
        }
        onDoubleClicked: (mouse) => { if (mouse.button === Qt.LeftButton) row.doubleClicked() }
        onPressAndHold: (mouse) => row.contextRequested(mouse.x, mouse.y)
    }

    Row {
        id: line
        x: 12
        width: row.width - 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Rectangle {
            id: tile
            objectName: "tile"
            width: 32
            height: 32
            radius: 6
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.alpha(row.env.text, 0.05)
            Accessible.ignored: true
            Image {
                id: thumb
                objectName: "thumbnail"
                anchors.fill: parent
                anchors.margins: 2
                visible: row.thumbnail !== "" && status === Image.Ready
                source: row.thumbnail
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(64, 64)
            }
            QuillionSymbol {
                anchors.centerIn: parent
                visible: !thumb.visible
                name: row.tileSymbol
                size: 14
                color: Brand.color
            }
        }

        Column {
            id: textColumn
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - tile.width - trailing.width - route.width - 3 * line.spacing - 8
            QuillionText {
                objectName: "title"
                width: parent.width
                textStyle: "body"
                text: row.title
                color: row.env.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
                PlainToolTip {
                    visible: titleHover.hovered && row.titleHelp !== ""
                    text: row.titleHelp
                }
                HoverHandler { id: titleHover }
            }
            Row {
                spacing: 4
                width: parent.width
                QuillionSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.directionSymbol
                    size: 9
                    color: row.secondaryInk
                }
                QuillionText {
                    objectName: "subtitle"
                    width: parent.width - 13
                    textStyle: "subheadline"
                    tabular: true
                    text: row.subtitle
                    color: row.secondaryInk
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }
        }

        Item { width: 8; height: 1 }

        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            HistoryBadge {
                objectName: "statusBadge"
                visible: row.statusText !== ""
                text: row.statusText
                emphasised: row.statusEmphasised
                help: row.statusHelp
                environment: row.env
            }
            HistoryBadge {
                objectName: "missingBadge"
                visible: row.statusText === "" && row.availability === "missing"
                text: qsTr("Moved or Deleted")
                environment: row.env
            }
            QuillionText {
                objectName: "locate"
                visible: row.statusText === "" && row.availability === "missing"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Locate…")
                textStyle: "subheadline"
                color: locateHover.hovered ? Qt.darker(row.env.tint, 1.2) : row.env.tint
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: row.history.locate(row.rowIndex)
                HoverHandler { id: locateHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: row.history.locate(row.rowIndex) }
            }
            HistoryBadge {
                objectName: "picturesBadge"
                visible: row.statusText === "" && row.availability === "inPhotos"
                text: qsTr("In the pictures folder")
                environment: row.env
            }
        }

        QuillionSymbol {
            id: route
            anchors.verticalCenter: parent.verticalCenter
            name: row.routeSymbol
            size: 11
            color: row.env.textTertiary
            PlainToolTip {
                visible: routeHover.hovered
                text: row.routeLabel
            }
            HoverHandler { id: routeHover }
        }
    }
}

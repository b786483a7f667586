import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The history window's content: the sidebar of filters and devices, the search and the
// toolbar's actions, and the list of rows by day (or the loading, empty and no-result states),
// with the context menu, the clear confirmation and the preview. Every rule is the model's.
DesignControl {
    id: view

    property var history: null
    readonly property bool ready: history !== null
    readonly property color paper: DiruzizPalette.paperFill(env)
    property var menuIds: []
    property var menu: ({})

    implicitWidth: 780
    implicitHeight: 540

    function openContextMenu(rowIndex, item, x, y) {
        menuIds = history.contextIds(rowIndex)
        menu = history.menuState(menuIds)
        contextMenu.popup(item, x, y)
    }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: view.ready && view.history.selectedFileCount > 0
        onActivated: view.history.revealFiles(view.history.selectionIds())
    }
    Shortcut {
        sequence: StandardKey.Find
        onActivated: searchField.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: view.paper
    }

    // The sidebar.
    Rectangle {
        id: sidebar
        objectName: "sidebar"
        width: Math.max(170, Math.min(260, view.width * 0.25))
        height: parent.height
        color: view.env.sidebar
        ListView {
            id: sidebarList
            objectName: "sidebarList"
            anchors.fill: parent
            anchors.topMargin: 10
            clip: true
            keyNavigationEnabled: true
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Filters and devices")
            model: view.ready ? view.history.filters.concat(view.history.devices) : []
            delegate: Item {
                id: sidebarRow
                required property var modelData
                required property int index
                readonly property bool current: view.ready && view.history.sidebar === modelData.key
                readonly property bool firstDevice: view.ready && index === view.history.filters.length
                width: sidebarList.width
                height: firstDevice ? 28 + 30 : 28
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.title
                Accessible.selected: current
                Accessible.onPressAction: view.history.sidebar = modelData.key
                Rectangle {
                    id: sidebarFill
                    x: 8
                    width: parent.width - 16
                    height: 28
                    anchors.bottom: parent.bottom
                    radius: 6
                    color: sidebarRow.current ? Qt.alpha(view.env.tint, view.dark ? 0.35 : 0.18) : "transparent"
                    Row {
                        x: 8
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter
                        QuillionSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: sidebarRow.modelData.symbol
                            size: 14
                            color: view.env.tint
                        }
                        QuillionText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: sidebarRow.width - 56
                            text: sidebarRow.modelData.title
                            textStyle: "body"
                            color: view.env.text
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: (mouse) => {
                            // Ctrl with a click on the chosen row leaves nothing chosen.
                            view.history.sidebar = (sidebarRow.current && (mouse.modifiers & Qt.ControlModifier))
                                    ? "" : sidebarRow.modelData.key
                        }
                    }
                    // The row Tab and the arrows are on, while the list has the focus.
                    FocusRing {
                        visible: sidebarList.activeFocus && sidebarRow.ListView.isCurrentItem
                    }
                    HoverHandler { id: sidebarHover }
                    PlainToolTip {
                        visible: sidebarHover.hovered && sidebarRow.index >= view.history.filters.length
                        text: sidebarRow.modelData.title
                    }
                }
            }
            spacing: 2
            // The devices' heading sits in the list's space above the first device, beside the rows
            // rather than inside one of them.
            QuillionText {
                objectName: "devicesHeader"
                parent: sidebarList.contentItem
                visible: view.ready && view.history.devices.length > 0
                x: 16
                y: view.ready ? view.history.filters.length * (28 + sidebarList.spacing) + 10 : 0
                text: qsTr("Devices")
                textStyle: "caption"
                font.weight: Font.DemiBold
                color: view.env.textSecondary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Keys.onUpPressed: if (currentIndex > 0) { currentIndex--; view.history.sidebar = model[currentIndex].key }
            Keys.onDownPressed: if (currentIndex < count - 1) { currentIndex++; view.history.sidebar = model[currentIndex].key }
        }
    }
    Rectangle {
        x: sidebar.width
        width: 1
        height: parent.height
        color: view.env.separator
    }

    // The toolbar.
    Item {
        id: toolbar
        x: sidebar.width + 1
        width: parent.width - x
        height: 48
        TextField {
            id: searchField
            objectName: "searchField"
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            width: Math.min(280, parent.width - 140)
            placeholderText: qsTr("Search Names and Text")
            text: view.ready ? view.history.search : ""
            onTextEdited: if (view.ready) view.history.search = text
            Accessible.name: qsTr("Search Names and Text")
            Keys.onDownPressed: list.forceActiveFocus()
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            ToolButton {
                id: revealButton
                objectName: "revealButton"
                enabled: view.ready && view.history.selectedFileCount > 0
                display: AbstractButton.IconOnly
                text: qsTr("Show in Folder")
                Accessible.name: text
                // Pressed or under the pointer it shows a plate; focused, the ring every control
                // shows, never the style's faint square.
                background: Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 4
                    color: view.env.separator
                    visible: revealButton.down || revealButton.hovered
                }
                FocusRing {
                    environment: view.environment
                }
                contentItem: QuillionSymbol {
                    name: "folder"
                    size: 16
                    color: revealButton.enabled ? view.env.text : view.env.textTertiary
                }
                onClicked: view.history.revealFiles(view.history.selectionIds())
                // A screen reader's press does what the click does (the tool button's own does nothing).
                Accessible.onPressAction: if (enabled) clicked()
                PlainToolTip {
                    visible: revealButton.hovered
                    text: qsTr("Show in Folder (Ctrl+R)")
                }
            }
            ToolButton {
                id: optionsButton
                objectName: "optionsButton"
                display: AbstractButton.IconOnly
                text: qsTr("History Options")
                Accessible.name: text
                // Pressed or under the pointer it shows a plate; focused, the ring every control
                // shows, never the style's faint square.
                background: Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 4
                    color: view.env.separator
                    visible: optionsButton.down || optionsButton.hovered
                }
                FocusRing {
                    environment: view.environment
                }
                contentItem: QuillionSymbol {
                    name: "ellipsis.circle"
                    size: 16
                    color: view.env.text
                }
                onClicked: optionsMenu.popup(optionsButton, 0, optionsButton.height)
                Accessible.onPressAction: clicked()
                PlainToolTip {
                    visible: optionsButton.hovered
                    text: qsTr("History Options")
                }
            }
        }
    }

    // The detail.
    Item {
        id: detail
        objectName: "detail"
        x: sidebar.width + 1
        y: toolbar.height
        width: parent.width - x
        height: parent.height - y
        readonly property string state: view.ready ? view.history.detail : "loading"

        BusyIndicator {
            objectName: "loading"
            anchors.centerIn: parent
            width: 24
            height: 24
            running: detail.state === "loading"
            visible: running
        }
        DiruzizEmptyState {
            objectName: "emptyState"
            anchors.fill: parent
            visible: detail.state === "empty"
            environment: view.env
            symbol: "clock"
            title: qsTr("No Transfers")
            caption: qsTr("Files and messages you send and receive appear here.")
        }
        Column {
            objectName: "noResults"
            anchors.centerIn: parent
            visible: detail.state === "noResults"
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: noResultsTitle.text
            QuillionSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "magnifyingglass.circle.fill"
                size: 40
                color: view.env.textTertiary
            }
            QuillionText {
                id: noResultsTitle
                anchors.horizontalCenter: parent.horizontalCenter
                textStyle: "headline"
                text: view.ready ? qsTr("No Results for “%1”").arg(view.history.search) : ""
                color: view.env.text
                width: Math.min(implicitWidth, detail.width - 40)
                elide: Text.ElideMiddle
            }
            QuillionText {
                anchors.horizontalCenter: parent.horizontalCenter
                textStyle: "subheadline"
                text: qsTr("Check the spelling or try a new search.")
                color: view.env.textSecondary
            }
        }

        ListView {
            id: list
            objectName: "entryList"
            anchors.fill: parent
            anchors.bottomMargin: 8
            visible: detail.state === "list"
            clip: true
            focus: true
            activeFocusOnTab: true
            reuseItems: true
            cacheBuffer: 400
            model: view.ready ? view.history : null
            currentIndex: -1
            // The keys position the view themselves; a highlight following the selected row
            // would animate for as long as new records push it down.
            highlightFollowsCurrentItem: false
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Transfers")
            // Tab onto the list lands on its first row, shown focused, before any arrow is pressed.
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            ScrollBar.vertical: ScrollBar {}
            section.property: "dayTitle"
            section.delegate: Item {
                required property string section
                width: list.width
                height: 30
                QuillionText {
                    x: 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    text: parent.section
                    textStyle: "subheadline"
                    font.weight: Font.DemiBold
                    color: view.env.textSecondary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            delegate: HistoryRow {
                required property int index
                required property var model
                width: list.width
                history: view.history
                environment: view.env
                rowIndex: index
                entryId: model.entryId
                title: model.title
                titleHelp: model.titleHelp
                subtitle: model.subtitle
                tileSymbol: model.tileSymbol
                directionSymbol: model.directionSymbol
                routeSymbol: model.routeSymbol
                routeLabel: model.routeLabel
                statusText: model.statusText
                statusEmphasised: model.statusEmphasised
                statusHelp: model.statusHelp
                availability: model.availability
                thumbnail: model.thumbnail
                accessibleLabel: model.accessibleLabel
                selected: model.selected
                onClicked: (modifiers) => {
                    list.forceActiveFocus()
                    list.currentIndex = index
                    view.history.clickRow(index, modifiers)
                }
                onDoubleClicked: view.history.openSelection(view.history.contextIds(index))
                FocusRing {
                    gap: -2
                    visible: list.activeFocus && index === list.currentIndex
                }
                onContextRequested: (x, y) => view.openContextMenu(index, this, x, y)
                ListView.onReused: if (view.history) view.history.examine(index)
            }
            Keys.onPressed: (event) => {
                const extend = (event.modifiers & Qt.ShiftModifier) !== 0
                switch (event.key) {
                case Qt.Key_Up:
                    currentIndex = view.history.moveSelection(currentIndex, -1, extend)
                    positionViewAtIndex(currentIndex, ListView.Contain)
                    event.accepted = true
                    break
                case Qt.Key_Down:
                    currentIndex = view.history.moveSelection(currentIndex, 1, extend)
                    positionViewAtIndex(currentIndex, ListView.Contain)
                    event.accepted = true
                    break
                case Qt.Key_Space:
                    view.history.toggleQuickLook()
                    event.accepted = true
                    break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                    view.history.openSelection(view.history.selectionIds())
                    event.accepted = true
                    break
                case Qt.Key_Delete:
                case Qt.Key_Backspace:
                    view.history.deleteEntries(view.history.selectionIds(), false)
                    event.accepted = true
                    break
                case Qt.Key_Menu:
                    if (currentIndex >= 0)
                        view.openContextMenu(currentIndex, list, 40, 40)
                    event.accepted = true
                    break
                default:
                    if (event.matches(StandardKey.SelectAll)) {
                        view.history.selectAll()
                        event.accepted = true
                    }
                }
            }
        }
    }

    CommandMenu {
        id: optionsMenu
        environment: view.environment
        objectName: "optionsMenu"
        reservesIndicator: true
        CommandMenuItem {
            text: qsTr("Keep History")
            enabled: false
        }
        Repeater {
            model: view.ready ? view.history.retentions : []
            delegate: CommandMenuItem {
                required property var modelData
                text: modelData.title
                checkable: true
                checked: view.history.retention === modelData.key
                onTriggered: view.history.retention = modelData.key
            }
        }
        MenuSeparator {}
        CommandMenuItem {
            objectName: "clearItem"
            text: qsTr("Clear History…")
            enabled: view.ready && view.history.hasEntries
            onTriggered: view.history.askToClear()
        }
    }

    CommandMenu {
        id: contextMenu
        environment: view.environment
        objectName: "contextMenu"
        CommandMenuItem {
            text: qsTr("Show in Folder")
            enabled: !!view.menu.canReveal
            onTriggered: view.history.revealFiles(view.menuIds)
        }
        CommandMenuItem {
            text: qsTr("Quick Look")
            enabled: !!view.menu.canQuickLook
            onTriggered: view.history.quickLook(view.menuIds)
        }
        CommandMenu {
            id: sendAgainMenu
            environment: view.environment
            title: qsTr("Send Again")
            enabled: !!view.menu.canSendAgain
            MenuItem {
                text: qsTr("No Devices Nearby")
                enabled: false
                visible: !view.menu.peers || view.menu.peers.length === 0
                height: visible ? implicitHeight : 0
            }
            Repeater {
                model: view.menu.peers || []
                delegate: CommandMenuItem {
                    required property var modelData
                    required property int index
                    text: modelData
                    onTriggered: view.history.resend(view.menuIds, index)
                }
            }
        }
        CommandMenuItem {
            text: qsTr("Copy Text")
            visible: !!view.menu.showCopyText
            height: visible ? implicitHeight : 0
            onTriggered: view.history.copyTexts(view.menuIds)
        }
        MenuSeparator {}
        CommandMenuItem {
            text: qsTr("Delete from History")
            onTriggered: view.history.deleteEntries(view.menuIds, false)
        }
        CommandMenuItem {
            text: qsTr("Delete and Move Files to Trash")
            visible: !!view.menu.showTrash
            height: visible ? implicitHeight : 0
            onTriggered: view.history.deleteEntries(view.menuIds, true)
        }
    }

    // The preview of the selected files: a picture as it is, anything else by its name.
    Popup {
        id: preview
        objectName: "preview"
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 640)
        height: Math.min(parent.height - 80, 480)
        modal: true
        focus: true
        visible: view.ready && view.history.previewPath !== ""
        onClosed: if (view.ready) view.history.closePreview()
        background: Rectangle {
            radius: 12
            color: view.env.elevated
            border.color: view.env.separator
        }
        contentItem: Item {
            focus: true
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_Escape) {
                    view.history.closePreview()
                    event.accepted = true
                } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
                    view.history.pagePreview(event.key === Qt.Key_Left ? -1 : 1)
                    event.accepted = true
                }
            }
            Image {
                id: previewImage
                anchors.fill: parent
                anchors.bottomMargin: 28
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                sourceSize: Qt.size(1280, 1280)
                source: view.ready && view.history.previewPath !== ""
                        ? "file://" + encodeURI(view.history.previewPath) : ""
            }
            QuillionSymbol {
                anchors.centerIn: parent
                visible: previewImage.status !== Image.Ready
                name: "doc"
                size: 64
                color: view.env.textTertiary
            }
            QuillionText {
                anchors.bottom: parent.bottom
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.ready ? view.history.previewPath.split("/").pop() : ""
                color: view.env.text
                elide: Text.ElideMiddle
            }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The settings window's content: six tabs, 520 points wide, as tall as its tallest page, so
// that it keeps one size from tab to tab; a page that grows past that scrolls. While it exists,
// a change of the save folder reaches the Quick Share folder.
Item {
    id: view

    property QuillionEnvironment environment
    property var receiving
    property var app
    property var general
    // The command-line tool's installer, for the Automation page.
    property var automation: typeof cliInstaller !== "undefined" ? cliInstaller : null
    // The Quick Share controller, for the Nearby page.
    property var quickShareController: typeof quickShare !== "undefined" ? quickShare : null
    property int currentIndex: 0
    // The theme's accent where it has one, else the brand colour.
    readonly property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    readonly property var tabs: [
        { title: "General", symbol: "gearshape" },
        { title: "Receiving", symbol: "tray.and.arrow.down" },
        { title: "Devices", symbol: "person.2" },
        { title: "Network", symbol: "network" },
        { title: "Automation", symbol: "terminal" },
        { title: "Nearby", symbol: "dot.radiowaves.left.and.right" }
    ]
    readonly property Item page: pageAt(currentIndex)
    // The tallest page as last measured; the pages below the tab bar keep this height.
    property real pageHeight: 0
    // The view is at most this tall, so that the window stays on its screen.
    property real heightAllowed: Number.MAX_VALUE

    width: 520
    implicitWidth: 520
    implicitHeight: tabBar.height + 1 + pageHeight

    function pageAt(index) {
        const holder = [generalHolder, receivingHolder, devicesHolder, networkHolder,
                        automationHolder, nearbyHolder][index]
        return holder ? holder.item : null
    }
    // Lays out an item's positioners from the innermost out: they otherwise wait for the next
    // frame, and a window not yet shown has had none.
    function settleLayout(item) {
        for (let i = 0; i < item.children.length; ++i)
            settleLayout(item.children[i])
        if (typeof item.forceLayout === "function")
            item.forceLayout()
    }
    // Every page is made and laid out at once, shown or not, so the tallest is known before the
    // window first shows. Measured again while the window is hidden, and after a change of theme;
    // never on a change of tab.
    function measure() {
        let tallest = 0
        for (let i = 0; i < tabs.length; ++i) {
            const page = pageAt(i)
            if (!page)
                continue
            settleLayout(page)
            tallest = Math.max(tallest, page.implicitHeight)
        }
        pageHeight = Math.max(0, Math.min(Math.ceil(tallest), heightAllowed - tabBar.height - 1))
    }
    Component.onCompleted: measure()
    onHeightAllowedChanged: measure()
    // A theme brings its own type, and with it other page heights: the window takes the height a
    // start in that theme has, rather than cutting its tallest page.
    readonly property string themeShown: QuillionThemeStore.resolvedThemeID + " "
                                         + QuillionThemeStore.forcedScheme
    onThemeShownChanged: Qt.callLater(measure)

    // Ctrl+PageDown and Ctrl+Tab go to the next tab, Ctrl+PageUp and Ctrl+Shift+Tab to the one
    // before, wrapping around; the tab bar's arrows do the same where it has the focus.
    function stepTab(by) {
        currentIndex = (currentIndex + by + tabs.length) % tabs.length
        // The focus follows from one tab to the next.
        const focused = tabRepeater.itemAt(currentIndex)
        if (focused && tabBar.activeFocusInside())
            focused.forceActiveFocus(Qt.TabFocusReason)
    }
    Shortcut {
        sequences: ["Ctrl+PgDown", "Ctrl+Tab"]
        enabled: !pairingOverlay.shown
        onActivated: view.stepTab(1)
    }
    Shortcut {
        sequences: ["Ctrl+PgUp", "Ctrl+Shift+Tab", "Ctrl+Backtab"]
        enabled: !pairingOverlay.shown
        onActivated: view.stepTab(-1)
    }

    QuickShareFolderFollower {
        objectName: "quickShareFolderFollower"
        preferences: view.receiving
    }

    Row {
        id: tabBar
        // Behind the pairing sheet nothing takes the keyboard.
        enabled: !pairingOverlay.shown
        anchors.horizontalCenter: parent.horizontalCenter
        height: 62
        spacing: 2
        Accessible.role: Accessible.PageTabList
        Accessible.name: qsTr("Settings")

        function activeFocusInside() {
            for (let i = 0; i < tabRepeater.count; ++i) {
                if (tabRepeater.itemAt(i).activeFocus)
                    return true
            }
            return false
        }

        Repeater {
            id: tabRepeater
            model: view.tabs

            FocusControl {
                id: tab
                required property var modelData
                required property int index
                readonly property bool chosen: view.currentIndex === index

                objectName: "tab-" + modelData.title
                width: 76
                height: 54
                y: 4
                radius: 6
                color: chosen ? (view.environment.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06))
                              : "transparent"
                environment: view.environment
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: chosen
                onTriggered: view.currentIndex = index
                Keys.onLeftPressed: view.stepTab(-1)
                Keys.onRightPressed: view.stepTab(1)

                QuillionSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 6
                    width: 24
                    height: 24
                    name: tab.modelData.symbol
                    size: 20
                    color: tab.chosen ? view.tint : view.environment.textSecondary
                }
                QuillionText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 33
                    text: tab.modelData.title
                    textStyle: "callout"
                    // The chosen tab shows by its fill and tinted symbol; its word stays in the
                    // text colour, which keeps its contrast on the fill.
                    color: view.environment.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: tab.triggered()
                }
            }
        }
    }
    Rectangle {
        id: rule
        y: tabBar.height
        width: view.width
        height: 1
        color: view.environment.separator
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        enabled: !pairingOverlay.shown
        y: rule.y + 1
        width: view.width
        height: view.pageHeight
        contentWidth: width
        contentHeight: view.page ? view.page.implicitHeight : 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // A control reached with Tab below the fold is scrolled into view.
        function reveal(item) {
            let inside = item
            while (inside && inside !== view.page)
                inside = inside.parent
            if (!inside)
                return
            const top = item.mapToItem(scroller.contentItem, 0, 0).y
            if (top < contentY)
                contentY = Math.max(0, top - 8)
            else if (top + item.height > contentY + height)
                contentY = Math.min(contentHeight - height, top + item.height - height + 8)
        }
        Connections {
            target: view.Window.window
            function onActiveFocusItemChanged() {
                scroller.reveal(view.Window.window.activeFocusItem)
            }
        }

        // Loaders of their own rather than a repeater's, so that each page stays among the
        // window's children.
        Loader { id: generalHolder; width: view.width; visible: view.currentIndex === 0; sourceComponent: generalPage }
        Loader { id: receivingHolder; width: view.width; visible: view.currentIndex === 1; sourceComponent: receivingPage }
        Loader { id: devicesHolder; width: view.width; visible: view.currentIndex === 2; sourceComponent: devicesPage }
        Loader { id: networkHolder; width: view.width; visible: view.currentIndex === 3; sourceComponent: networkPage }
        Loader { id: automationHolder; width: view.width; visible: view.currentIndex === 4; sourceComponent: automationPage }
        Loader { id: nearbyHolder; width: view.width; visible: view.currentIndex === 5; sourceComponent: nearbyPage }
    }
    // A tab shows from its top.
    onCurrentIndexChanged: scroller.contentY = 0
    Component {
        id: generalPage
        GeneralSettingsSection {
            environment: view.environment
            preferences: view.general
            tint: view.tint
        }
    }
    Component {
        id: devicesPage
        DevicesSettingsSection {
            environment: view.environment
            app: view.app
            tint: view.tint
        }
    }
    Component {
        id: automationPage
        AutomationSettingsSection {
            environment: view.environment
            installer: view.automation
            tint: view.tint
        }
    }
    // Nearby: the Quick Share section first, then Bluetooth.
    Component {
        id: nearbyPage
        Column {
            padding: 20
            spacing: 16
            QuickShareSettingsSection {
                objectName: "quickShareSection"
                width: view.width - 40
                environment: view.environment
                controller: view.quickShareController
                tint: view.tint
            }
            BluetoothSettingsSection {
                objectName: "bluetoothSettingsSection"
                width: view.width - 40
                environment: view.environment
            }
        }
    }
    Component {
        id: networkPage
        NetworkSettingsSection {
            environment: view.environment
            app: view.app
            tint: view.tint
        }
    }
    // The Devices page's pairing sheet, over the whole window.
    Item {
        id: pairingOverlay
        // The Devices page itself, not `page`, which can still be the tab left behind.
        readonly property bool shown: view.currentIndex === 2 && !!devicesHolder.item
                                      && devicesHolder.item.model.pairingShown
        anchors.fill: parent
        visible: shown
        z: 10
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.3)
            MouseArea { anchors.fill: parent }
        }
        Loader {
            active: pairingOverlay.shown
            // The sheet takes the keys (Escape closes it) while it is up.
            focus: pairingOverlay.shown
            onLoaded: forceActiveFocus()
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            sourceComponent: Rectangle {
                width: 420
                height: pairingSheet.implicitHeight
                radius: 12
                color: view.environment.windowBackground
                PairingSheet {
                    id: pairingSheet
                    objectName: "pairingSheet"
                    environment: view.environment
                    app: view.app
                    onDone: devicesHolder.item.model.pairingShown = false
                }
            }
        }
    }
    Component {
        id: receivingPage
        ReceivingSettingsSection {
            environment: view.environment
            preferences: view.receiving
            tint: view.tint
        }
    }
}

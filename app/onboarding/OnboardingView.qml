import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The first-run walk-through: the step dots, the page of the current step and the Back and
// Continue buttons. The arrow keys page (through the key monitor), Return continues, Ctrl+[
// goes back. The last step is the device guide.
DesignControl {
    id: view

    // The walk-through (OnboardingModel), the application model and its receiving preferences.
    property QtObject onboarding
    property QtObject appModel
    property QtObject receiving
    property bool offersBrowserLink: !!(onboarding && onboarding.offersBrowserLink)
    signal browserLink(string kind)
    onBrowserLink: kind => {
        if (onboarding && onboarding.offersBrowserLink)
            onboarding.openBrowserLink(kind)
    }

    readonly property int step: onboarding ? onboarding.step : -1
    readonly property Item page: pageHolder.children.length > 0 ? pageHolder.children[0] : null

    function advance() {
        if (onboarding)
            onboarding.advance()
    }
    function goBack() {
        if (onboarding)
            onboarding.goBack()
    }

    implicitWidth: 620
    implicitHeight: 520
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Welcome to Tidewick")

    Keys.onReturnPressed: view.advance()
    Keys.onEnterPressed: view.advance()

    Shortcut {
        sequence: "Ctrl+["
        enabled: view.onboarding !== null && view.onboarding.hasBack
        onActivated: view.goBack()
    }

    QuillionOnboardingKeyMonitor {
        objectName: "onboardingKeys"
        page: view.onboarding ? view.onboarding.keyPage : 0
        pageCount: view.onboarding ? view.onboarding.keyPageCount : 1
        isEnabled: view.step >= 0
        escapeDismisses: false
        Accessible.ignored: true
        onPerform: action => {
            if (action === "back")
                view.goBack()
            else if (action === "next")
                view.advance()
        }
    }

    Flickable {
        id: scroller
        objectName: "onboardingScroller"
        width: parent.width
        height: parent.height - buttonRow.height - 24
        contentWidth: width
        contentHeight: Math.max(height, stack.implicitHeight + 48)
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds
                                               : Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded
                                                             : ScrollBar.AlwaysOff
        }

        Column {
            id: stack
            objectName: "onboardingStack"
            width: Math.min(480, scroller.width - 64)
            x: (scroller.width - width) / 2
            // One frame for every step: the dots at its top and the page under them, the
            // buttons below the frame, so that nothing moves from step to step (a page taller
            // than the window scrolls).
            y: 24
            spacing: 24
            visible: view.step >= 0

            // One dot per step; the current one wide, the ones done and current in brand colour.
            Row {
                id: stepDots
                objectName: "stepDots"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: view.onboarding ? view.onboarding.dotsLabel : ""
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        objectName: "stepDot" + index
                        height: 6
                        width: index === view.step ? 20 : 6
                        radius: 3
                        color: index <= view.step ? DiruzizPalette.brandDeep
                                                  : Qt.rgba(view.env.text.r, view.env.text.g,
                                                            view.env.text.b, 0.15)
                        Accessible.ignored: true
                        Behavior on width {
                            enabled: !view.reduceMotion
                            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }

            Item {
                id: pageHolder
                objectName: "pageHolder"
                readonly property real frameHeight: scroller.height - 48 - stepDots.height
                                                    - stack.spacing
                width: stack.width
                height: Math.max(frameHeight, children.length > 0 ? children[0].implicitHeight : 0)
            }
        }
    }

    // The buttons under the pages, always in view: a page taller than the window scrolls
    // above them.
    Row {
        id: buttonRow
        objectName: "buttonRow"
        x: stack.x
        y: view.height - 24 - height
        width: stack.width
        spacing: 8
        visible: stack.visible
        QuillionButton {
            id: backButton
            objectName: "backButton"
            visible: view.onboarding !== null && view.onboarding.hasBack
            kind: "quiet"
            text: qsTr("Back")
            environment: view.env
            onClicked: view.goBack()
        }
        Item {
            width: stack.width - continueButton.width
                   - (backButton.visible ? backButton.width + 16 : 8)
            height: 1
        }
        QuillionButton {
            id: continueButton
            objectName: "continueButton"
            kind: "prominent"
            text: view.onboarding ? view.onboarding.continueTitle : ""
            environment: view.env
            onClicked: view.advance()
        }
    }

    // The pages; one is made for each step, the new one sliding in (fading only with reduce
    // motion).
    Component {
        id: namePage
        NameStep {}
    }
    Component {
        id: folderPage
        FolderStep {}
    }
    Component {
        id: permissionsPage
        PermissionsStep {}
    }
    Component {
        id: devicesPage
        DeviceGuide {
            objectName: "onboardingGuide"
            showsRadar: true
            offersBrowserLink: view.offersBrowserLink
            appModel: view.appModel
            environment: view.env
            onBrowserLink: kind => view.browserLink(kind)
        }
    }

    function showStep() {
        for (let i = pageHolder.children.length - 1; i >= 0; --i) {
            const old = pageHolder.children[i]
            old.parent = null
            old.destroy()
        }
        const made = [namePage, folderPage, permissionsPage, devicesPage][step]
        if (!made)
            return
        // Keys reach the frame (Return, the arrows) until a page's control takes the focus.
        view.forceActiveFocus()
        const page = made.createObject(pageHolder, { "width": pageHolder.width })
        page.width = Qt.binding(() => pageHolder.width)
        page.objectName = page.objectName || "onboardingPage"
        // From the side of the direction of travel; in place with reduce motion.
        page.x = onboarding ? onboarding.insertionOffset(reduceMotion) : 0
        page.opacity = 0
        arrival.target = page
        arrival.restart()
    }

    ParallelAnimation {
        id: arrival
        property Item target
        NumberAnimation {
            target: arrival.target
            property: "x"
            to: 0
            duration: view.reduceMotion ? 0 : 420
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: arrival.target
            property: "opacity"
            to: 1
            duration: view.reduceMotion ? 150 : 420
            easing.type: view.reduceMotion ? Easing.InOutQuad : Easing.OutCubic
        }
    }

    onStepChanged: showStep()
    Component.onCompleted: showStep()

    // The pages, private to the walk-through.

    // Naming this computer; every edit is saved as the device name once cleaned.
    component NameStep: Column {
        id: nameStep
        objectName: "nameStep"
        spacing: 20

        OnboardingHeading {
            width: parent.width
            environment: view.env
            symbol: "laptopcomputer"
            title: qsTr("Name This Computer")
            caption: qsTr("Nearby phones and computers see this name instead of your computer's.")
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            TextField {
                id: nameField
                objectName: "nameField"
                width: 240
                placeholderText: qsTr("Name")
                horizontalAlignment: TextInput.AlignHCenter
                // The title3 size at regular weight.
                readonly property font styleFont: QuillionFonts.font("title3", false, 1)
                font.family: styleFont.family
                font.pixelSize: styleFont.pixelSize
                font.weight: Font.Normal
                Accessible.name: qsTr("Name")
                onTextChanged: if (view.appModel) view.appModel.alias = text
                Keys.onReturnPressed: event => { view.advance(); event.accepted = true }
                Keys.onEnterPressed: event => { view.advance(); event.accepted = true }
            }
            AbstractButton {
                id: dice
                objectName: "diceButton"
                anchors.verticalCenter: nameField.verticalCenter
                width: 30
                height: 30
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Random Name")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Random Name")
                onClicked: nameField.text = view.onboarding.randomName()
                Keys.onSpacePressed: clicked()
                Accessible.onPressAction: clicked()
                contentItem: QuillionSymbol {
                    name: "dice"
                    size: 14
                    color: view.env.textSecondary
                }
                background: Rectangle {
                    radius: 6
                    color: dice.hovered ? Qt.rgba(view.env.text.r, view.env.text.g, view.env.text.b, 0.08)
                                        : "transparent"
                    FocusRing {
                        target: dice
                        environment: view.env
                        radius: 9
                    }
                }
            }
        }
        Component.onCompleted: {
            nameField.text = view.appModel ? view.appModel.alias : ""
            nameField.forceActiveFocus()
        }
    }

    // Where received files go, and a way to choose another folder.
    component FolderStep: Column {
        id: folderStep
        objectName: "folderStep"
        spacing: 20
        property var card: OnboardingSteps.folderCard(view.receiving)
        Connections {
            target: view.receiving
            function onChanged() { folderStep.card = OnboardingSteps.folderCard(view.receiving) }
        }

        OnboardingHeading {
            width: parent.width
            environment: view.env
            symbol: "folder"
            title: qsTr("Where Should Received Files Go?")
            caption: qsTr("Tidewick asks before saving anything from a new device.")
        }
        Rectangle {
            objectName: "folderCard"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 360
            height: cardRow.implicitHeight + 24
            radius: 14
            color: view.env.surface
            border.width: 1
            border.color: view.env.separator

            Row {
                id: cardRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                Accessible.role: Accessible.Grouping
                Accessible.name: folderStep.card.accessible
                QuillionSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    name: "folder"
                    size: 28
                    color: DiruzizPalette.brandDeep
                    Accessible.ignored: true
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: cardRow.width - 42 - 10 - chooseButton.width
                    spacing: 2
                    QuillionText {
                        objectName: "folderName"
                        width: parent.width
                        textStyle: "headline"
                        elide: Text.ElideMiddle
                        color: view.env.text
                        text: folderStep.card.name
                    }
                    QuillionText {
                        objectName: "folderParent"
                        width: parent.width
                        textStyle: "subheadline"
                        elide: Text.ElideMiddle
                        color: view.env.textSecondary
                        text: folderStep.card.parent
                    }
                    HoverHandler { id: folderHover }
                    ToolTip.visible: folderHover.hovered
                    ToolTip.text: folderStep.card.tooltip
                }
                QuillionButton {
                    id: chooseButton
                    objectName: "chooseButton"
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "quiet"
                    text: qsTr("Choose\u2026")
                    environment: view.env
                    onClicked: OnboardingSteps.chooseFolder(view.receiving)
                }
            }
        }
    }

    // What Tidewick does on this desktop (nothing to grant). The tray is named only where the
    // desktop hosts one.
    component PermissionsStep: Column {
        objectName: "permissionsStep"
        spacing: 20

        OnboardingHeading {
            width: parent.width
            environment: view.env
            symbol: "antenna.radiowaves.left.and.right"
            title: qsTr("Local Network and Notifications")
            caption: qsTr("There is nothing to allow on this desktop. Tidewick never uses the internet to send.")
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 360
            spacing: 14
            PermissionRow {
                symbol: "network"
                title: qsTr("Local Network")
                caption: qsTr("Finds your devices on this network and sends straight to them.")
            }
            PermissionRow {
                symbol: "bell.badge"
                title: qsTr("Notifications")
                caption: qsTr("Your desktop shows a request to accept files while Tidewick is in the background.")
            }
            // Where Tidewick goes when its window closes: the tray where one shows it, else
            // the background (with how to bring the window back).
            PermissionRow {
                objectName: view.onboarding && view.onboarding.trayHosted ? "trayRow" : "backgroundRow"
                symbol: "menubar.rectangle"
                title: view.onboarding && view.onboarding.trayHosted ? qsTr("Tray") : qsTr("In the Background")
                caption: view.onboarding ? view.onboarding.closedWindowCaption : ""
            }
        }
    }

    component PermissionRow: Row {
        id: row
        property string symbol
        property string title
        property string caption
        width: 360
        spacing: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: title + ". " + caption
        Item {
            width: 28
            height: 22
            Accessible.ignored: true
            QuillionSymbol {
                anchors.centerIn: parent
                name: row.symbol
                size: 17
                color: DiruzizPalette.brandDeep
            }
        }
        Column {
            width: row.width - 40
            spacing: 2
            QuillionText {
                width: parent.width
                textStyle: "headline"
                color: view.env.text
                text: row.title
                Accessible.ignored: true
            }
            QuillionText {
                width: parent.width
                textStyle: "callout"
                wrapMode: Text.Wrap
                color: view.env.textSecondary
                text: row.caption
                Accessible.ignored: true
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The frame of a paged onboarding: the page area, where one page at a time slides in, a
// hairline, and a footer with the page dots, Back, and Continue (the finish button on the last
// page). The page index belongs to the caller: the frame shows `page` (brought into range) and
// asks for another with `pageEdited`. `content(page)` gives the Component of a page. The arrows
// and Escape work through hidden key buttons; Return belongs to the footer's primary button.
DesignControl {
    id: shell

    property int page: 0
    property int pageCount: 1
    property string finishTitle
    property bool continueIsPrimary: true
    // Without a dismiss handler Escape finishes.
    property bool hasDismiss: false
    property var content
    property QuillionOnboardingTheme theme: QuillionOnboardingTheme {}
    // The direction of the last change the frame made: "forward" or "backward".
    property string direction: "forward"

    signal finish()
    signal dismiss()
    signal pageEdited(int page)

    readonly property int count: Math.max(1, pageCount)
    readonly property int shownPage: QuillionOnboardingShellRules.shownPage(page, count)
    readonly property bool isFirst: shownPage === 0
    readonly property bool isLast: shownPage === count - 1
    readonly property var look: theme.look(env)
    readonly property Item currentPage: pageArea.current

    function perform(action) {
        const outcome = QuillionOnboardingShellRules.perform(shownPage, count, action, hasDismiss)
        if (outcome.call === "finish") {
            finish()
        } else if (outcome.call === "dismiss") {
            dismiss()
        } else if (outcome.target >= 0) {
            direction = outcome.direction
            pageEdited(outcome.target)
        }
    }
    function keyAction(key) {
        return QuillionOnboardingShellRules.keyAction(shownPage, count, key)
    }

    implicitWidth: 640
    implicitHeight: 480
    Accessible.role: Accessible.Pane

    Rectangle {
        objectName: "shellBackground"
        anchors.fill: parent
        color: shell.look.background
    }

    // The hidden key buttons: inert where their key means nothing, never focused, unseen.
    Item {
        objectName: "keyButtons"
        width: 0
        height: 0
        opacity: 0
        enabled: shell.visible
        Accessible.ignored: true
        Repeater {
            model: [{ "key": "leftArrow", "sequence": "Left" },
                    { "key": "rightArrow", "sequence": "Right" },
                    { "key": "escape", "sequence": "Esc" }]
            Item {
                id: keyButton
                required property var modelData
                readonly property string action: shell.keyAction(modelData.key)
                objectName: modelData.key + "Button"
                enabled: action !== "none"
                Accessible.ignored: true
                Shortcut {
                    sequence: keyButton.modelData.sequence
                    enabled: keyButton.enabled && shell.visible
                    onActivated: shell.perform(keyButton.action)
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: pageArea
            objectName: "pageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            property Item current
            readonly property rect inner: Qt.rect(40, 28, width - 80, height - 28)

            function show() {
                const made = shell.content ? shell.content(shell.shownPage) : null
                const leaving = current
                if (leaving) {
                    leaving.objectName = "leavingPage"
                    departure.stop()
                    departure.target = leaving
                    departure.start()
                }
                current = null
                if (!made)
                    return
                const page = made.createObject(pageArea, {
                    "x": inner.x + QuillionOnboardingShellRules.insertionOffset(shell.direction,
                                                                                 shell.reduceMotion),
                    "y": inner.y, "width": inner.width, "height": inner.height, "opacity": 0 })
                page.width = Qt.binding(() => pageArea.inner.width)
                page.height = Qt.binding(() => pageArea.inner.height)
                current = page
                arrival.stop()
                arrival.target = page
                arrival.start()
            }

            readonly property var curve: QuillionOnboardingShellRules.pageCurve(shell.reduceMotion)
            ParallelAnimation {
                id: arrival
                property Item target
                NumberAnimation {
                    target: arrival.target
                    property: "x"
                    to: pageArea.inner.x
                    duration: pageArea.curve.duration
                    easing.type: pageArea.curve.easingType
                    easing.overshoot: pageArea.curve.overshoot
                }
                NumberAnimation {
                    target: arrival.target
                    property: "opacity"
                    to: 1
                    duration: pageArea.curve.duration
                    easing.type: Easing.InOutQuad
                }
            }
            // A leaving page fades out where it stands, then goes.
            SequentialAnimation {
                id: departure
                property Item target
                NumberAnimation {
                    target: departure.target
                    property: "opacity"
                    to: 0
                    duration: pageArea.curve.duration
                    easing.type: Easing.InOutQuad
                }
                ScriptAction {
                    script: if (departure.target) departure.target.destroy()
                }
            }
        }

        OnboardingSeparator {
            Layout.fillWidth: true
            theme: shell.theme
            environment: shell.environment
        }

        RowLayout {
            objectName: "shellFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 10

            Row {
                objectName: "pageDots"
                spacing: 7
                Accessible.role: Accessible.StaticText
                Accessible.name: QuillionOnboardingShellRules.pageLabel(shell.shownPage, shell.count)
                Repeater {
                    model: shell.count
                    Rectangle {
                        required property int index
                        objectName: "pageDot" + index
                        width: 7
                        height: 7
                        radius: 3.5
                        color: index === shell.shownPage ? shell.look.currentDot : shell.look.otherDot
                        Accessible.ignored: true
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                height: 1
            }
            OnboardingStyledButton {
                objectName: "shellBack"
                visible: !shell.isFirst
                text: qsTr("Back")
                theme: shell.theme
                environment: shell.environment
                onClicked: shell.perform("back")
            }
            OnboardingStyledButton {
                id: primaryButton
                objectName: shell.isLast ? "shellFinish" : "shellContinue"
                text: shell.isLast ? shell.finishTitle : qsTr("Continue")
                primary: shell.isLast || shell.continueIsPrimary
                answersReturn: true
                theme: shell.theme
                environment: shell.environment
                onClicked: shell.isLast ? shell.finish() : shell.perform("next")
            }
        }
    }

    // Return (and Enter) belong to the footer's primary button.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: shell.visible
        onActivated: primaryButton.clicked()
    }

    property bool ready: false
    onShownPageChanged: if (ready) pageArea.show()
    onContentChanged: if (ready) pageArea.show()
    Component.onCompleted: {
        ready = true
        pageArea.show()
    }
}

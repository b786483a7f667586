import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tidewick.Design
import Tidewick.App

// The ready-made three-page onboarding: a welcome page (icon or illustration, name, tagline,
// highlights), the permissions with their live states and an action for each missing one, and
// a finish page, in the onboarding frame. `finish` is emitted when the user finishes or
// dismisses it. 640 by 480.
DesignControl {
    id: view

    property QuillionOnboardingModel model
    property QuillionOnboardingContent content
    property QuillionOnboardingTheme theme: QuillionOnboardingTheme {}
    // The finish page's symbol and texts.
    property string finishSymbol: "checkmark.seal.fill"
    property string finishTitle: qsTr("You're All Set")
    property string finishMessage: qsTr("You can change these choices at any time in the settings.")
    signal finish()

    readonly property size preferredSize: Qt.size(640, 480)
    readonly property int pendingActions: model ? model.pendingActions : 0
    readonly property string appName: content ? content.appName : ""
    readonly property var look: theme.look(env)

    implicitWidth: preferredSize.width
    implicitHeight: preferredSize.height
    width: preferredSize.width
    height: preferredSize.height
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Welcome to %1").arg(appName)

    QuillionOnboardingShell {
        id: shell
        objectName: "onboardingShell"
        anchors.fill: parent
        environment: view.environment
        theme: view.theme
        page: view.model ? view.model.page : 0
        pageCount: 3
        finishTitle: qsTr("Start Using %1").arg(view.appName)
        continueIsPrimary: QuillionOnboardingShellRules.continueIsPrimary(
                               view.model !== null && view.model.page === 1, view.pendingActions)
        hasDismiss: false
        content: page => page === 0 ? welcomePage : page === 1 ? permissionsPage : finishPage
        onFinish: view.finish()
        onPageEdited: page => { if (view.model) view.model.page = page }
    }

    Component {
        id: welcomePage
        ColumnLayout {
            objectName: "welcomePage"
            spacing: 14
            Loader {
                objectName: "welcomePicture"
                Layout.alignment: Qt.AlignHCenter
                sourceComponent: view.content && view.content.illustration
                                 ? view.content.illustration : appIcon
                Accessible.ignored: true
            }
            QuillionText {
                objectName: "welcomeTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 26
                font.weight: Font.DemiBold
                color: view.env.text
                text: qsTr("Welcome to %1").arg(view.appName)
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                objectName: "welcomeTagline"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: view.look.secondaryText
                text: view.content ? view.content.tagline : ""
            }
            ColumnLayout {
                objectName: "highlights"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 440
                Layout.preferredWidth: 440
                Layout.topMargin: 10
                spacing: 12
                Repeater {
                    model: view.content ? view.content.highlights : []
                    RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.text
                        OnboardingIcon {
                            Layout.alignment: view.theme.iconTile !== undefined
                                              ? Qt.AlignVCenter : Qt.AlignTop
                            systemImage: modelData.systemImage
                            fontSize: QuillionFonts.font("title3").pixelSize
                            size: 28
                            theme: view.theme
                            environment: view.environment
                        }
                        QuillionText {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: view.env.text
                            text: modelData.text
                            Accessible.ignored: true
                        }
                    }
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
    Component {
        id: appIcon
        Image {
            width: 96
            height: 96
            sourceSize: Qt.size(192, 192)
            source: "qrc:/qt/qml/Tidewick/App/tidewick.svg"
            smooth: true
            mipmap: true
            Accessible.ignored: true
        }
    }

    Component {
        id: permissionsPage
        ColumnLayout {
            objectName: "permissionsPage"
            spacing: 14
            QuillionText {
                Layout.fillWidth: true
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: view.env.text
                text: qsTr("Permissions")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: view.look.secondaryText
                text: view.content ? view.content.permissionsIntro : ""
            }
            Rectangle {
                objectName: "permissionCard"
                Layout.fillWidth: true
                Layout.preferredHeight: rows.implicitHeight
                radius: view.theme.cardRadius
                color: view.look.cardFill
                border.color: view.look.cardBorder
                border.width: view.theme.hairline
                Column {
                    id: rows
                    width: parent.width
                    Repeater {
                        model: view.model ? view.model.permissions : []
                        Column {
                            required property var modelData
                            required property int index
                            width: rows.width
                            OnboardingSeparator {
                                width: parent.width
                                visible: index > 0
                                theme: view.theme
                                environment: view.environment
                            }
                            PermissionRow {
                                width: parent.width
                                permission: modelData
                            }
                        }
                    }
                }
            }
            RowLayout {
                objectName: "tipRow"
                visible: view.content !== null && view.content.tip !== undefined
                Layout.fillWidth: true
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: visible ? view.content.tip : ""
                QuillionSymbol {
                    Layout.alignment: Qt.AlignTop
                    name: "lightbulb"
                    size: 12
                    color: view.theme.tipIcon
                    Accessible.ignored: true
                }
                QuillionText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: view.look.secondaryText
                    text: parent.visible ? view.content.tip : ""
                    Accessible.ignored: true
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    // One permission: icon, name and detail, its state, and its action while it is missing.
    component PermissionRow: Item {
        id: row
        property var permission
        readonly property var stateLook: ({
            "granted": { "text": qsTr("Granted"), "symbol": "checkmark.circle.fill",
                         "color": view.theme.success },
            "notYet": { "text": qsTr("Not yet"), "symbol": "circle.dashed",
                        "color": view.theme.warning },
            "askedOnFirstUse": { "text": qsTr("Asked on first use"), "symbol": "clock",
                                 "color": view.look.secondaryText }
        })[permission.state]
        objectName: "permission-" + permission.id
        implicitHeight: line.implicitHeight + 24

        RowLayout {
            id: line
            x: 14
            y: 12
            width: row.width - 28
            spacing: 12
            RowLayout {
                objectName: "permissionDescription"
                Layout.fillWidth: true
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: row.permission.title + ". " + row.permission.detail + ". "
                                 + row.stateLook.text
                OnboardingIcon {
                    systemImage: row.permission.systemImage
                    fontSize: QuillionFonts.font("title2").pixelSize
                    size: 32
                    theme: view.theme
                    environment: view.environment
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    QuillionText {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: view.env.text
                        text: row.permission.title
                        Accessible.ignored: true
                    }
                    QuillionText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: view.look.secondaryText
                        text: row.permission.detail
                        Accessible.ignored: true
                    }
                }
                Item {
                    Layout.minimumWidth: 8
                    height: 1
                }
                Row {
                    objectName: "permissionState"
                    spacing: 4
                    Accessible.ignored: true
                    QuillionSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.stateLook.symbol
                        size: 12
                        color: row.stateLook.color
                    }
                    QuillionText {
                        anchors.verticalCenter: parent.verticalCenter
                        font.pixelSize: 12
                        color: row.stateLook.color
                        text: row.stateLook.text
                    }
                }
            }
            OnboardingStyledButton {
                objectName: "permissionAction"
                visible: row.permission.offersAction === true
                text: row.permission.actionTitle !== undefined ? row.permission.actionTitle : ""
                primary: true
                theme: view.theme
                environment: view.environment
                ToolTip.visible: visible && hovering.hovered
                ToolTip.text: qsTr("%1 for %2").arg(text).arg(row.permission.title)
                HoverHandler { id: hovering }
                onClicked: if (view.model) view.model.performAction(row.permission.id)
            }
        }
    }

    Component {
        id: finishPage
        ColumnLayout {
            objectName: "finishPage"
            spacing: 14
            Item {
                Layout.fillHeight: true
            }
            QuillionSymbol {
                Layout.alignment: Qt.AlignHCenter
                name: view.finishSymbol
                size: 54
                color: view.look.icon
                Accessible.ignored: true
            }
            QuillionText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 26
                font.weight: Font.DemiBold
                color: view.env.text
                text: view.finishTitle
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            QuillionText {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 440
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: view.look.secondaryText
                text: view.finishMessage
            }
            Loader {
                objectName: "finalAccessory"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                active: view.content !== null && view.content.finalPageAccessory !== null
                visible: active
                sourceComponent: active ? view.content.finalPageAccessory : null
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}

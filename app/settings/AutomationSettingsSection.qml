import QtQuick
import Tidewick.Design
import Tidewick.App

// The Automation page: the command-line tool's link (installed path and "Uninstall", or
// "Install…"), an example command, and the scripted actions scripts reach on the session bus.
// The installer re-reads the links each time the page is shown.
Column {
    id: page

    property QuillionEnvironment environment
    property var installer
    property color tint: environment ? SettingsStyle.tint(environment.themeID, environment.dark)
                                       : SettingsStyle.brandRed
    readonly property string installedPath: installer ? installer.displayPath : ""

    padding: 20
    spacing: 8
    Component.onCompleted: if (installer) installer.refresh()
    onVisibleChanged: if (visible && installer) installer.refresh()

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Command-line tool"
            divider: false
            Row {
                spacing: 8
                QuillionText {
                    id: pathText
                    objectName: "installedPath"
                    visible: page.installedPath !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 250)
                    text: page.installedPath
                    textFormat: Text.PlainText
                    textStyle: "mono"
                    color: page.environment.textSecondary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Accessible.name: page.installedPath
                    HoverHandler { id: pathHover }
                    PlainToolTip {
                        objectName: "installedPathTip"
                        visible: pathHover.hovered
                        text: page.installedPath
                    }
                }
                SoftCapsuleButton {
                    objectName: page.installedPath !== "" ? "uninstallButton" : "installButton"
                    anchors.verticalCenter: parent.verticalCenter
                    environment: page.environment
                    prominence: "secondary"
                    size: "small"
                    text: page.installedPath !== "" ? "Uninstall" : "Install\u2026"
                    // After the press has its answer: the installer waits in its alerts, and a
                    // screen reader's press would hang until they are answered.
                    onClicked: Qt.callLater(page.installedPath !== "" ? page.installer.uninstall
                                                                      : page.installer.install)
                }
            }
        }
        TextEdit {
            objectName: "exampleCommand"
            x: 12
            width: parent.width - 24
            bottomPadding: 10
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnPress: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            text: "tidewick send --to \"Pixel 9\" report.pdf"
            font: QuillionFonts.font("monoSmall")
            color: page.environment.textSecondary
            selectionColor: page.tint
            Accessible.name: "Example command"
            Accessible.description: text
        }
    }

    Item { width: 1; height: 8 }

    SettingsGroup {
        width: page.width - 2 * page.padding
        environment: page.environment
        SettingsRow {
            environment: page.environment
            label: "Session bus"
            divider: false
            QuillionText {
                objectName: "busName"
                text: "app.tidewick.Tidewick"
                textFormat: Text.PlainText
                textStyle: "mono"
                color: page.environment.textSecondary
                Accessible.name: "Session bus name app.tidewick.Tidewick"
            }
        }
    }
    SettingsCaption {
        width: page.width - 2 * page.padding
        leftPadding: 12
        environment: page.environment
        // Where a script finds the actions on this desktop: the bus, the object and the methods.
        text: "Scripts call SendFiles and SendText of app.tidewick.Tidewick.Automation at /app/tidewick/Tidewick on the session bus. To see them: gdbus introspect --session --dest app.tidewick.Tidewick --object-path /app/tidewick/Tidewick"
    }
}

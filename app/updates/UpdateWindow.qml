import QtQuick
import QtQuick.Controls
import Tidewick.Design
import Tidewick.App

// The updater's own window: checking, up to date, an update to install, the download, the
// hand-over to the software installer, or what went wrong. Return takes the main button,
// Escape and closing the window dismiss it.
Window {
    id: window

    property var driver

    title: "Software Update"
    width: 440
    height: Math.max(150, stack.implicitHeight + 40)
    minimumWidth: 440
    maximumWidth: 440
    color: themed.environment.windowBackground
    onClosing: if (driver) driver.dismiss()

    BrandThemed {
        id: themed
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: window.close()
        Keys.onReturnPressed: mainButton.clicked()

        Row {
            x: 20
            y: 20
            spacing: 16
            Image {
                width: 56
                height: 56
                sourceSize: Qt.size(112, 112)
                source: "qrc:/qt/qml/Tidewick/App/tidewick.svg"
                Accessible.ignored: true
            }
            Column {
                id: stack
                width: window.width - 40 - 56 - 16
                spacing: 8
                QuillionText {
                    objectName: "updateTitle"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textStyle: "headline"
                    color: themed.environment.text
                    text: window.driver ? window.driver.title : ""
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                QuillionText {
                    objectName: "updateMessage"
                    visible: text !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    color: themed.environment.textSecondary
                    text: window.driver ? window.driver.message : ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ProgressBar {
                    visible: window.driver ? window.driver.busy : false
                    width: parent.width
                    indeterminate: true
                    Accessible.name: "Working"
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    QuillionButton {
                        objectName: "updateLater"
                        visible: window.driver ? window.driver.canInstall : false
                        environment: themed.environment
                        kind: "quiet"
                        text: "Later"
                        activeFocusOnTab: visible
                        onClicked: window.close()
                        Keys.onSpacePressed: clicked()
                    }
                    QuillionButton {
                        id: mainButton
                        objectName: "updateMainButton"
                        environment: themed.environment
                        visible: window.driver ? !window.driver.busy : true
                        text: window.driver && window.driver.canInstall ? "Install Update" : "OK"
                        activeFocusOnTab: true
                        onClicked: {
                            if (window.driver && window.driver.canInstall)
                                window.driver.install()
                            else
                                window.close()
                        }
                        Keys.onSpacePressed: clicked()
                    }
                }
            }
        }
    }
}

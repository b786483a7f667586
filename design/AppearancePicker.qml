import QtQuick
import Tidewick.Design

// The appearance mode as a segmented control: one segment per mode, the chosen one raised.
Rectangle {
    id: picker

    property QuillionEnvironment environment

    implicitHeight: 24
    radius: 6
    color: ZovuVivarStyle.fill("track", environment.dark, environment.highContrast)
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Appearance"

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: QuillionThemeStore.modes

            Rectangle {
                required property var modelData
                readonly property bool chosen: QuillionThemeStore.mode === modelData.id

                objectName: "mode-" + modelData.id
                width: (picker.width - 4) / QuillionThemeStore.modes.length
                height: parent.height
                radius: 5
                color: chosen ? picker.environment.surface : "transparent"
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.checked: chosen

                QuillionText {
                    anchors.centerIn: parent
                    text: modelData.title
                    textStyle: "callout"
                    color: picker.environment.text
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: picker.enabled
                    onClicked: QuillionThemeStore.mode = modelData.id
                }
            }
        }
    }
}

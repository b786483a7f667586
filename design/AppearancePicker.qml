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
            id: modes
            model: QuillionThemeStore.modes

            FocusControl {
                id: mode
                required property var modelData
                required property int index
                readonly property bool chosen: QuillionThemeStore.mode === modelData.id

                function step(by) {
                    const next = modes.itemAt(index + by)
                    if (!next)
                        return
                    next.forceActiveFocus(Qt.TabFocusReason)
                    next.triggered()
                }

                objectName: "mode-" + modelData.id
                width: (picker.width - 4) / QuillionThemeStore.modes.length
                height: parent.height
                radius: 5
                color: chosen ? picker.environment.surface : "transparent"
                environment: picker.environment
                enabled: picker.enabled
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.checked: chosen
                Accessible.selected: chosen
                onTriggered: QuillionThemeStore.mode = modelData.id
                Keys.onLeftPressed: step(-1)
                Keys.onRightPressed: step(1)

                QuillionText {
                    anchors.centerIn: parent
                    text: modelData.title
                    textStyle: "callout"
                    color: picker.environment.text
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: picker.enabled
                    onClicked: mode.triggered()
                }
            }
        }
    }
}

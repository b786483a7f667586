import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// A pop-up picker: a button showing the chosen option ({title, value}) that opens a menu of
// all options (a click, Space or Return; the menu opens on the chosen one). The arrow keys step
// to the option before or after without the menu. Choosing one emits `activated` with its value;
// the caller stores it.
FocusControl {
    id: popUp

    property var options: []
    property var current
    property string label
    property string tooltip
    readonly property string currentTitle: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === current)
                return options[i].title
        }
        return ""
    }
    readonly property alias menu: menu
    signal activated(var value)

    function openMenu() {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === current)
                menu.currentIndex = i
        }
        menu.popup(popUp, 0, popUp.height)
    }
    // The option `step` places before (-1) or after (+1) the chosen one, if there is one.
    function stepBy(step) {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].value === current) {
                const next = i + step
                if (next >= 0 && next < options.length)
                    popUp.activated(options[next].value)
                return
            }
        }
    }

    implicitWidth: Math.min(260, shown.implicitWidth + 36)
    implicitHeight: 22
    radius: 5
    color: environment.dark ? Qt.rgba(1, 1, 1, 0.1) : "white"
    border.width: 1
    border.color: environment.separator
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.description: currentTitle
    onTriggered: openMenu()
    Keys.onUpPressed: stepBy(-1)
    Keys.onDownPressed: stepBy(1)
    Keys.onLeftPressed: stepBy(-1)
    Keys.onRightPressed: stepBy(1)

    QuillionText {
        id: shown
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: popUp.width - 32
        text: popUp.currentTitle
        textStyle: "body"
        color: popUp.environment.text
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    QuillionSymbol {
        anchors.right: parent.right
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.down"
        size: 10
        color: popUp.environment.textSecondary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: popUp.triggered()
    }
    PlainToolTip {
        visible: area.containsMouse && text !== ""
        text: popUp.tooltip
    }

    SettingsMenu {
        id: menu
        environment: popUp.environment

        // By count, so that a new title does not rebuild the items of an open menu.
        Repeater {
            model: popUp.options.length

            SettingsMenuItem {
                required property int index
                readonly property var option: popUp.options[index]
                objectName: "option-" + option.value
                environment: popUp.environment
                text: option.title
                checked: popUp.current === option.value
                onTriggered: {
                    menu.close()
                    popUp.activated(option.value)
                }
            }
        }
    }
}

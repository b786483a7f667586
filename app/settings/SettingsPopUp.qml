import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// A pop-up picker: a button showing the chosen option ({title, value}) that opens a menu of
// all options. Choosing one emits `activated` with its value; the caller stores it.
Rectangle {
    id: popUp

    property QuillionEnvironment environment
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

    implicitWidth: Math.min(260, shown.implicitWidth + 36)
    implicitHeight: 22
    radius: 5
    color: environment.dark ? Qt.rgba(1, 1, 1, 0.1) : "white"
    border.width: 1
    border.color: environment.separator
    Accessible.role: Accessible.ComboBox
    Accessible.name: label
    Accessible.description: currentTitle
    Accessible.onPressAction: menu.popup(popUp, 0, popUp.height)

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
        onClicked: menu.popup(popUp, 0, popUp.height)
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

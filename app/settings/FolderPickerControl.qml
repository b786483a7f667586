import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design
import Tidewick.App

// The save-folder row's control: the folder's icon and name, and the "Choose…" menu. The
// caller acts on the menu's signals; `isDefault` hides the reset item.
Row {
    id: control

    property QuillionEnvironment environment
    property color tint
    property string name
    property string tooltip
    property bool isDefault: true
    readonly property alias menu: menu
    signal choose()
    signal show()
    signal reset()

    spacing: 8
    // The row names the folder; its "Choose…" button takes the keyboard and opens the menu.
    Accessible.role: Accessible.Grouping
    Accessible.name: "Save to " + name

    // A folder drawn in the secondary colour; a folder not made yet looks like its parent.
    Item {
        width: 16
        height: 16
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
        Rectangle {
            x: 1; y: 2; width: 7; height: 4; radius: 1.5
            color: control.tint
        }
        Rectangle {
            x: 1; y: 4; width: 14; height: 10; radius: 2
            color: control.tint
        }
    }
    QuillionText {
        id: label
        objectName: "folderName"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, 190)
        text: control.name
        textStyle: "body"
        color: control.environment.text
        elide: Text.ElideMiddle
        maximumLineCount: 1
        Accessible.ignored: true
        MouseArea {
            id: nameArea
            anchors.fill: parent
            hoverEnabled: true
        }
        // The folder's path is the user's text: never read as markup.
        PlainToolTip {
            visible: nameArea.containsMouse && text !== ""
            text: control.tooltip
        }
    }
    FocusControl {
        id: chooser
        objectName: "chooseButton"
        width: chooseText.implicitWidth + 4
        height: 22
        radius: 4
        anchors.verticalCenter: parent.verticalCenter
        environment: control.environment
        Accessible.role: Accessible.Button
        Accessible.name: chooseText.text
        Accessible.description: control.Accessible.name
        onTriggered: menu.popup(chooser, 0, chooser.height)
        QuillionText {
            id: chooseText
            anchors.centerIn: parent
            text: "Choose\u2026"
            textStyle: "body"
            // The tint as text on the settings group's fill over the window.
            color: QuillionLooks.ink(control.tint, Qt.tint(control.environment.windowBackground,
                                                           control.environment.dark
                                                           ? Qt.rgba(1, 1, 1, 0.05)
                                                           : Qt.rgba(1, 1, 1, 0.75)))
        }
        MouseArea {
            anchors.fill: parent
            onClicked: chooser.triggered()
        }
    }

    SettingsMenu {
        id: menu
        environment: control.environment

        SettingsMenuItem {
            objectName: "chooseFolderItem"
            environment: control.environment
            text: "Choose Folder\u2026"
            onTriggered: { menu.close(); control.choose() }
        }
        SettingsMenuItem {
            objectName: "showItem"
            environment: control.environment
            text: "Show in Folder"
            onTriggered: { menu.close(); control.show() }
        }
        MenuSeparator {
            objectName: "resetDivider"
            visible: !control.isDefault
            height: visible ? implicitHeight : 0
            contentItem: Rectangle {
                implicitHeight: 1
                color: control.environment.separator
            }
        }
        SettingsMenuItem {
            objectName: "resetItem"
            visible: !control.isDefault
            environment: control.environment
            text: "Use Downloads/Tidewick"
            onTriggered: { menu.close(); control.reset() }
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic
import Tidewick.Design

// The menu of a pop-up picker or a menu button, drawn in the theme's colours.
Menu {
    id: menu

    property QuillionEnvironment environment

    padding: 4
    background: Rectangle {
        implicitWidth: 200
        radius: 7
        color: menu.environment.elevated
        border.width: 1
        border.color: menu.environment.separator
    }
}

import QtQuick
import QtQuick.Controls.Basic

// A tooltip over its parent while the pointer rests there; it takes no clicks.
MouseArea {
    property string text
    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.NoButton
    Accessible.ignored: true
    ToolTip.visible: containsMouse && text !== ""
    ToolTip.text: text
    ToolTip.delay: 600
}

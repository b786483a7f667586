import QtQuick
import Tidewick.Design
import Tidewick.App

// A borderless symbol button of the transfer cards (cancel, remove); Space or Return presses it
// when it has keyboard focus.
DesignControl {
    id: button

    property string symbol
    property real symbolSize: 15
    property color symbolColor: env.textSecondary
    property string tooltip
    signal clicked()

    implicitWidth: 18
    implicitHeight: 18
    width: implicitWidth
    height: implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()

    QuillionSymbol {
        anchors.centerIn: parent
        name: button.symbol
        size: button.symbolSize
        color: button.symbolColor
        opacity: area.pressed ? 0.6 : 1
        Accessible.ignored: true
    }
    FocusRing {
        radius: width / 2
    }
    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        onClicked: button.clicked()
    }
    HoverToolTip {
        shown: area.containsMouse && button.tooltip !== ""
        text: button.tooltip
    }
}

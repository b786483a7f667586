import QtQuick
import Tidewick.Design
import Tidewick.App

// A borderless button: a text in the accent colour or a symbol, a tooltip, and the keyboard
// (Tab to reach it, Space or Return to press it).
DesignControl {
    id: button

    property string text
    property string symbol
    property real symbolSize: 13
    property color symbolColour: env.textSecondary
    property string toolTip
    property string accessibleName: text
    signal clicked()

    implicitWidth: symbol !== "" ? symbolSize + 4 : label.implicitWidth
    implicitHeight: symbol !== "" ? symbolSize + 4 : label.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()

    QuillionText {
        id: label
        anchors.centerIn: parent
        visible: button.symbol === ""
        text: button.text
        textFormat: Text.PlainText
        textStyle: "body"
        readonly property color ink: QuillionLooks.ink(button.env.tint,
                                                       LinkSheetRules.pageBackground(button.env.dark))
        color: button.enabled ? (area.pressed ? Qt.darker(ink, 1.2) : ink)
                              : button.env.textTertiary
        Accessible.ignored: true
    }
    QuillionSymbol {
        anchors.centerIn: parent
        visible: button.symbol !== ""
        name: button.symbol
        size: button.symbolSize
        color: area.pressed ? Qt.darker(button.symbolColour, 1.3) : button.symbolColour
    }
    FocusRing {
        target: button
        radius: 5
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        onClicked: button.clicked()
    }
    PlainToolTip {
        visible: button.toolTip !== "" && area.containsMouse
        text: button.toolTip
    }
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The small capsule of a history row: a status, or what became of the files. Emphasised badges
// are drawn in the brand colour.
DesignControl {
    id: badge

    property string text
    property bool emphasised: false
    property string help

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: badge.emphasised ? Qt.alpha(Brand.color, 0.12) : Qt.alpha(badge.env.text, 0.06)
    }
    QuillionText {
        id: label
        anchors.centerIn: parent
        textStyle: "caption"
        text: badge.text
        color: badge.emphasised ? Brand.color : badge.env.textSecondary
        maximumLineCount: 1
    }
    HoverHandler { id: hover }
    PlainToolTip {
        visible: hover.hovered && badge.help !== ""
        text: badge.help
    }
}

import QtQuick
import Tidewick.Design

// "Beta" in a thin capsule outline.
Item {
    id: badge

    property QuillionEnvironment environment

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 2
    Accessible.role: Accessible.StaticText
    Accessible.name: "Beta feature"

    QuillionText {
        id: label
        anchors.centerIn: parent
        text: qsTr("Beta")
        textStyle: "caption"
        font.weight: Font.DemiBold
        color: badge.environment.textSecondary
        Accessible.ignored: true
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: badge.environment.textTertiary
    }
}

import QtQuick
import QtQuick.Controls
import Tidewick.Design

// The checksums of every file matched on both devices. Never cut or wrapped.
DesignControl {
    id: badge

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Verified, checksums match")

    Row {
        id: content
        spacing: 3
        QuillionSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.seal.fill"
            size: 10
            color: badge.dark ? "#30d158" : "#248a3d"
        }
        QuillionText {
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "caption"
            text: qsTr("Verified")
            color: badge.env.textSecondary
            Accessible.ignored: true
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 800
    ToolTip.text: qsTr("Checksums match on both devices")
}

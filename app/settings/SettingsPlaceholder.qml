import QtQuick
import Tidewick.Design

// The place of a settings page that this build does not have yet.
Item {
    id: placeholder

    property QuillionEnvironment environment
    property string title

    implicitHeight: 120

    QuillionText {
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: placeholder.title + " settings are not available in this version."
        textStyle: "subheadline"
        color: placeholder.environment.textSecondary
    }
}

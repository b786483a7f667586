import QtQuick
import Tidewick.Design
import Tidewick.App

// A caption under a settings section: the secondary colour, or the brand colour as a warning.
QuillionText {
    property QuillionEnvironment environment
    property bool warning: false

    width: parent ? parent.width : implicitWidth
    textStyle: "subheadline"
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignLeft
    color: warning ? SettingsStyle.brandRed : environment.textSecondary
}

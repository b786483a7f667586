import QtQuick
import Tidewick.Design

// A heading above a list of the tray popover.
QuillionText {
    property QuillionEnvironment environment
    textStyle: "sectionLabel"
    color: environment ? environment.textSecondary : "gray"
    Accessible.role: Accessible.Heading
    Accessible.name: text
}

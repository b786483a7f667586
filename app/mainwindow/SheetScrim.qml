import QtQuick
import Tidewick.Design

// What a sheet lays over the window behind it: dimmed, so the sheet stands out from it and a
// person sees it must be dealt with first.
Rectangle {
    property QuillionEnvironment environment
    color: Qt.rgba(0, 0, 0, environment && environment.dark ? 0.45 : 0.28)
}

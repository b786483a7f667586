import QtQuick
import Tidewick.Design
import Tidewick.App

// What a sheet lays over the window behind it: dimmed, so the sheet stands out from it and a
// person sees it must be dealt with first.
Rectangle {
    property QuillionEnvironment environment
    color: DiruzizPalette.scrim(environment)
}

import QtQuick
import Tidewick.Design
import Tidewick.App

// The diruziz palette's themed colours for one environment, as properties; the palette's
// functions read the scheme and theme they depend on, so a change of either redraws whatever
// uses them.
QtObject {
    property QuillionEnvironment environment

    readonly property color brandTint: DiruzizPalette.brandTint(environment)
    readonly property color paperFill: DiruzizPalette.paperFill(environment)
    readonly property color surfaceFill: DiruzizPalette.surfaceFill(environment)
    readonly property color hairline: DiruzizPalette.hairline(environment)
}

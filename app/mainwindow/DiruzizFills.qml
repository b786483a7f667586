import QtQuick
import Tidewick.Design
import Tidewick.App

// The diruziz palette's themed colours for one environment, as bindings: each reads the scheme
// and theme it depends on, so a change of either redraws whatever uses them.
QtObject {
    property QuillionEnvironment environment
    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property string appearance: env.themeID + (env.dark ? "/dark" : "/light")
                                         + (env.highContrast ? "/contrast" : "")

    readonly property color brandTint: appearance, DiruzizPalette.brandTint(environment)
    readonly property color paperFill: appearance, DiruzizPalette.paperFill(environment)
    readonly property color surfaceFill: appearance, DiruzizPalette.surfaceFill(environment)
    readonly property color hairline: appearance, DiruzizPalette.hairline(environment)
}

import QtQuick
import Tidewick.Design

// What every component reads of its view environment: the scheme, the accessibility wishes and
// the accent. Without an environment it sees a light scheme, no wishes and the default accent.
// `previewHover` and `previewPressed` hold a state still for the catalogue's state sheet.
Item {
    property QuillionEnvironment environment
    property bool previewHover: false
    property bool previewPressed: false

    readonly property QuillionEnvironment env: environment ? environment : QuillionLooks.defaultEnvironment
    readonly property bool dark: env.dark
    readonly property bool highContrast: env.highContrast
    readonly property bool reduceMotion: env.reduceMotion
    readonly property bool reduceTransparency: env.reduceTransparency
}

import QtQuick
import Tidewick.Design

// The root of a window's content. Its `environment` carries the chosen theme, the scheme the
// theme or the appearance mode forces (else the desktop's) and the accessibility wishes; the
// views inside bind to it. When the application does not adopt theming it follows the desktop
// with the Default theme.
Item {
    id: themed

    readonly property QuillionEnvironment environment: themedEnvironment
    readonly property bool adopted: QuillionThemeStore.adoptedByApp

    QuillionEnvironment {
        id: themedEnvironment
        themeID: themed.adopted ? QuillionThemeStore.resolvedThemeID : "system"
        dark: themed.adopted && QuillionThemeStore.forcedScheme !== ""
              ? QuillionThemeStore.forcedScheme === "dark" : QuillionSystemAppearance.dark
        highContrast: QuillionSystemAppearance.highContrast
        reduceMotion: QuillionSystemAppearance.reduceMotion
        reduceTransparency: QuillionSystemAppearance.reduceTransparency
    }
}

import QtQuick
import Tidewick.Design

// The root of a window's content. Its `environment` carries the chosen theme, the scheme the
// theme or the appearance mode forces (else the desktop's) and the accessibility wishes; the
// views inside bind to it. With `onlyIfAdopted` set it themes only when the application adopts
// theming, and otherwise follows the desktop with the Default theme. `accentLight` and
// `accentDark` install an accent pair on the subtree. A window's root sets `paintsWindow`, so
// that the toolkit's own controls in the window (menu bar, menus) take the themed colours too.
Item {
    id: themed

    property bool onlyIfAdopted: false
    property bool paintsWindow: false
    property alias accentLight: themedEnvironment.accentLight
    property alias accentDark: themedEnvironment.accentDark
    readonly property QuillionEnvironment environment: themedEnvironment
    readonly property bool adopted: !onlyIfAdopted || QuillionThemeStore.adoptedByApp

    QuillionEnvironment {
        id: themedEnvironment
        themeID: themed.adopted ? QuillionThemeStore.resolvedThemeID : "system"
        dark: themed.adopted && QuillionThemeStore.forcedScheme !== ""
              ? QuillionThemeStore.forcedScheme === "dark" : QuillionSystemAppearance.dark
        highContrast: QuillionSystemAppearance.highContrast
        reduceMotion: QuillionSystemAppearance.reduceMotion
        reduceTransparency: QuillionSystemAppearance.reduceTransparency
    }

    QuillionWindowPalette {
        window: themed.paintsWindow ? themed.Window.window : null
        environment: themedEnvironment
    }
}

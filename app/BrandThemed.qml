import QtQuick
import Tidewick.Design
import Tidewick.App

// The root of every application window's content: themed, with the brand's accent pair, and
// giving the window's own controls (menu bar, menus) the themed colours.
Themed {
    paintsWindow: true
    accentLight: Brand.accentLight
    accentDark: Brand.accentDark
}

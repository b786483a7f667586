pragma Singleton
import QtQuick
import Tidewick.App

// The named colours of the application's look for a view environment (null reads as the light
// appearance of the default theme). Each function reads the environment's theme, scheme and
// contrast here, so that a binding calling it is redone when any of them changes: a C++ call
// reading them would leave the binding on the colours of the appearance it first saw.
QtObject {
    readonly property color brandDeep: DiruzizColours.brandDeep

    function themeOf(environment) {
        return environment ? environment.themeID : "system"
    }
    function darkIn(environment) {
        return environment ? environment.dark : false
    }
    function brandTint(environment) {
        return DiruzizColours.brandTint(themeOf(environment), darkIn(environment))
    }
    function paperFill(environment) {
        return DiruzizColours.paperFill(themeOf(environment), darkIn(environment))
    }
    function surfaceFill(environment) {
        return DiruzizColours.surfaceFill(themeOf(environment), darkIn(environment))
    }
    function transferBarFill(environment) {
        return DiruzizColours.transferBarFill(themeOf(environment), darkIn(environment))
    }
    function sheetEdge(environment) {
        return DiruzizColours.sheetEdge(darkIn(environment),
                                        environment ? environment.highContrast : false)
    }
    function scrim(environment) {
        return DiruzizColours.scrim(darkIn(environment))
    }
    function hairline(environment) {
        return DiruzizColours.hairline(darkIn(environment),
                                       environment ? environment.highContrast : false)
    }
}

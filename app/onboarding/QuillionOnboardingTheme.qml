import QtQuick

// The look of the ready-made onboarding: one value for the frame and its pages. A field left
// undefined takes its default from the view environment when resolved with `look(env)`.
// `styleButton(button, isPrimary)` may restyle a footer or row button and returns the item to
// show (the button itself by default).
QtObject {
    property var accent
    property var background
    property var icon
    property var iconTile
    property real iconTileRadius: 8
    property var secondaryText
    property var cardFill
    property var cardBorder
    property real cardRadius: 10
    property real hairline: 1
    property var separator
    property color tipIcon: "#f2c200"
    property color warning: "#f08a00"
    property color success: "#2fa84f"
    property var currentDot
    property var otherDot
    property var styleButton: function(button, isPrimary) { return button }

    // The colours in force for an environment.
    function look(env) {
        const shade = (c, alpha) => Qt.rgba(c.r, c.g, c.b, alpha)
        const accentColor = accent !== undefined ? accent : env.accent
        const secondary = secondaryText !== undefined ? secondaryText : env.textSecondary
        return {
            "accent": accentColor,
            "background": background !== undefined ? background : env.background,
            "icon": icon !== undefined ? icon : accentColor,
            "iconTile": iconTile,
            "secondaryText": secondary,
            "cardFill": cardFill !== undefined ? cardFill : shade(env.text, 0.04),
            "cardBorder": cardBorder !== undefined ? cardBorder : shade(env.text, 0.1),
            "separator": separator,
            "currentDot": currentDot !== undefined ? currentDot : accentColor,
            "otherDot": otherDot !== undefined ? otherDot : shade(env.textSecondary, 0.35)
        }
    }
}

#pragma once
// Colours named by their role, resolved against a theme. A role the theme leaves open falls
// back to the platform's colour for it; this desktop's toolkit palette does not follow the
// light or dark scheme, so those platform colours are one fixed light and dark table here.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "design/colour.h"
#include "design/themes.h"
#include "kit/common/raw_value.h"

namespace tidewick {

enum class PlatformColor {
    windowBackground,
    underPageBackground,
    controlBackground,
    textBackground,
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    controlAccent,
};
Color platformColor(PlatformColor which, bool dark);

struct QuillionThemeColor {
    enum class Token {
        background,
        sidebar,
        surface,
        elevated,
        text,
        textSecondary,
        textTertiary,
        separator,
        accent
    };

    Token token;

    // Where no view environment is at hand: "Quillion." and the token's raw value.
    static std::string colorName(Token token);
    // The platform colour that stands in for the role.
    static PlatformColor platformFallback(Token token);

    // Resolution in a view environment: the theme named by the environment's theme ID, in the
    // environment's scheme.
    static Color resolve(Token token, std::string_view themeID, bool dark);
    // The same with the caller's colour for themes that leave the role open.
    static Color resolve(Token token, std::string_view themeID, bool dark, const Color& fallback);
    // Resolution against the process-wide current theme, as drawn in a dark or light appearance
    // (high-contrast appearances count as their plain form).
    static Color current(Token token, bool dark);
    static Color current(Token token, bool dark, const Color& fallback);
};

std::string_view rawValue(QuillionThemeColor::Token token);
std::span<const QuillionThemeColor::Token> allThemeColorTokens();
template <>
std::optional<QuillionThemeColor::Token> fromRaw<QuillionThemeColor::Token>(std::string_view text);

// Whether the palette supplies the role (the separator: when it has a text colour).
bool defines(const QuillionPalette& palette, QuillionThemeColor::Token token);
// The role's colour in a palette: the palette's own (the separator is the text colour at the
// separator opacity), else the platform colour in the given scheme.
Color paletteColor(const QuillionPalette& palette, QuillionThemeColor::Token token, bool dark);

// The four colours of a theme's swatch in the appearance settings: the palette of the wanted
// appearance, else the other one; roles it leaves open take the platform colour of that
// palette's own appearance, so the Default swatch shows the platform's light or dark look
// whatever the window around it.
struct QuillionSwatchColors {
    Color background;
    Color surface;
    Color text;
    Color accent;
    bool operator==(const QuillionSwatchColors&) const = default;
};
QuillionSwatchColors swatchColors(const QuillionTheme& theme, bool dark);

// The appearance settings' footer for a light-only or dark-only theme ("Nord is a dark-only
// theme."); none for a theme with both palettes.
std::optional<std::string> fixedAppearanceNote(const QuillionTheme& theme);

}  // namespace tidewick

/*
 * Turns a colour role into a concrete colour for a given palette and scheme. The resolving
 * functions pick a theme, by ID or as the current one, take its palette for the wanted scheme and
 * hand it to paletteColor, which uses the palette's own value or, where that is absent, the row of
 * a fixed platform table. The name table at the top serves the conversions between tokens and
 * their text. No mutable state is kept here; the current theme lives with QuillionTheme.
 */
#include "design/theme_colors.h"

#include <array>

namespace tidewick {

namespace {

using QuillionToken = QuillionThemeColor::Token;

// One table feeds rawValue, fromRaw and the token list, so a new token belongs here as well as in
// the two switches over tokens below.
constexpr RawTable<QuillionToken, 9> kQuillionTokens{{
    {QuillionToken::background, "background"},
    {QuillionToken::sidebar, "sidebar"},
    {QuillionToken::surface, "surface"},
    {QuillionToken::elevated, "elevated"},
    {QuillionToken::text, "text"},
    {QuillionToken::textSecondary, "textSecondary"},
    {QuillionToken::textTertiary, "textTertiary"},
    {QuillionToken::separator, "separator"},
    {QuillionToken::accent, "accent"},
}};
constexpr auto kQuillionTokenCases = raw_table::cases(kQuillionTokens);

// One role's platform colour in both schemes; platformColor picks the half.
struct QuillionPlatformColorRow {
    Color light;
    Color dark;
};

// A neutral desktop look: grey window, white controls, near-black text; and its dark twin.
// Primary and secondary labels keep 4.5:1 on every background of the table, the tertiary ones
// (placeholders, disabled text) less.
constexpr std::array<QuillionPlatformColorRow, 9> kQuillionPlatformColors{{
    {Color::fromHex(0xECECEC), Color::fromHex(0x323232)},  // windowBackground
    {Color::fromHex(0xE3E3E3), Color::fromHex(0x282828)},  // underPageBackground
    {Color::fromHex(0xFFFFFF), Color::fromHex(0x1E1E1E)},  // controlBackground
    {Color::fromHex(0xFFFFFF), Color::fromHex(0x1E1E1E)},  // textBackground
    {Color::black(0.85), Color::white(0.85)},              // label
    // Small secondary text's strokes, as drawn, keep 4.7:1 on every background of the table.
    {Color::black(0.68), Color::white(0.64)},              // secondaryLabel
    {Color::black(0.26), Color::white(0.25)},              // tertiaryLabel
    {Color::black(0.1), Color::white(0.1)},                // separator
    {Color::fromHex(0x007AFF), Color::fromHex(0x0A84FF)},  // controlAccent
}};

// Returns a reference into the palette, not a copy, so the palette must outlive the use of the
// result. An empty optional means that the palette leaves the role open.
const std::optional<std::uint32_t>& quillionSuppliedBy(const QuillionPalette& palette,
                                                       QuillionToken token) {
    switch (token) {
        case QuillionToken::background:
            return palette.background;
        case QuillionToken::sidebar:
            return palette.sidebar;
        case QuillionToken::surface:
            return palette.surface;
        case QuillionToken::elevated:
            return palette.elevated;
        // The separator has no field of its own: it borrows the text colour, so a palette without
        // text leaves both open.
        case QuillionToken::text:
        case QuillionToken::separator:
            return palette.text;
        case QuillionToken::textSecondary:
            return palette.textSecondary;
        case QuillionToken::textTertiary:
            return palette.textTertiary;
        case QuillionToken::accent:
            return palette.accent;
    }
    return palette.text;
}

}  // namespace

// The enum's value is the row index, so the table must keep the order of PlatformColor: separator
// is 7 and reads the eighth row, black or white at 0.1. A value beyond the table makes at() throw
// std::out_of_range.
Color platformColor(PlatformColor which, bool dark) {
    const auto& row = kQuillionPlatformColors.at(static_cast<std::size_t>(which));
    return dark ? row.dark : row.light;
}

std::string_view rawValue(QuillionThemeColor::Token token) {
    return raw_table::text(kQuillionTokens, token);
}
std::span<const QuillionThemeColor::Token> allThemeColorTokens() {
    return kQuillionTokenCases;
}

template <>
std::optional<QuillionThemeColor::Token> fromRaw<QuillionThemeColor::Token>(std::string_view text) {
    return raw_table::match(kQuillionTokens, text);
}

std::string QuillionThemeColor::colorName(Token token) {
    return "Quillion." + std::string(rawValue(token));
}

// Pairs each role with a platform colour by name, so the order of Token may differ from that of
// PlatformColor.
PlatformColor QuillionThemeColor::platformFallback(Token token) {
    switch (token) {
        case Token::background:
            return PlatformColor::windowBackground;
        case Token::sidebar:
            return PlatformColor::underPageBackground;
        case Token::surface:
            return PlatformColor::controlBackground;
        case Token::elevated:
            return PlatformColor::textBackground;
        case Token::text:
            return PlatformColor::label;
        case Token::textSecondary:
            return PlatformColor::secondaryLabel;
        case Token::textTertiary:
            return PlatformColor::tertiaryLabel;
        case Token::separator:
            return PlatformColor::separator;
        case Token::accent:
            return PlatformColor::controlAccent;
    }
    return PlatformColor::label;
}

bool defines(const QuillionPalette& palette, QuillionThemeColor::Token token) {
    return quillionSuppliedBy(palette, token).has_value();
}

// The dark flag matters only for an open role; a supplied colour comes from the palette as it is.
// For Paper's light palette the separator is 0x2B2722 at opacity 0.11, while an open separator
// takes the platform's row and ignores the palette's opacity.
Color paletteColor(const QuillionPalette& palette, QuillionThemeColor::Token token, bool dark) {
    const auto& field = quillionSuppliedBy(palette, token);
    if (!field)
        return platformColor(QuillionThemeColor::platformFallback(token), dark);
    const Color colour = Color::fromHex(*field);
    return token == QuillionToken::separator ? colour.withOpacity(palette.separatorOpacity)
                                             : colour;
}

// An unknown ID resolves like the system theme, whose palettes are empty, so it yields platform
// colours.
Color QuillionThemeColor::resolve(Token token, std::string_view themeID, bool dark) {
    return paletteColor(QuillionTheme::named(themeID).palette(dark), token, dark);
}

// Under the system theme each role is open, so the caller's fallback is what comes back.
Color QuillionThemeColor::resolve(Token token, std::string_view themeID, bool dark,
                                  const Color& fallback) {
    const auto& palette = QuillionTheme::named(themeID).palette(dark);
    return defines(palette, token) ? paletteColor(palette, token, dark) : fallback;
}

Color QuillionThemeColor::current(Token token, bool dark) {
    return paletteColor(QuillionTheme::current().palette(dark), token, dark);
}

// The current theme is read once, so the check and the colour use the same palette even if another
// thread switches themes in between.
Color QuillionThemeColor::current(Token token, bool dark, const Color& fallback) {
    const auto& palette = QuillionTheme::current().palette(dark);
    return defines(palette, token) ? paletteColor(palette, token, dark) : fallback;
}

QuillionSwatchColors swatchColors(const QuillionTheme& theme, bool dark) {
    const auto& palette = theme.palette(dark);
    // Passes the palette's own isDark instead of the requested flag. Asking for Paper in dark
    // gives its light palette, and an open role would then take the light platform colour to
    // match.
    auto colour = [&](QuillionToken token) { return paletteColor(palette, token, palette.isDark); };
    return {colour(QuillionToken::background), colour(QuillionToken::surface),
            colour(QuillionToken::text), colour(QuillionToken::accent)};
}

std::optional<std::string> fixedAppearanceNote(const QuillionTheme& theme) {
    if (!theme.isFixedAppearance())
        return std::nullopt;
    // A fixed theme has exactly one palette, so having no light one means dark; Paper gives "Paper
    // is a light-only theme."
    return theme.name() + " is a " + (theme.light() ? "light" : "dark") + "-only theme.";
}

}  // namespace tidewick

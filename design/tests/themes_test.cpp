/*
 * Pins the theme catalogue, the palettes behind it, and the steps that turn a theme id and a
 * window's appearance into a colour. An id is looked up by exact match with a fall back to the
 * Default theme, the theme then yields the palette of the wanted appearance or its only one, and a
 * role is read from that palette. The Default theme has no colours of its own, so there the
 * platform's colour or one handed in by the caller is used instead. The tests are mostly tables
 * whose expected values are literals, so a changed colour or order has to be changed here too. The
 * current theme is state shared by the whole process, and the test that sets it puts the Default
 * theme back.
 */
#include <gtest/gtest.h>

#include "design/theme_colors.h"
#include "design/themes.h"

namespace tidewick {
namespace {

using Token = QuillionThemeColor::Token;

// The catalogue's order is part of what is checked: row i has to describe entry i, so inserting or
// moving a theme means doing the same in this table.
TEST(QuillionTheme, CatalogueInOrderWithEveryColour) {
    struct Row {
        std::string_view id, name;
        bool light, dark;
    };
    const Row rows[] = {
        {"system", "Default", true, true},
        {"graphite", "Graphite", true, true},
        {"rose-pine", "Ros\u00E9 Pine", true, true},
        {"paper", "Paper", true, false},
        {"solarized-light", "Solarized Light", true, false},
        {"midnight", "Midnight", false, true},
        {"nord", "Nord", false, true},
        {"solarized-dark", "Solarized Dark", false, true},
    };
    const auto catalog = QuillionTheme::catalog();
    // A fatal check, because the loop below indexes the rows by catalogue position and would run
    // past the table if the catalogue were longer.
    ASSERT_EQ(catalog.size(), std::size(rows));
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const auto& theme = *catalog[i];
        EXPECT_EQ(theme.id(), rows[i].id);
        EXPECT_EQ(theme.name(), rows[i].name);
        EXPECT_EQ(theme.light().has_value(), rows[i].light);
        EXPECT_EQ(theme.dark().has_value(), rows[i].dark);
        // Fixed means that one of the two palettes is missing. Paper has light only, so !(true &&
        // false) gives true; Graphite has both and gives false.
        EXPECT_EQ(theme.isFixedAppearance(), !(rows[i].light && rows[i].dark));
        if (theme.light()) {
            EXPECT_FALSE(theme.light()->isDark);
        }
        if (theme.dark()) {
            EXPECT_TRUE(theme.dark()->isDark);
        }
        // Compares addresses, not values: a lookup has to return the catalogue's own object, so
        // callers may compare themes by pointer.
        EXPECT_EQ(&QuillionTheme::named(rows[i].id), &theme);
    }
    EXPECT_EQ(QuillionTheme::named("rose-pine").name(), "Ros\xC3\xA9 Pine");

    // Every palette in full: a changed colour in any theme shows here.
    QuillionPalette empty;
    // The Default theme's palettes equal a default-constructed one in all but the separator
    // opacity, and for the dark one the isDark flag. The same object is altered step by step, so
    // the light comparison has to come before isDark is set.
    empty.separatorOpacity = 0.10;
    EXPECT_EQ(QuillionTheme::system().light(), empty);
    empty.isDark = true;
    EXPECT_EQ(QuillionTheme::system().dark(), empty);
    struct PaletteRow {
        const QuillionTheme& theme;
        bool dark;
        QuillionPalette palette;
    };
    // The initialisers are positional: isDark, background, sidebar, surface, elevated, text,
    // secondary text, a fainter text shade, accent, separator opacity. Swapping two colours still
    // compiles, so keep this order when adding a row.
    const PaletteRow palettes[] = {
        {QuillionTheme::graphite(),
         false,
         {false, 0xF5F5F6, 0xECECEE, 0xFFFFFF, 0xFFFFFF, 0x1D1D1F, 0x505057, 0x8A8A92, 0x5B5B66,
          0.10}},
        {QuillionTheme::graphite(),
         true,
         {true, 0x1A1A1C, 0x202023, 0x26262A, 0x2E2E33, 0xECECEE, 0xA6A6AD, 0x74747C, 0xA8A8B3,
          0.10}},
        {QuillionTheme::rosePine(),
         false,
         {false, 0xFAF4ED, 0xF2E9E1, 0xFFFAF3, 0xFFFFFF, 0x464261, 0x55516C, 0x8F8AA3, 0x907AA9,
          0.11}},
        {QuillionTheme::rosePine(),
         true,
         {true, 0x232136, 0x1F1D30, 0x2A273F, 0x393552, 0xE0DEF4, 0xB1ADCA, 0x8682A0, 0xC4A7E7,
          0.10}},
        {QuillionTheme::paper(),
         false,
         {false, 0xFBF8F1, 0xF3EEE2, 0xFFFDF8, 0xFFFFFF, 0x2B2722, 0x5B554C, 0x968E82, 0xB4572E,
          0.11}},
        {QuillionTheme::solarizedLight(),
         false,
         {false, 0xFDF6E3, 0xEEE8D5, 0xFFFBEF, 0xFFFDF5, 0x073642, 0x45585E, 0x7D8B8C, 0x268BD2,
          0.12}},
        {QuillionTheme::midnight(),
         true,
         {true, 0x0B0E14, 0x0F131B, 0x141924, 0x1A2030, 0xE2E8F4, 0xA3AEC2, 0x6B768C, 0x7AA2FF,
          0.10}},
        {QuillionTheme::nord(),
         true,
         {true, 0x2E3440, 0x292E39, 0x343B49, 0x3B4252, 0xECEFF4, 0xB8C0CE, 0x8590A6, 0x88C0D0,
          0.10}},
        {QuillionTheme::solarizedDark(),
         true,
         {true, 0x002B36, 0x00252F, 0x073642, 0x0B3F4C, 0xEEE8D5, 0xA8B5B6, 0x7A8D90, 0x2AA198,
          0.12}},
    };
    for (const auto& row : palettes) {
        SCOPED_TRACE(std::string(row.theme.id()) + (row.dark ? " dark" : " light"));
        // Both sides of the choice are optionals, and an optional without a value is unequal to
        // any palette, so a theme that lost this appearance fails here instead of being
        // dereferenced.
        EXPECT_EQ(row.dark ? row.theme.dark() : row.theme.light(), row.palette);
    }

    // A theme needs at least one palette. That rule is what lets palette() return a reference for
    // either appearance without a case for finding nothing.
    EXPECT_THROW(QuillionTheme("x", "X", std::nullopt, std::nullopt), std::invalid_argument);
}

// Neither case nor surrounding space is forgiven: "Nord" and "nord " both miss the id "nord". A
// miss is not an error, it gives the Default theme, so a stale stored id still yields something to
// draw.
TEST(QuillionTheme, LookupIsExactAndFallsBackToDefault) {
    EXPECT_EQ(QuillionTheme::named("Nord").id(), "system");
    EXPECT_EQ(QuillionTheme::named("").id(), "system");
    EXPECT_EQ(QuillionTheme::named("nord ").id(), "system");
    EXPECT_EQ(QuillionTheme::named("nord").name(), "Nord");
}

// Addresses again, so palette() is held to returning a reference into the theme itself. For a
// one-sided theme the argument is only a wish: Paper asked for dark returns its light palette with
// isDark false, so read the appearance from the result and not from what was asked.
TEST(QuillionTheme, PaletteOfTheWantedAppearanceElseTheOther) {
    EXPECT_EQ(&QuillionTheme::graphite().palette(true), &*QuillionTheme::graphite().dark());
    EXPECT_EQ(&QuillionTheme::graphite().palette(false), &*QuillionTheme::graphite().light());
    EXPECT_EQ(&QuillionTheme::paper().palette(true), &*QuillionTheme::paper().light());
    EXPECT_FALSE(QuillionTheme::paper().palette(true).isDark);
    EXPECT_EQ(&QuillionTheme::midnight().palette(false), &*QuillionTheme::midnight().dark());
}

// An empty result means nothing is forced. A theme with both palettes leaves the choice to the
// mode, while a fixed theme ignores the mode: Nord with Mode::light still forces dark, because it
// has no light palette to show.
TEST(QuillionTheme, ForcedAppearance) {
    using Mode = QuillionAppearanceMode;
    using A = QuillionAppearance;
    struct Row {
        const QuillionTheme& theme;
        Mode mode;
        std::optional<A> forced;
    };
    const Row rows[] = {
        {QuillionTheme::system(), Mode::system, std::nullopt},
        {QuillionTheme::graphite(), Mode::light, A::light},
        {QuillionTheme::graphite(), Mode::dark, A::dark},
        {QuillionTheme::nord(), Mode::light, A::dark},  // a dark-only theme wins over the mode
        {QuillionTheme::nord(), Mode::system, A::dark},
        {QuillionTheme::paper(), Mode::dark, A::light},
        {QuillionTheme::solarizedLight(), Mode::system, A::light},
    };
    for (const auto& row : rows)
        EXPECT_EQ(forcedAppearance(row.theme, row.mode), row.forced)
            << row.theme.id() << " " << rawValue(row.mode);
}

TEST(QuillionAppearanceMode, RawValuesAndTitles) {
    // Fatal, since the loop below indexes the modes with a fixed bound of 3.
    ASSERT_EQ(allAppearanceModes().size(), 3u);
    const std::string_view raws[] = {"system", "light", "dark"};
    const std::string_view titles[] = {"System", "Light", "Dark"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rawValue(allAppearanceModes()[i]), raws[i]);
        EXPECT_EQ(title(allAppearanceModes()[i]), titles[i]);
        // The raw strings have to survive the way back as well; the match is case-sensitive, which
        // is why "Dark", a title and not a raw value, gives nothing below.
        EXPECT_EQ(fromRaw<QuillionAppearanceMode>(raws[i]), allAppearanceModes()[i]);
    }
    EXPECT_EQ(fromRaw<QuillionAppearanceMode>("Dark"), std::nullopt);
}

TEST(QuillionThemeColor, ResolutionInAViewEnvironment) {
    // With the Default theme every role is the platform's, in both schemes.
    for (bool dark : {false, true}) {
        for (auto token : allThemeColorTokens())
            EXPECT_EQ(QuillionThemeColor::resolve(token, "system", dark),
                      platformColor(QuillionThemeColor::platformFallback(token), dark));
    }
    EXPECT_EQ(QuillionThemeColor::platformFallback(Token::separator), PlatformColor::separator);

    struct Row {
        std::string_view themeID;
        bool dark;
        Token token;
        Color expected;
    };
    // The separator has no colour of its own: it is the palette's text colour at the palette's
    // separator opacity, as in Graphite dark, text ECECEE at 0.10. The last row uses an id of the
    // wrong case, which falls back to the Default theme and so to the platform's window
    // background.
    const Row rows[] = {
        {"graphite", true, Token::separator, Color::fromHex(0xECECEE, 0.10)},
        {"graphite", true, Token::accent, Color::fromHex(0xA8A8B3)},
        {"graphite", false, Token::accent, Color::fromHex(0x5B5B66)},
        {"paper", true, Token::background, Color::fromHex(0xFBF8F1)},  // light-only answers dark
        {"paper", true, Token::textSecondary, Color::fromHex(0x5B554C)},
        {"nord", false, Token::sidebar, Color::fromHex(0x292E39)},
        {"rose-pine", false, Token::separator, Color::fromHex(0x464261, 0.11)},
        {"solarized-dark", true, Token::elevated, Color::fromHex(0x0B3F4C)},
        {"Nord", true, Token::background, platformColor(PlatformColor::windowBackground, true)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QuillionThemeColor::resolve(row.token, row.themeID, row.dark), row.expected)
            << row.themeID << " " << rawValue(row.token);

    // The optional last argument stands in for the platform's colour only where the theme has
    // none. Midnight's accent therefore beats it, while the Default theme returns it unchanged for
    // every role tried, even the separator, to which no separator opacity is applied.
    const Color mine = Color::fromHex(0x123456);
    EXPECT_EQ(QuillionThemeColor::resolve(Token::accent, "midnight", true, mine),
              Color::fromHex(0x7AA2FF));
    EXPECT_EQ(QuillionThemeColor::resolve(Token::accent, "system", false, mine), mine);
    EXPECT_EQ(QuillionThemeColor::resolve(Token::separator, "system", true, mine), mine);
    EXPECT_EQ(QuillionThemeColor::resolve(Token::separator, "nord", true, mine),
              Color::fromHex(0xECEFF4, 0.10));
}

TEST(QuillionThemeColor, CurrentThemeAndNames) {
    // From here on current() reads process-wide state. It takes no theme id, so the same call
    // gives different colours before and after setCurrent().
    QuillionTheme::setCurrent(QuillionTheme::graphite());
    EXPECT_EQ(QuillionThemeColor::current(Token::background, true), Color::fromHex(0x1A1A1C));
    EXPECT_EQ(QuillionThemeColor::current(Token::background, false), Color::fromHex(0xF5F5F6));
    // Needed for the fallback checks that follow, and it also leaves the Default theme current for
    // whatever test runs next in this process. Keep it ahead of the fatal check below, which could
    // end the test early.
    QuillionTheme::setCurrent(QuillionTheme::system());
    EXPECT_EQ(QuillionThemeColor::current(Token::accent, false, Color::white()), Color::white());
    EXPECT_EQ(QuillionThemeColor::current(Token::text, true),
              platformColor(PlatformColor::label, true));

    // The colour name is a fixed prefix followed by the token's raw value, so renaming a raw value
    // changes the colour name too.
    EXPECT_EQ(QuillionThemeColor::colorName(Token::textSecondary), "Quillion.textSecondary");
    EXPECT_EQ(QuillionThemeColor::colorName(Token::background), "Quillion.background");
    ASSERT_EQ(allThemeColorTokens().size(), 9u);
    for (auto token : allThemeColorTokens())
        EXPECT_EQ(fromRaw<Token>(rawValue(token)), token);
    EXPECT_EQ(fromRaw<Token>("Background"), std::nullopt);
}

// Swatches follow the same palette choice as windows: the appearance asked for if the theme has
// it, otherwise the other one. The extra parentheses round the braced value keep the macro from
// splitting it at its commas.
TEST(QuillionAppearanceSettings, SwatchColoursAndFooter) {
    // Paper has no dark palette: in a dark window its swatch still shows the light one.
    EXPECT_EQ(swatchColors(QuillionTheme::paper(), true),
              (QuillionSwatchColors{Color::fromHex(0xFBF8F1), Color::fromHex(0xFFFDF8),
                                    Color::fromHex(0x2B2722), Color::fromHex(0xB4572E)}));
    // The Default swatch shows the platform's own colours of the swatch's appearance.
    for (bool dark : {false, true}) {
        const auto colours = swatchColors(QuillionTheme::system(), dark);
        EXPECT_EQ(colours.background, platformColor(PlatformColor::windowBackground, dark));
        EXPECT_EQ(colours.surface, platformColor(PlatformColor::controlBackground, dark));
        EXPECT_EQ(colours.text, platformColor(PlatformColor::label, dark));
        EXPECT_EQ(colours.accent, platformColor(PlatformColor::controlAccent, dark));
    }
    // The reverse of the Paper case: in a light window a dark-only theme shows its dark
    // background.
    EXPECT_EQ(swatchColors(QuillionTheme::nord(), false).background, Color::fromHex(0x2E3440));

    // The sentence is built from the display name, not the id, and exists only for themes with a
    // single palette; the others give an empty optional, so there is no line to show.
    EXPECT_EQ(fixedAppearanceNote(QuillionTheme::nord()), "Nord is a dark-only theme.");
    EXPECT_EQ(fixedAppearanceNote(QuillionTheme::midnight()), "Midnight is a dark-only theme.");
    EXPECT_EQ(fixedAppearanceNote(QuillionTheme::paper()), "Paper is a light-only theme.");
    EXPECT_EQ(fixedAppearanceNote(QuillionTheme::graphite()), std::nullopt);
    EXPECT_EQ(fixedAppearanceNote(QuillionTheme::system()), std::nullopt);
}

}  // namespace
}  // namespace tidewick

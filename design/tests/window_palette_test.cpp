#include <gtest/gtest.h>

#include "design/theme_colors.h"
#include "design/window_palette_rules.h"

namespace tidewick {
namespace {

TEST(WindowPalette, ControlsTakeTheThemedColours) {
    const Color brandDeep = Color::fromHex(0xE0442A);
    struct Row {
        std::string_view theme;
        bool dark;
        Color window, base, text, highlight, highlightedText, disabledText;
    };
    const auto platform = [](PlatformColor which, bool dark) { return platformColor(which, dark); };
    const Row rows[] = {
        // The Default theme leaves every role to the platform's light or dark colours; the
        // selection is drawn in the window's accent.
        {"system", false, platform(PlatformColor::windowBackground, false),
         platform(PlatformColor::controlBackground, false), platform(PlatformColor::label, false),
         brandDeep, Color::white(), platform(PlatformColor::tertiaryLabel, false)},
        {"system", true, platform(PlatformColor::windowBackground, true),
         platform(PlatformColor::controlBackground, true), platform(PlatformColor::label, true),
         brandDeep, Color::white(), platform(PlatformColor::tertiaryLabel, true)},
        // A dark theme gives a dark menu bar; its light accent carries black text.
        {"nord", true, Color::fromHex(0x2E3440), Color::fromHex(0x343B49), Color::fromHex(0xECEFF4),
         Color::fromHex(0x88C0D0), Color::black(), Color::fromHex(0x8590A6)},
        {"paper", false, Color::fromHex(0xFBF8F1), Color::fromHex(0xFFFDF8),
         Color::fromHex(0x2B2722), Color::fromHex(0xB4572E), Color::white(),
         Color::fromHex(0x968E82)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.theme) + (row.dark ? " dark" : " light"));
        const Color tint = QuillionThemeColor::resolve(QuillionThemeColor::Token::accent, row.theme,
                                                       row.dark, brandDeep);
        const auto palette = windowPaletteColors(row.theme, row.dark, tint);
        EXPECT_EQ(palette.window, row.window);
        EXPECT_EQ(palette.windowText, row.text);
        EXPECT_EQ(palette.base, row.base);
        EXPECT_EQ(palette.text, row.text);
        EXPECT_EQ(palette.buttonText, row.text);
        EXPECT_EQ(palette.highlight, row.highlight);
        EXPECT_EQ(palette.highlightedText, row.highlightedText);
        EXPECT_EQ(palette.disabledText, row.disabledText);
    }
}

TEST(WindowPalette, ReadableTextOnAFill) {
    const struct {
        std::uint32_t fill;
        Color text;
    } rows[] = {
        {0xE0442A, Color::white()},  // the brand's coral: white, like its filled buttons
        {0x5636E6, Color::white()}, {0x000000, Color::white()}, {0xA8A8B3, Color::black()},
        {0xFFFFFF, Color::black()}, {0x88C0D0, Color::black()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(readableOn(Color::fromHex(row.fill)), row.text) << std::hex << row.fill;
}

// A filled button's label reads as body text: a fill a little too light for white is darkened
// only as far as white needs, a light one keeps its colour under black.
TEST(WindowPalette, FilledControlsHoldTheirLabelAtBodyTextContrast) {
    const struct {
        std::uint32_t fill;
        Color label;
        bool darkened;
    } rows[] = {
        {0xE0442A, Color::white(), true},   // the brand's coral: 4.18:1 as it is
        {0x2457E6, Color::white(), false},  // already 5.6:1
        {0x7AA2FF, Color::black(), false},  // a light accent: black, 8.4:1
        {0x000000, Color::white(), false}, {0xFFFFFF, Color::black(), false},
    };
    for (const auto& row : rows) {
        const Color fill = Color::fromHex(row.fill);
        const auto filled = filledColours(fill);
        EXPECT_EQ(filled.label, row.label) << std::hex << row.fill;
        EXPECT_GE(contrastRatio(filled.label, filled.fill), 4.5) << std::hex << row.fill;
        EXPECT_EQ(filled.fill != fill, row.darkened) << std::hex << row.fill;
        // No darker than needed: one step less would fall short.
        if (row.darkened) {
            const Color lighter{filled.fill.red / 0.99, filled.fill.green / 0.99,
                                filled.fill.blue / 0.99, 1};
            EXPECT_LT(contrastRatio(filled.label, lighter), 4.5) << std::hex << row.fill;
        }
    }
}

// An accent used as text keeps body text's contrast on light and dark pages, and stays as it is
// where it already does.
TEST(WindowPalette, AccentInkReadsOnItsBackground) {
    const struct {
        std::uint32_t ink, background;
        bool changed;
    } rows[] = {
        {0xE0442A, 0xFBF7F2, true},   // the coral on the link sheet's light page: 3.9:1
        {0xE0442A, 0x1D1B19, true},   // and on its dark page: 4.1:1
        {0xE0442A, 0xFBE8E5, true},   // on its own 12% wash: 3.5:1
        {0x2457E6, 0xFFFFFF, false},  // 5.6:1 already
        {0x7AA2FF, 0x1A1B26, false},
    };
    for (const auto& row : rows) {
        const Color ink = Color::fromHex(row.ink);
        const Color background = Color::fromHex(row.background);
        const Color shown = readableInk(ink, background);
        EXPECT_GE(contrastRatio(shown, background), 4.5)
            << std::hex << row.ink << " on " << row.background;
        EXPECT_EQ(shown != ink, row.changed) << std::hex << row.ink << " on " << row.background;
    }
}

// A shortcut hint after a label: the label's colour at 0.55 where that reads as secondary text
// as drawn (5.5:1 by the figures), more opaque where it would not, as on a light accent's fill;
// always translucent.
TEST(WindowPalette, AShortcutHintKeepsSecondaryTextContrast) {
    const struct {
        std::uint32_t ink, background;
        bool raised;
    } rows[] = {
        {0x000000, 0xFFFFFF, true},   // 4.7:1 at 0.55: its small strokes read less
        {0xFFFFFF, 0x000000, false},  // 6.2:1 at 0.55 already
        {0x1A1B26, 0x7AA2FF, true},   // dark label on a light blue fill: 2.8:1 at 0.55
        {0xFFFFFF, 0x2457E6, true},   // white label on a blue fill
    };
    for (const auto& row : rows) {
        const Color ink = Color::fromHex(row.ink);
        const Color background = Color::fromHex(row.background);
        const Color shown = readableHint(ink, background);
        EXPECT_LT(shown.opacity, 1) << std::hex << row.ink << " on " << row.background;
        EXPECT_EQ(shown.opacity > 0.56, row.raised)
            << std::hex << row.ink << " on " << row.background;
        const double reached = contrastRatio(composited(shown, background), background);
        // Where it can reach it at all, it does.
        if (contrastRatio(ink, background) >= 5.5) {
            EXPECT_GE(reached, 5.5) << std::hex << row.ink << " on " << row.background;
        }
    }
}

// Where even a nearly opaque hint falls short on its fill (a filled label's 4.5:1), it is drawn on
// a key a little darker, or lighter under a dark label, on which it reaches 5.5:1; elsewhere on
// the fill itself.
TEST(WindowPalette, AShortcutHintFallingShortOnItsFillIsDrawnOnAKey) {
    const Color blueFill = filledColours(Color::fromHex(0x3B82F6)).fill;
    const struct {
        Color ink, background;
        bool plated;
    } rows[] = {
        {Color::white(), Color::black(), false},
        {Color::black(), Color::white(), false},
        {Color::white(), blueFill, true},                  // white reads 4.5:1 on it
        {Color::black(), Color::fromHex(0x7A7A7A), true},  // black reads 4.9:1 on it
    };
    for (const auto& row : rows) {
        const Color plate = readableHintPlate(row.ink, row.background);
        EXPECT_EQ(plate != row.background, row.plated) << row.background.red;
        const Color hint = readableHint(row.ink, plate);
        EXPECT_GE(contrastRatio(composited(hint, plate), plate), 5.5) << row.background.red;
        if (row.plated) {
            EXPECT_EQ(relativeLuminance(plate) < relativeLuminance(row.background),
                      row.ink == Color::white());
        }
    }
}

// The WCAG figures the contrast check of the screenshot harness holds text to.
TEST(WindowPalette, ContrastOfTextAgainstWhatIsBehindIt) {
    const struct {
        Color ink;
        Color behind;
        double ratio;
    } rows[] = {
        {Color::black(), Color::white(), 21},
        {Color::white(), Color::white(), 1},
        {Color::fromHex(0x767676), Color::white(), 4.54},      // the lightest grey for body text
        {Color::white(0.85), Color::fromHex(0xFBF7F2), 1.06},  // dark-mode ink on light paper
        {Color::black(0.5), Color::fromHex(0xECECEC), 3.84},   // half-black ink on a grey window
    };
    for (const auto& row : rows) {
        const Color seen = composited(row.ink, row.behind);
        EXPECT_NEAR(contrastRatio(seen, row.behind), row.ratio, 0.01);
        EXPECT_NEAR(contrastRatio(row.behind, seen), row.ratio, 0.01);
    }
    EXPECT_EQ(composited(Color::white(0.5), Color::black()), (Color{0.5, 0.5, 0.5, 1}));

    EXPECT_EQ(requiredTextContrast(13, false), 4.5);
    EXPECT_EQ(requiredTextContrast(20, false), 4.5);
    EXPECT_EQ(requiredTextContrast(20, true), 3);
    EXPECT_EQ(requiredTextContrast(24, false), 3);
    EXPECT_EQ(requiredTextContrast(18, true), 4.5);
}

}  // namespace
}  // namespace tidewick

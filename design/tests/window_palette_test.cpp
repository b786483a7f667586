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

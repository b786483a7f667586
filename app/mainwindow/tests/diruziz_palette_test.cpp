#include "app/mainwindow/diruziz_palette.h"

#include <gtest/gtest.h>

#include "design/environment.h"

namespace tidewick::app {
namespace {

TEST(DiruzizPalette, FallbacksFollowTheAppearanceAndTheThemeWins) {
    EXPECT_EQ(brandDeep(), Color::fromHex(0xE0442A));
    // The default theme leaves the roles open: the warm fallbacks show.
    EXPECT_EQ(paperFill("system", false), Color::fromHex(0xFBF7F2));
    EXPECT_EQ(paperFill("system", true), Color::fromHex(0x1D1B19));
    EXPECT_EQ(surfaceFill("system", false), Color::white());
    EXPECT_EQ(surfaceFill("system", true), Color::fromHex(0x2A2724));
    EXPECT_EQ(brandTint("system", false), brandDeep());

    struct Case {
        bool dark, contrast;
        Color expected;
    };
    for (const auto& c :
         {Case{false, false, Color::black(0.07)}, Case{true, false, Color::white(0.08)},
          Case{false, true, Color::black(0.25)}, Case{true, true, Color::white(0.3)}})
        EXPECT_EQ(hairline(c.dark, c.contrast), c.expected) << c.dark << c.contrast;

    DiruzizPalette palette;
    QuillionEnvironment environment;
    environment.setDark(true);
    EXPECT_EQ(palette.paperFill(&environment), QColor::fromRgb(29, 27, 25));
    EXPECT_EQ(palette.paperFill(nullptr), QColor::fromRgb(251, 247, 242));
}

}  // namespace
}  // namespace tidewick::app

/*
 * Pins the palette's colours from two sides. The C++ functions are called directly with a theme
 * name and a dark flag, and their results are compared with fixed values. The same roles are then
 * read through QML bindings on an environment object that changes while the view is alive. Where
 * the second test takes its expected colour from a C++ function, it proves that the binding passes
 * on the right theme, darkness and contrast, not which colour is right.
 */
#include "app/mainwindow/diruziz_palette.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include "design/environment.h"
#include "design/qt_colour.h"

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
    // The transfers' strip: the default theme's warm grey, another theme's own surface (never
    // the warm grey on a theme of cold blues), nearly opaque.
    EXPECT_EQ(transferBarFill("system", true), (Color{0.16, 0.15, 0.14, 0.96}));
    EXPECT_EQ(transferBarFill("system", false), (Color{0.97, 0.96, 0.95, 0.96}));
    // Built from the theme's own surface with only the opacity replaced, so the check holds
    // whatever colour that surface has.
    Color midnight = surfaceFill("midnight", true);
    midnight.opacity = 0.96;
    EXPECT_EQ(transferBarFill("midnight", true), midnight);
    // Without this, the check above would also pass if midnight had itself fallen back to the warm
    // dark surface.
    EXPECT_NE(surfaceFill("midnight", true), Color::fromHex(0x2A2724));

    struct Case {
        bool dark, contrast;
        Color expected;
    };
    // Black lines on light, white on dark; contrast raises the opacity, for example from 0.07 to
    // 0.25 on light.
    for (const auto& c :
         {Case{false, false, Color::black(0.07)}, Case{true, false, Color::white(0.08)},
          Case{false, true, Color::black(0.25)}, Case{true, true, Color::white(0.3)}})
        EXPECT_EQ(hairline(c.dark, c.contrast), c.expected) << c.dark << c.contrast;
}

// A binding over the palette follows its environment: a switch of the scheme, the theme or the
// contrast redraws what it fills (a null environment reads as light in the default theme).
TEST(DiruzizPalette, BindingsFollowALiveSwitchOfTheirEnvironment) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Tidewick.Design
        import Tidewick.App
        Item {
            property QuillionEnvironment env: QuillionEnvironment {}
            property QuillionEnvironment none: null
            property color paper: DiruzizPalette.paperFill(env)
            property color surface: DiruzizPalette.surfaceFill(env)
            property color tint: DiruzizPalette.brandTint(env)
            property color hairline: DiruzizPalette.hairline(env)
            property color nullPaper: DiruzizPalette.paperFill(none)
            property color deep: DiruzizPalette.brandDeep
        })",
                      QUrl::fromLocalFile(QStringLiteral("/palette-binding.qml")));
    // The view has no parent, so this pointer owns it. Being declared after the engine, it is
    // destroyed before it.
    std::unique_ptr<QObject> view(component.create());
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    // Belongs to the QML view; the raw pointer is good only while the view lives.
    auto* environment = view->property("env").value<QuillionEnvironment*>();
    ASSERT_NE(environment, nullptr);
    // Reads the property afresh on each call. A misspelt name gives an invalid colour, which fails
    // the comparison.
    const auto colour = [&](const char* name) { return view->property(name).value<QColor>(); };
    EXPECT_EQ(colour("paper"), QColor::fromRgb(251, 247, 242));
    EXPECT_EQ(colour("nullPaper"), QColor::fromRgb(251, 247, 242));
    EXPECT_EQ(colour("deep"), QColor::fromRgb(224, 68, 42));

    // No event loop runs between a setter and its checks, so the bindings have to update within
    // the setter call.
    environment->setDark(true);
    EXPECT_EQ(colour("paper"), QColor::fromRgb(29, 27, 25));
    EXPECT_EQ(colour("surface"), QColor::fromRgb(42, 39, 36));
    EXPECT_EQ(colour("hairline"), toQColor(hairline(true, false)));
    environment->setHighContrast(true);
    EXPECT_EQ(colour("hairline"), toQColor(hairline(true, true)));
    environment->setThemeID(QStringLiteral("nord"));
    EXPECT_EQ(colour("paper"), toQColor(paperFill("nord", true)));
    EXPECT_EQ(colour("tint"), toQColor(brandTint("nord", true)));
    // Contrast stays on here, yet the paper returns to its first value: it depends on theme and
    // darkness alone.
    environment->setDark(false);
    environment->setThemeID(QStringLiteral("system"));
    EXPECT_EQ(colour("paper"), QColor::fromRgb(251, 247, 242));
}

}  // namespace
}  // namespace tidewick::app

#include "app/mainwindow/diruziz_palette.h"

#include "design/environment.h"
#include "design/qt_colour.h"
#include "design/theme_colors.h"

namespace tidewick::app {

namespace {
using Token = QuillionThemeColor::Token;

struct Appearance {
    std::string themeID = "system";
    bool dark = false;
    bool highContrast = false;
};

Appearance appearanceOf(const QuillionEnvironment* environment) {
    if (!environment)
        return {};
    return {environment->themeID().toStdString(), environment->dark(), environment->highContrast()};
}
}  // namespace

Color brandDeep() {
    return Color::fromHex(0xE0442A);
}

Color brandTint(std::string_view themeID, bool dark) {
    return QuillionThemeColor::resolve(Token::accent, themeID, dark, brandDeep());
}

Color paperFill(std::string_view themeID, bool dark) {
    return QuillionThemeColor::resolve(Token::background, themeID, dark,
                                       dark ? Color::fromHex(0x1D1B19) : Color::fromHex(0xFBF7F2));
}

Color surfaceFill(std::string_view themeID, bool dark) {
    return QuillionThemeColor::resolve(Token::surface, themeID, dark,
                                       dark ? Color::fromHex(0x2A2724) : Color::white());
}

Color hairline(bool dark, bool highContrast) {
    if (dark)
        return Color::white(highContrast ? 0.3 : 0.08);
    return Color::black(highContrast ? 0.25 : 0.07);
}

QColor DiruzizPalette::brandDeepColor() const {
    return toQColor(app::brandDeep());
}

QColor DiruzizPalette::brandTint(const QuillionEnvironment* environment) const {
    const auto a = appearanceOf(environment);
    return toQColor(app::brandTint(a.themeID, a.dark));
}

QColor DiruzizPalette::paperFill(const QuillionEnvironment* environment) const {
    const auto a = appearanceOf(environment);
    return toQColor(app::paperFill(a.themeID, a.dark));
}

QColor DiruzizPalette::surfaceFill(const QuillionEnvironment* environment) const {
    const auto a = appearanceOf(environment);
    return toQColor(app::surfaceFill(a.themeID, a.dark));
}

QColor DiruzizPalette::hairline(const QuillionEnvironment* environment) const {
    const auto a = appearanceOf(environment);
    return toQColor(app::hairline(a.dark, a.highContrast));
}

}  // namespace tidewick::app

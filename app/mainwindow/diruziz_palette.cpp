/*
 * Picks the app's fills, edges and scrim from the theme, the light or dark mode and, for edges,
 * the contrast setting. The free functions do the choosing in Color; DiruzizColours offers them to
 * QML, converting the theme name and the resulting colour. Nothing is stored, so a view has to ask
 * again when one of these inputs changes.
 */
#include "app/mainwindow/diruziz_palette.h"

#include "design/qt_colour.h"
#include "design/theme_colors.h"

namespace tidewick::app {

namespace {
using Token = QuillionThemeColor::Token;
}  // namespace

Color brandDeep() {
    return Color::fromHex(0xE0442A);
}

Color brandTint(std::string_view themeID, bool dark) {
    // The same brand colour goes to resolve in light and dark, unlike the fills below, which hand
    // over one per mode.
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

Color transferBarFill(std::string_view themeID, bool dark) {
    Color fill =
        QuillionThemeColor::resolve(Token::surface, themeID, dark,
                                    dark ? Color{0.16, 0.15, 0.14, 1} : Color{0.97, 0.96, 0.95, 1});
    // Set after resolving, so whatever colour the theme gives ends up with an opacity of 0.96.
    fill.opacity = 0.96;
    return fill;
}

Color hairline(bool dark, bool highContrast) {
    if (dark)
        return Color::white(highContrast ? 0.3 : 0.08);
    return Color::black(highContrast ? 0.25 : 0.07);
}

Color scrim(bool dark) {
    return Color::black(dark ? 0.45 : 0.5);
}

Color sheetEdge(bool dark, bool highContrast) {
    if (dark)
        return Color::white(highContrast ? 0.6 : 0.4);
    // Light mode shares the hairline's black at 0.07 or 0.25; dark mode has stronger values of its
    // own, 0.4 against the hairline's 0.08.
    return hairline(false, highContrast);
}

QColor DiruzizColours::transferBarFill(const QString& themeID, bool dark) const {
    // The app:: prefix is needed because the method hides the free function of the same name. The
    // temporary std::string lasts until the full expression ends, so the string_view stays valid
    // throughout the call.
    return toQColor(app::transferBarFill(themeID.toStdString(), dark));
}

QColor DiruzizColours::brandDeepColor() const {
    return toQColor(app::brandDeep());
}

QColor DiruzizColours::brandTint(const QString& themeID, bool dark) const {
    return toQColor(app::brandTint(themeID.toStdString(), dark));
}

QColor DiruzizColours::paperFill(const QString& themeID, bool dark) const {
    return toQColor(app::paperFill(themeID.toStdString(), dark));
}

QColor DiruzizColours::surfaceFill(const QString& themeID, bool dark) const {
    return toQColor(app::surfaceFill(themeID.toStdString(), dark));
}

QColor DiruzizColours::hairline(bool dark, bool highContrast) const {
    return toQColor(app::hairline(dark, highContrast));
}

QColor DiruzizColours::scrim(bool dark) const {
    return toQColor(app::scrim(dark));
}

QColor DiruzizColours::sheetEdge(bool dark, bool highContrast) const {
    return toQColor(app::sheetEdge(dark, highContrast));
}

}  // namespace tidewick::app

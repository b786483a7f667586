/*
 * Answers colour lookups for a themed subtree by resolving a role name against the current theme
 * ID and scheme each time it is asked, so no resolved colour is cached here. The setters go
 * through assign(), which drops a write of an equal value and otherwise emits the one shared
 * changed signal. Since the properties all notify through that signal, one real write makes the
 * bindings on this object read again, whichever field moved.
 */
#include "design/environment.h"

#include "design/accents.h"
#include "design/qt_colour.h"
#include "design/theme_colors.h"

namespace tidewick {

// Fills the accent pair in the initialiser list, so tint() has a colour to fall back on before any
// setter runs and no changed signal is emitted.
QuillionEnvironment::QuillionEnvironment(QObject* parent)
    : QObject(parent),
      accentLight_(toQColor(QuillionAccent::environmentDefault().light)),
      accentDark_(toQColor(QuillionAccent::environmentDefault().dark)) {}

void QuillionEnvironment::setThemeID(const QString& value) {
    assign(themeID_, value);
}
void QuillionEnvironment::setDark(bool value) {
    assign(dark_, value);
}
void QuillionEnvironment::setHighContrast(bool value) {
    assign(highContrast_, value);
}
void QuillionEnvironment::setReduceMotion(bool value) {
    assign(reduceMotion_, value);
}
void QuillionEnvironment::setReduceTransparency(bool value) {
    assign(reduceTransparency_, value);
}
void QuillionEnvironment::setAccentLight(const QColor& value) {
    assign(accentLight_, value);
}
void QuillionEnvironment::setAccentDark(const QColor& value) {
    assign(accentDark_, value);
}

QColor QuillionEnvironment::color(const QString& token) const {
    const auto parsed = fromRaw<QuillionThemeColor::Token>(token.toStdString());
    if (!parsed)
        return {};
    return toQColor(QuillionThemeColor::resolve(*parsed, themeID_.toStdString(), dark_));
}

// Asks the palette itself whether it defines the role, because the colour that color() returns
// does not tell. An unknown name and a role left open both give the fallback.
QColor QuillionEnvironment::colorOr(const QString& token, const QColor& fallback) const {
    const auto parsed = fromRaw<QuillionThemeColor::Token>(token.toStdString());
    if (!parsed)
        return fallback;
    const auto& palette = QuillionTheme::named(themeID_.toStdString()).palette(dark_);
    return defines(palette, *parsed) ? color(token) : fallback;
}

// The fallback is the deep tone in both schemes; accentLight_ is not read here.
QColor QuillionEnvironment::tint() const {
    const auto& palette = QuillionTheme::named(themeID_.toStdString()).palette(dark_);
    return palette.accent ? toQColor(Color::fromHex(*palette.accent)) : accentDark_;
}

// The theme's background where it has one, so that every window takes the theme its texts
// are coloured for; the platform's window colour otherwise.
QColor QuillionEnvironment::windowBackground() const {
    return toQColor(
        QuillionThemeColor::resolve(QuillionThemeColor::Token::background, themeID_.toStdString(),
                                    dark_, platformColor(PlatformColor::windowBackground, dark_)));
}

}  // namespace tidewick

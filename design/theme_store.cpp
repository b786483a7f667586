/*
 * Holds the user's theme ID and appearance mode and carries each change through to the defaults,
 * the current theme and the windows. Both setters follow one path: ignore an unchanged value,
 * store it, write it back, call apply() and then signal. The text accessors wrap the typed ones
 * for QML, and theme() is looked up from the ID at each use, so nothing resolved is cached except
 * the forced scheme.
 */
#include "design/theme_store.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>

#include "design/qt_colour.h"
#include "design/theme_colors.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {

namespace {

// No forced appearance gives an empty string, which equals the initial forcedScheme_, so that case
// causes no change signal at first.
QString quillionSchemeName(std::optional<QuillionAppearance> appearance) {
    if (!appearance)
        return {};
    return *appearance == QuillionAppearance::dark ? QStringLiteral("dark")
                                                   : QStringLiteral("light");
}

}  // namespace

// forcedScheme_ is not worked out here: it stays empty until the first apply(), even when the
// stored mode is dark.
QuillionThemeStore::QuillionThemeStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    // A value of another type reads as absent, so as the default.
    themeID_ = defaults_.get<std::string>(themeKey).value_or(std::string(QuillionTheme::defaultID));
    const auto mode = defaults_.get<std::string>(appearanceKey);
    // Unrecognised text counts as system, and the stored value is left untouched.
    mode_ = mode ? fromRaw<QuillionAppearanceMode>(*mode).value_or(QuillionAppearanceMode::system)
                 : QuillionAppearanceMode::system;
    QuillionTheme::setCurrent(theme());
}

QuillionThemeStore& QuillionThemeStore::shared() {
    // Allocated once on first use and never deleted, so references to it stay valid through
    // shutdown.
    static auto* store = new QuillionThemeStore(UserDefaults::standard());
    return *store;
}

QuillionThemeStore* QuillionThemeStore::create(QQmlEngine*, QJSEngine*) {
    auto* store = &shared();
    // Without this the QML engine would own the singleton and delete it along with itself, though
    // C++ code still holds it.
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    return store;
}

void QuillionThemeStore::setThemeID(const std::string& id) {
    if (id == themeID_)
        return;
    themeID_ = id;
    defaults_.set(themeKey, id);
    // Runs after themeID_ is set, because apply() reads the theme through it, and before the
    // signal, so handlers already find the new theme current.
    apply();
    emit themeIDChanged();
}

void QuillionThemeStore::setMode(QuillionAppearanceMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    defaults_.set(appearanceKey, std::string(rawValue(mode)));
    apply();
    emit modeChanged();
}

std::optional<QuillionAppearance> QuillionThemeStore::forcedAppearance() const {
    // The qualifier is needed because the member function hides the free one of the same name.
    return tidewick::forcedAppearance(theme(), mode_);
}

void QuillionThemeStore::apply() {
    QuillionTheme::setCurrent(theme());
    const QString scheme = quillionSchemeName(forcedAppearance());
    // Going from Graphite in system mode to Nord changes "" to "dark" and signals; going on to
    // Midnight keeps "dark" and stays silent.
    if (scheme != forcedScheme_) {
        forcedScheme_ = scheme;
        emit forcedSchemeChanged();
    }
    if (qGuiApp == nullptr)
        return;
    // Windows redraw at once with the new colours.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->requestUpdate();
}

QVariantMap QuillionThemeStore::swatchColors(const QString& themeID, bool dark) const {
    const auto colours = tidewick::swatchColors(QuillionTheme::named(themeID.toStdString()), dark);
    return {{QStringLiteral("background"), toQColor(colours.background)},
            {QStringLiteral("surface"), toQColor(colours.surface)},
            {QStringLiteral("text"), toQColor(colours.text)},
            {QStringLiteral("accent"), toQColor(colours.accent)}};
}

QString QuillionThemeStore::modeText() const {
    return QString::fromUtf8(rawValue(mode_).data(), rawValue(mode_).size());
}

void QuillionThemeStore::setModeText(const QString& mode) {
    // Text that names no mode is ignored: the mode stays and no signal is sent.
    if (auto parsed = fromRaw<QuillionAppearanceMode>(mode.toStdString()))
        setMode(*parsed);
}

QString QuillionThemeStore::fixedAppearanceNoteText() const {
    return QString::fromStdString(fixedAppearanceNote(theme()).value_or(std::string()));
}

QVariantList QuillionThemeStore::catalog() const {
    QVariantList themes;
    for (const QuillionTheme* theme : QuillionTheme::catalog())
        themes.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(theme->id())},
                                  {QStringLiteral("name"), QString::fromStdString(theme->name())}});
    return themes;
}

// Each id is the raw value that setModeText accepts back, while the title is for display.
QVariantList QuillionThemeStore::modes() const {
    QVariantList modes;
    for (auto mode : allAppearanceModes()) {
        const auto raw = rawValue(mode);
        const auto text = title(mode);
        modes.append(
            QVariantMap{{QStringLiteral("id"), QString::fromUtf8(raw.data(), raw.size())},
                        {QStringLiteral("title"), QString::fromUtf8(text.data(), text.size())}});
    }
    return modes;
}

}  // namespace tidewick

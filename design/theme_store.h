#pragma once
// The user's theme and appearance mode: loaded from the user defaults ("quillion.theme",
// "quillion.appearance"), written back on every change, and applied by making the chosen theme
// the current one and telling every themed view which scheme, if any, is forced.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <string_view>

#include "design/themes.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick {

class UserDefaults;

class QuillionThemeStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The stored ID, kept as read even when it names no theme.
    Q_PROPERTY(QString themeID READ themeIDText WRITE setThemeIDText NOTIFY themeIDChanged)
    // "system", "light" or "dark".
    Q_PROPERTY(QString mode READ modeText WRITE setModeText NOTIFY modeChanged)
    // The built-in theme the ID gives ("system" for an unknown one).
    Q_PROPERTY(QString resolvedThemeID READ resolvedThemeID NOTIFY themeIDChanged)
    Q_PROPERTY(QString themeName READ themeName NOTIFY themeIDChanged)
    Q_PROPERTY(bool isFixedAppearance READ isFixedAppearance NOTIFY themeIDChanged)
    // The footer the appearance settings show under a fixed-appearance theme, else empty.
    Q_PROPERTY(QString fixedAppearanceNote READ fixedAppearanceNoteText NOTIFY themeIDChanged)
    // "light" or "dark" when forced, "" when the windows follow the system.
    Q_PROPERTY(QString forcedScheme READ forcedScheme NOTIFY forcedSchemeChanged)
    // Every built-in theme in swatch order, as {id, name}.
    Q_PROPERTY(QVariantList catalog READ catalog CONSTANT)
    Q_PROPERTY(bool adoptedByApp READ isAdoptedByApp CONSTANT)
    // The appearance modes in order, as {id, title}.
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)

public:
    static constexpr std::string_view themeKey = "quillion.theme";
    static constexpr std::string_view appearanceKey = "quillion.appearance";
    // Whether the application adopts theming; only `Themed` views consult it.
    static inline bool adoptedByApp = true;

    // Loads the choice and makes its theme current; touches nothing else.
    explicit QuillionThemeStore(UserDefaults& defaults, QObject* parent = nullptr);

    // The store of the process, over the standard user defaults.
    static QuillionThemeStore& shared();
    static QuillionThemeStore* create(QQmlEngine*, QJSEngine*);

    const std::string& themeID() const { return themeID_; }
    void setThemeID(const std::string& id);
    QuillionAppearanceMode mode() const { return mode_; }
    void setMode(QuillionAppearanceMode mode);
    const QuillionTheme& theme() const { return QuillionTheme::named(themeID_); }
    std::optional<QuillionAppearance> forcedAppearance() const;

    // Makes the choice take effect: the current theme, the forced scheme, a redraw.
    Q_INVOKABLE void apply();
    // The swatch colours of a theme in a dark or light window: {background, surface, text, accent}.
    Q_INVOKABLE QVariantMap swatchColors(const QString& themeID, bool dark) const;

    QString themeIDText() const { return QString::fromStdString(themeID_); }
    void setThemeIDText(const QString& id) { setThemeID(id.toStdString()); }
    QString modeText() const;
    void setModeText(const QString& mode);
    QString resolvedThemeID() const { return QString::fromStdString(theme().id()); }
    QString themeName() const { return QString::fromStdString(theme().name()); }
    bool isFixedAppearance() const { return theme().isFixedAppearance(); }
    QString fixedAppearanceNoteText() const;
    QString forcedScheme() const { return forcedScheme_; }
    QVariantList catalog() const;
    bool isAdoptedByApp() const { return adoptedByApp; }
    QVariantList modes() const;

signals:
    void themeIDChanged();
    void modeChanged();
    void forcedSchemeChanged();

private:
    UserDefaults& defaults_;
    std::string themeID_;
    QuillionAppearanceMode mode_ = QuillionAppearanceMode::system;
    QString forcedScheme_;
};

}  // namespace tidewick

#pragma once
// The view environment of a themed subtree: the theme ID and scheme its colours resolve in, the
// accessibility wishes, and the accent pair. `Themed` makes one from the theme store and the
// system appearance; the screenshot harness makes one per rendering. Views bind to its colours.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace tidewick {

class QuillionEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString themeID READ themeID WRITE setThemeID NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool highContrast READ highContrast WRITE setHighContrast NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(
        bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY changed)
    // Whether ZovuVivar surfaces of the subtree may use Liquid Glass (never offered here).
    Q_PROPERTY(
        bool allowsLiquidGlass READ allowsLiquidGlass WRITE setAllowsLiquidGlass NOTIFY changed)
    // The accent pair installed on the subtree; the deep tone tints its controls.
    Q_PROPERTY(QColor accentLight READ accentLight WRITE setAccentLight NOTIFY changed)
    Q_PROPERTY(QColor accentDark READ accentDark WRITE setAccentDark NOTIFY changed)

    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor elevated READ elevated NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    // The theme's accent as the tint of the subtree, else the accent pair's deep tone.
    Q_PROPERTY(QColor tint READ tint NOTIFY changed)
    // The platform's window background in this scheme: what a window shows behind its views.
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)

public:
    explicit QuillionEnvironment(QObject* parent = nullptr);

    QString themeID() const { return themeID_; }
    void setThemeID(const QString& value);
    bool dark() const { return dark_; }
    void setDark(bool value);
    bool highContrast() const { return highContrast_; }
    void setHighContrast(bool value);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool value);
    bool reduceTransparency() const { return reduceTransparency_; }
    void setReduceTransparency(bool value);
    bool allowsLiquidGlass() const { return allowsLiquidGlass_; }
    void setAllowsLiquidGlass(bool value) { assign(allowsLiquidGlass_, value); }
    QColor accentLight() const { return accentLight_; }
    void setAccentLight(const QColor& value);
    QColor accentDark() const { return accentDark_; }
    void setAccentDark(const QColor& value);

    // A role by its raw name; an unknown name gives an invalid colour.
    Q_INVOKABLE QColor color(const QString& token) const;
    // The role, or the caller's colour where the theme leaves it open.
    Q_INVOKABLE QColor colorOr(const QString& token, const QColor& fallback) const;

    QColor background() const { return color(QStringLiteral("background")); }
    QColor sidebar() const { return color(QStringLiteral("sidebar")); }
    QColor surface() const { return color(QStringLiteral("surface")); }
    QColor elevated() const { return color(QStringLiteral("elevated")); }
    QColor text() const { return color(QStringLiteral("text")); }
    QColor textSecondary() const { return color(QStringLiteral("textSecondary")); }
    QColor textTertiary() const { return color(QStringLiteral("textTertiary")); }
    QColor separator() const { return color(QStringLiteral("separator")); }
    QColor accent() const { return color(QStringLiteral("accent")); }
    QColor tint() const;
    QColor windowBackground() const;

signals:
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    QString themeID_ = QStringLiteral("system");
    bool dark_ = false;
    bool highContrast_ = false;
    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool allowsLiquidGlass_ = true;
    QColor accentLight_;
    QColor accentDark_;
};

}  // namespace tidewick

#pragma once
// The component rules for QML: each call gives the look of one component in one state as a map
// the views bind to. Colours are Qt colours; a colour that is not drawn is transparent.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantMap>

#include "design/environment.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick {

class QuillionLooks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int pulsePeriod READ pulsePeriod CONSTANT)
    Q_PROPERTY(int checkPopHide READ checkPopHide CONSTANT)
    Q_PROPERTY(double disabledOpacity READ disabledOpacity CONSTANT)
    Q_PROPERTY(double appearRise READ appearRise CONSTANT)
    // What a component sees with no environment given: light, no wishes, the default accent.
    Q_PROPERTY(tidewick::QuillionEnvironment* defaultEnvironment READ defaultEnvironment CONSTANT)

public:
    static QuillionLooks* create(QQmlEngine*, QJSEngine*) { return new QuillionLooks; }

    int pulsePeriod() const;   // ms
    int checkPopHide() const;  // ms
    double disabledOpacity() const;
    double appearRise() const;
    QuillionEnvironment* defaultEnvironment() const { return defaultEnvironment_; }

    // kind: "prominent" or "quiet".
    Q_INVOKABLE QVariantMap button(const QString& kind, const QColor& accentDark, bool dark,
                                   bool highContrast, bool reduceMotion, bool enabled,
                                   bool hovering, bool pressed) const;
    Q_INVOKABLE QVariantMap card(bool lifts, bool dark, bool highContrast, bool reduceMotion,
                                 bool hovering) const;
    Q_INVOKABLE QVariantMap pill(bool tinted, const QColor& accentDark, bool dark) const;
    // {fill, label} of a control filled with `colour` (window_palette_rules.h).
    Q_INVOKABLE QVariantMap filled(const QColor& colour) const;
    // `colour` as text on `background`, at body text's contrast (window_palette_rules.h).
    Q_INVOKABLE QColor ink(const QColor& colour, const QColor& background) const;
    // A shortcut hint after a label of `colour` on `background` (window_palette_rules.h).
    Q_INVOKABLE QColor hint(const QColor& colour, const QColor& background) const;
    // The key such a hint is drawn on there; transparent where it reads on `background` itself.
    Q_INVOKABLE QColor hintPlate(const QColor& colour, const QColor& background) const;
    Q_INVOKABLE QVariantMap halo(double progress) const;
    Q_INVOKABLE QColor tint(const QColor& accentDark, bool dark, bool highContrast) const;
    Q_INVOKABLE QColor label(const QString& level,
                             bool dark) const;     // primary, secondary, tertiary
    Q_INVOKABLE int appearDelay(int index) const;  // ms

    // prominence: "primary", "accent", "secondary"; size: "small", "regular", "large".
    Q_INVOKABLE QVariantMap capsule(const QString& prominence, const QString& size,
                                    const QColor& tint, bool dark, bool highContrast,
                                    bool reduceMotion, bool enabled, bool hovering,
                                    bool pressed) const;
    Q_INVOKABLE QVariantMap pressMotion(bool pressed, bool reduceMotion) const;
    Q_INVOKABLE QVariantMap hoverFade() const;
    Q_INVOKABLE QVariantMap icon(bool showsRestingFill, bool dark, bool highContrast,
                                 bool reduceMotion, bool enabled, bool hovering,
                                 bool pressed) const;
    Q_INVOKABLE QVariantMap segment(bool selected, bool dark, bool highContrast) const;
    // effect: "lift", "fill" or "liftAndFill".
    Q_INVOKABLE QVariantMap hover(const QString& effect, double scale, double radius,
                                  bool isEnabled, bool hovering, bool dark, bool highContrast,
                                  bool reduceMotion) const;
    Q_INVOKABLE QVariantMap appear(bool shown, bool reduceMotion) const;
    Q_INVOKABLE QVariantMap transition(bool reduceMotion) const;

    // material: "regular", "thin", "clear"; a tint that is null or undefined is none.
    Q_INVOKABLE QVariantMap panel(const QString& material, const QString& elevation,
                                  const QVariant& tint, bool reduceTransparency, bool dark,
                                  bool highContrast) const;
    // A fill that is null or undefined is the palette's card colour.
    Q_INVOKABLE QVariantMap softCard(const QVariant& fill, const QString& elevation, bool dark,
                                     bool highContrast) const;
    Q_INVOKABLE QVariantMap insetDock(bool reduceTransparency, bool dark, bool highContrast) const;

private:
    QuillionEnvironment* defaultEnvironment_ = new QuillionEnvironment(this);
};

}  // namespace tidewick

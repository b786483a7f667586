#pragma once
// The ZovuVivar tokens and the springs for QML: the numbers as constants, the colour rules as
// calls, and every motion as an animation description that honours reduce motion:
// {duration (ms), easingType (a value of QML's Easing), overshoot}, so that
// `easing.type: curve.easingType; easing.overshoot: curve.overshoot`.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantMap>

#include "design/zovuvivar_tokens.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick {

// A curve as QML's NumberAnimation takes it.
QVariantMap quillionAnimation(const SoftMotionCurve& curve);

class ZovuVivarStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double radiusControl MEMBER radiusControl_ CONSTANT)
    Q_PROPERTY(double radiusGroup MEMBER radiusGroup_ CONSTANT)
    Q_PROPERTY(double radiusField MEMBER radiusField_ CONSTANT)
    Q_PROPERTY(double radiusCard MEMBER radiusCard_ CONSTANT)
    Q_PROPERTY(double radiusDock MEMBER radiusDock_ CONSTANT)
    Q_PROPERTY(double radiusPanel MEMBER radiusPanel_ CONSTANT)
    Q_PROPERTY(double radiusHud MEMBER radiusHud_ CONSTANT)
    Q_PROPERTY(double iconButton MEMBER iconButton_ CONSTANT)
    Q_PROPERTY(double capsuleSmall MEMBER capsuleSmall_ CONSTANT)
    Q_PROPERTY(double capsuleRegular MEMBER capsuleRegular_ CONSTANT)
    Q_PROPERTY(double capsuleLarge MEMBER capsuleLarge_ CONSTANT)
    Q_PROPERTY(double segmentHeight MEMBER segmentHeight_ CONSTANT)
    Q_PROPERTY(double stagger MEMBER stagger_ CONSTANT)

public:
    static ZovuVivarStyle* create(QQmlEngine*, QJSEngine*) { return new ZovuVivarStyle; }

    // "solid" or "material" (there is no Liquid Glass here).
    Q_INVOKABLE QString surfaceKind(bool reduceTransparency) const;
    Q_INVOKABLE QColor solidSurface(bool dark) const;
    Q_INVOKABLE QColor cardSurface(bool dark) const;
    Q_INVOKABLE QColor ink(bool dark) const;
    Q_INVOKABLE QColor activeColor(bool dark) const;
    // role: "track", "rest", "hover" or "pressed".
    Q_INVOKABLE QColor fill(const QString& role, bool dark, bool increasedContrast) const;
    // {width, inner, outer}: a colour that is not drawn is transparent.
    Q_INVOKABLE QVariantMap hairline(const QString& surfaceKind, bool dark,
                                     bool increasedContrast) const;
    // elevation: "flat", "card", "panel" or "floating"; {contactOpacity, contactRadius, contactY,
    // ambientOpacity, ambientRadius, ambientY}.
    Q_INVOKABLE QVariantMap shadow(const QString& elevation, bool dark) const;
    // role: "appear", "dismiss", "selection", "hover", "press" or "pop".
    Q_INVOKABLE QVariantMap motion(const QString& role, bool reduceMotion) const;
    // One of the module's three springs ("snappy", "smooth", "bouncy"), or any spring.
    Q_INVOKABLE QVariantMap quillionMotion(const QString& name, bool reduceMotion) const;
    Q_INVOKABLE QVariantMap spring(double response, double dampingFraction,
                                   bool reduceMotion) const;

private:
    double radiusControl_ = ZovuVivar::Radius::control;
    double radiusGroup_ = ZovuVivar::Radius::group;
    double radiusField_ = ZovuVivar::Radius::field;
    double radiusCard_ = ZovuVivar::Radius::card;
    double radiusDock_ = ZovuVivar::Radius::dock;
    double radiusPanel_ = ZovuVivar::Radius::panel;
    double radiusHud_ = ZovuVivar::Radius::hud;
    double iconButton_ = ZovuVivar::Size::iconButton;
    double capsuleSmall_ = ZovuVivar::Size::capsuleSmall;
    double capsuleRegular_ = ZovuVivar::Size::capsuleRegular;
    double capsuleLarge_ = ZovuVivar::Size::capsuleLarge;
    double segmentHeight_ = ZovuVivar::Size::segmentHeight;
    double stagger_ = ZovuVivar::Motion::stagger;
};

}  // namespace tidewick

#pragma once
// The desktop's light or dark scheme and accessibility wishes, as design-system views read them:
// the desktop portal's settings on the session bus, followed while the application runs, with
// the TIDEWICK_* environment overrides of appearance_environment.h laid over them.

#include <QtQml/qqmlregistration.h>
#include <QDBusVariant>
#include <QObject>

#include "design/appearance_environment.h"

class QQmlEngine;
class QJSEngine;

namespace tidewick {

class QuillionSystemAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)

public:
    static QuillionSystemAppearance& shared();
    static QuillionSystemAppearance* create(QQmlEngine*, QJSEngine*);

    const AppearanceEnvironment& current() const { return current_; }
    bool dark() const { return current_.dark; }
    bool highContrast() const { return current_.highContrast; }
    bool reduceMotion() const { return current_.reduceMotion; }
    bool reduceTransparency() const { return current_.reduceTransparency; }

signals:
    void changed();

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QuillionSystemAppearance();
    void update();

    AppearanceEnvironment desktop_;
    AppearanceEnvironment current_;
};

}  // namespace tidewick

#pragma once
// The application on the session bus: the standard application interface (activation, and
// "Open" with file URIs, which is how the file manager's "Send to" reaches it) and an interface
// of our own for the scripted actions, both on one object.
//
//   name:   app.tidewick.Tidewick            path: /app/tidewick/Tidewick
//   org.freedesktop.Application   Activate(a{sv}), Open(as, a{sv}), ActivateAction(s, av, a{sv})
//   app.tidewick.Tidewick.Automation
//       ListDevices() -> a(sss)              id, name, detail
//       SearchDevices(s) -> a(sss)
//       DevicesFor(as) -> a(sss)
//       SendFiles(as files, s device, b waitUntilSent) -> s
//       SendText(s text, s device) -> s
// A failed action answers the error "app.tidewick.Tidewick.Error.Failed" with its one line.

#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <functional>
#include <memory>

namespace tidewick::app {

class AutomationCenter;
class ScriptedActions;

class AutomationBus : public QDBusVirtualObject {
    Q_OBJECT
public:
    static const QString serviceName;
    static const QString objectPath;
    static const QString automationInterface;
    static const QString failedError;

    AutomationBus(AutomationCenter& center, ScriptedActions& actions,
                  std::function<void()> activate, QObject* parent = nullptr);

    // Registers the object and (unless `claimName` is false) the name; false when the bus is
    // missing or the name is taken.
    bool registerOn(QDBusConnection connection, bool claimName = true);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    AutomationCenter& center_;
    ScriptedActions& actions_;
    std::function<void()> activate_;
};

}  // namespace tidewick::app

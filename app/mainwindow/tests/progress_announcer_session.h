#pragma once
// Test support for the main window's parts: the fake desktop services of
// data/progress_announcer_session.py on a private session bus of their own (dbus-run-session),
// the accessibility bus's status and a file manager; and an application model without an engine.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <optional>

#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/test_paths.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app::testing {

// What an application model needs while no engine is built.
inline AppEnvironment modelEnvironment(UserDefaults& defaults) {
    struct NoTile final : DockTile {
        void show(double) override {}
        void clear() override {}
    };
    AppEnvironment env;
    env.defaults = &defaults;
    env.timers = std::make_shared<ManualMainTimers>();
    env.desktop = std::make_shared<RecordingDesktop>();
    env.dockTile = std::make_shared<NoTile>();
    env.trust = std::make_shared<TrustedDeviceStore>();
    env.media = savedFiles;
    env.operations = engineTransferOperations();
    env.engineThreads = 1;
    return env;
}

class FakeDesktopSession : public SessionFake {
public:
    explicit FakeDesktopSession(bool screenReaderOn)
        : SessionFake(QString::fromStdString(tidewick::testing::testDataDir() +
                                             "/progress_announcer_session.py"),
                      {screenReaderOn ? QStringLiteral("on") : QStringLiteral("off")},
                      QStringLiteral("mainwindow-parts-session")) {}

    void setScreenReader(bool on) {
        auto call = control(QStringLiteral("SetScreenReader"));
        call << on;
        bus().call(call);
    }
    void releaseFileManager() { bus().call(control(QStringLiteral("ReleaseFileManager"))); }
    QJsonArray calls() {
        QDBusReply<QString> reply = bus().call(control(QStringLiteral("Calls")));
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }

private:
    static QDBusMessage control(const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                              QStringLiteral("/test"),
                                              QStringLiteral("test.Control"), method);
    }
};

}  // namespace tidewick::app::testing

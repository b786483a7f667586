#pragma once
// The fake desktop services of data/progress_announcer_session.py on a private session bus of
// their own (dbus-run-session): the accessibility bus's status and a file manager.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <optional>

#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/test_paths.h"

namespace tidewick::app::testing {

class FakeDesktopSession {
public:
    explicit FakeDesktopSession(bool screenReaderOn) {
        process_.setProgram(QStringLiteral("dbus-run-session"));
        process_.setArguments({QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                               QString::fromStdString(tidewick::testing::testDataDir() +
                                                      "/progress_announcer_session.py"),
                               screenReaderOn ? QStringLiteral("on") : QStringLiteral("off")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        QByteArray line;
        processEventsUntil([&] {
            process_.waitForReadyRead(50);
            line += process_.readAll();
            return line.contains('\n') || process_.state() == QProcess::NotRunning;
        });
        const auto text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QStringLiteral("ready ")))
            bus_.emplace(QDBusConnection::connectToBus(text.mid(6), name));
    }
    ~FakeDesktopSession() {
        bus_.reset();
        QDBusConnection::disconnectFromBus(name);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return bus_ && bus_->isConnected(); }
    QDBusConnection& bus() { return *bus_; }

    void setScreenReader(bool on) {
        auto call = control(QStringLiteral("SetScreenReader"));
        call << on;
        bus_->call(call);
    }
    void releaseFileManager() { bus_->call(control(QStringLiteral("ReleaseFileManager"))); }
    QJsonArray calls() {
        QDBusReply<QString> reply = bus_->call(control(QStringLiteral("Calls")));
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }

    static inline const QString name = QStringLiteral("mainwindow-parts-session");

private:
    static QDBusMessage control(const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                              QStringLiteral("/test"),
                                              QStringLiteral("test.Control"), method);
    }

    QProcess process_;
    std::optional<QDBusConnection> bus_;
};

}  // namespace tidewick::app::testing

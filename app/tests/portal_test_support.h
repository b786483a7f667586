#pragma once
// A session bus of the test's own, and the desktop portal's file chooser on it: it remembers
// the call and answers with the scripted URIs.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app::testing {

using tidewick::testing::ScratchFolder;

// The desktop portal's file chooser: it remembers the call, answers with the request handle the
// caller can foresee, then sends the request's Response with the scripted answer.
class FakeFileChooserPortal final : public QDBusVirtualObject {
public:
    explicit FakeFileChooserPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.member() != QStringLiteral("OpenFile") || message.arguments().size() != 3)
            return false;
        title = message.arguments().at(1).toString();
        options = qdbus_cast<QVariantMap>(message.arguments().at(2));
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                               QLatin1Char('/') +
                               options.value(QStringLiteral("handle_token")).toString();
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        auto response = QDBusMessage::createSignal(
            handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << answer << QVariantMap{{QStringLiteral("uris"), uris}};
        bus_.send(response);
        return true;
    }

    uint answer = 0;
    QStringList uris;
    QString title;
    QVariantMap options;

private:
    QDBusConnection bus_;
};

// A session bus of the test's own, and a client connection to it.
class PrivateBus {
public:
    PrivateBus() {
        if (!tidewick::testing::haveTool("dbus-daemon"))
            return;
        address_ = QString::fromStdString(
                       tidewick::testing::commandOutput(
                           "dbus-daemon --session --fork --print-address=1 --print-pid=3 3>" +
                           (folder_.path() / "pid").string()))
                       .trimmed();
    }
    ~PrivateBus() {
        for (const auto& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (!address_.isEmpty())
            tidewick::testing::runCommand("kill $(cat " + (folder_.path() / "pid").string() + ")");
    }
    bool running() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    ScratchFolder folder_{"chooser-bus"};
    QString address_;
    QStringList names_;
};

}  // namespace tidewick::app::testing

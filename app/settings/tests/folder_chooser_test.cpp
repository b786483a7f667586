#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <optional>

#include "app/core/tests/core_test_support.h"
#include "app/settings/folder_chooser.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

// The desktop portal's file chooser as far as choosing a folder goes: it remembers the call,
// answers with the request handle the caller can foresee, then sends the request's Response.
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

// Runs the chooser and waits for its one answer.
std::optional<FolderChoice> chooseThrough(PortalFolderChooser& chooser) {
    std::optional<FolderChoice> result;
    int answers = 0;
    chooser.choose(QStringLiteral("Choose where received files are saved."),
                   [&](FolderChoice choice) {
                       result = std::move(choice);
                       ++answers;
                   });
    testing::processEventsUntil([&] { return answers > 0; }, 10);
    QCoreApplication::processEvents();
    EXPECT_LE(answers, 1);
    return result;
}

TEST(PortalFolderChooser, AsksThePortalForOneFolderOnAPrivateBus) {
    if (!tidewick::testing::haveTool("dbus-daemon"))
        GTEST_SKIP() << "needs dbus-daemon";
    tidewick::testing::ScratchFolder folder("folder-portal");
    const auto address =
        QString::fromStdString(
            tidewick::testing::commandOutput("dbus-daemon --session --fork --print-address=1 "
                                             "--print-pid=3 3>" +
                                             (folder.path() / "pid").string()))
            .trimmed();
    ASSERT_FALSE(address.isEmpty());
    {
        auto client = QDBusConnection::connectToBus(address, QStringLiteral("chooser-client"));
        ASSERT_TRUE(client.isConnected());
        PortalFolderChooser chooser(client);

        // No portal on the bus: the chooser says so instead of acting as if cancelled.
        auto missing = chooseThrough(chooser);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->folder, std::nullopt);
        EXPECT_EQ(missing->error, QStringLiteral("Couldn't open the folder chooser."));

        auto service = QDBusConnection::connectToBus(address, QStringLiteral("chooser-portal"));
        FakeFileChooserPortal portal(service);
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                  &portal));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        portal.uris = {QStringLiteral("file:///srv/In%20Box")};
        auto chosen = chooseThrough(chooser);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->folder, std::filesystem::path("/srv/In Box"));
        EXPECT_TRUE(chosen->error.isEmpty());
        EXPECT_EQ(portal.title, QStringLiteral("Choose where received files are saved."));
        EXPECT_EQ(portal.options.value(QStringLiteral("directory")), QVariant(true));
        EXPECT_EQ(portal.options.value(QStringLiteral("multiple")), QVariant(false));
        EXPECT_EQ(portal.options.value(QStringLiteral("modal")), QVariant(true));
        EXPECT_EQ(portal.options.value(QStringLiteral("accept_label")), QVariant("Choose"));

        // Cancelled (response 1), or an answer that is not a local folder: no folder, no error.
        struct Case {
            uint answer;
            QStringList uris;
        };
        for (const auto& entry : {Case{1, {}}, Case{0, {QStringLiteral("https://host/x")}}}) {
            portal.answer = entry.answer;
            portal.uris = entry.uris;
            auto none = chooseThrough(chooser);
            ASSERT_TRUE(none);
            EXPECT_EQ(none->folder, std::nullopt);
            EXPECT_TRUE(none->error.isEmpty());
        }
        service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("chooser-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("chooser-portal"));
    tidewick::testing::runCommand("kill $(cat " + (folder.path() / "pid").string() + ")");
}

}  // namespace
}  // namespace tidewick::app

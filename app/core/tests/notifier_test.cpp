// Notifications against a notification service written in Python, on a private session bus
// that dbus-run-session starts: what is posted for a request and a finished transfer, the
// actions that answer, the withdrawal when the request is answered in the panel, and forged
// actions from another bus name.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWindow>

#include <optional>

#include "app/core/app_model.h"
#include "app/core/notifications.h"
#include "app/core/request_queue.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/window_coordinator.h"
#include "app/tray/status_notifier_item.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

using testing::ManualMainTimers;
using testing::processEventsUntil;
using testing::RecordingDesktop;
using tidewick::testing::ScratchFolder;

// dbus-run-session with the fake service; the bus it made, and the service's control object.
class FakeNotificationService : public testing::SessionFake {
public:
    // The script runs under the shared session helper with its own connection name, so the test
    // talks to the private bus and not to the desktop's real notification service.
    FakeNotificationService()
        : SessionFake(
              QString::fromStdString(tidewick::testing::testDataDir() + "/fake_notifications.py"),
              {}, QStringLiteral("notifier-test")) {}

    // Fetches the service's log over the bus with a blocking call and parses the JSON text. The
    // array is a snapshot: calls made later show up only when it is fetched again.
    QJsonArray calls() {
        QDBusReply<QString> reply = bus().call(control(QStringLiteral("Calls")));
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }
    // Keeps the order of the log, so index 0 is the first call of that name and the index goes on
    // counting through a whole test. Wait until the call has been made before indexing, since an
    // index past the end of the array is not allowed.
    QJsonArray callsNamed(const QString& name) {
        QJsonArray named;
        for (const auto& call : calls())
            if (call.toObject().value(QStringLiteral("call")).toString() == name)
                named.append(call);
        return named;
    }
    void invoke(uint id, const QString& key) { send(QStringLiteral("Invoke"), id, key); }
    void forge(uint id, const QString& key) { send(QStringLiteral("Forge"), id, key); }

private:
    // The control object answers on the same bus name as the notification service but on its own
    // path and interface, so these requests never mix with the real notification calls.
    QDBusMessage control(const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/test"),
                                              QStringLiteral("test.Control"), method);
    }
    // The ID must stay a uint, as D-Bus matches arguments by type and notification IDs are
    // unsigned 32-bit. The call blocks for the reply, so two sends in a row reach the script in
    // the order written.
    void send(const QString& method, uint id, const QString& key) {
        auto call = control(method);
        call << id << key;
        bus().call(call);
    }
};

// Leaves the last field, the text carried inside the request, empty. That makes it a plain file;
// the link and message requests below fill that field in and are announced differently.
IncomingRequest::File notifierFile(std::string id, std::string name, std::int64_t size,
                                   std::string type = "application/octet-stream") {
    return {std::move(id), std::move(name), size, std::move(type), std::nullopt};
}

// Member order matters: the model holds a pointer to the defaults, which live in the scratch
// folder, so it is declared after both and destroyed before them.
struct NotifierFixture {
    ScratchFolder folder{"notifier"};
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<RequestQueue> queue = std::make_shared<RequestQueue>();
    std::unique_ptr<AppModel> model;
    bool active = false;
    int panelsShown = 0;

    // The model and the notifier work on this one queue, so a decision made through either is seen
    // by both. The manual timers are handed over without keeping a reference, so no test here can
    // advance them.
    NotifierFixture() {
        AppEnvironment env;
        env.defaults = &defaults;
        env.timers = std::make_shared<ManualMainTimers>();
        env.desktop = desktop;
        env.dockTile = std::make_shared<LauncherEntryTile>();
        env.trust = std::make_shared<TrustedDeviceStore>();
        env.favouritesFile = folder.path() / "favourites.json";
        env.presenter = queue;
        env.media = savedFiles;
        env.operations = engineTransferOperations();
        env.engineThreads = 1;
        model = std::make_unique<AppModel>(std::move(env));
        queue->showPanel = [this](const IncomingItem&) { ++panelsShown; };
    }

    // The activity callback reads the fixture's flag each time it is asked, so a test can switch
    // between background and active midway. It captures the fixture, which must therefore outlive
    // the notifier. The fixed clock keeps results the same from run to run.
    std::unique_ptr<Notifier> notifier(QDBusConnection bus) {
        Notifier::Options options;
        options.bus = bus;
        options.isActive = [this] { return active; };
        options.desktop = desktop;
        options.now = [] { return timestampFromUnix(1'700'000'000.9); };
        return std::make_unique<Notifier>(std::move(options));
    }

    // A fresh random ID per request lets several go through one queue without being confused; the
    // tests resolve and expire requests by that ID.
    static IncomingRequest request(std::vector<IncomingRequest::File> files) {
        IncomingRequest made;
        made.id = Uuid::random();
        made.sender.alias = "Ada's Phone";
        made.sender.fingerprint = "ADA";
        made.files = std::move(files);
        return made;
    }
};

// A started notifier on the fake service's bus, counting what it has posted.
class NotifierOnBus : public ::testing::Test {
protected:
    // A failed assertion here skips the test body. The order counts: the notifier is started
    // first, then events run until it can alert, because a request decided earlier could find it
    // not ready to post.
    void SetUp() override {
        ASSERT_TRUE(service.ready()) << "dbus-run-session or python3-dbus is missing";
        notifier = f.notifier(service.bus());
        notifier->start(*f.model, *f.queue);
        ASSERT_TRUE(processEventsUntil([&] { return notifier->canAlert(); }));
        // Actions count only for notifications the notifier knows the service's ID of.
        QObject::connect(notifier.get(), &Notifier::posted, [this] { ++posted; });
    }

    // Destroyed in reverse order: the notifier goes first, while the fixture its callbacks point
    // into and the service it talks to still exist.
    FakeNotificationService service;
    NotifierFixture f;
    std::unique_ptr<Notifier> notifier;
    int posted = 0;
};

// One long sequence on a single service: the posted count and the call logs grow from step to
// step, so the expected numbers and indexes below depend on the steps before them.
TEST_F(NotifierOnBus, RequestNotificationsAnswerAndWithdraw) {
    // Four files while the application is in the background: one notification, no panel.
    auto four = NotifierFixture::request(
        {notifierFile("1", "notes.txt", 1000), notifierFile("2", "in/<b>draft.md", 1000),
         notifierFile("3", "photo.jpg", 1000), notifierFile("4", "song.mp3", 1000)});
    // Stays empty until the queue calls back, which tells "not answered yet" apart from a refusal.
    std::optional<IncomingDecision> decision;
    f.queue->decide(four, [&](IncomingDecision d) { decision = std::move(d); });
    ASSERT_TRUE(processEventsUntil([&] { return posted == 1; }));
    const auto first = service.callsNamed("Notify")[0].toObject();
    const uint id = static_cast<uint>(first.value("id").toInt());
    // The title counts the four files, while the body names the first three without their folders
    // and counts the rest. The sizes are summed: 4 times 1000 bytes reads as 4 KB.
    EXPECT_EQ(first.value("summary").toString().toStdString(),
              "Ada's Phone wants to send you 4 files");
    // The service reads markup in bodies, so a name that looks like a tag is escaped.
    EXPECT_EQ(first.value("body").toString().toStdString(),
              "notes.txt, &lt;b&gt;draft.md, photo.jpg, and 1 more \u00B7 4 KB");
    // D-Bus sends actions as one flat list of key and label in turn. The key "default" stands for
    // a click on the notification itself, so its pair comes on top of the visible buttons.
    const QStringList actions{"default",          "Show",    "tidewick.accept", "Accept",
                              "tidewick.decline", "Decline", "tidewick.show",   "Show"};
    EXPECT_EQ(first.value("actions").toVariant().toStringList(), actions);
    EXPECT_EQ(first.value("hints").toObject().value("desktop-entry").toString(), "tidewick");
    EXPECT_EQ(f.panelsShown, 0);
    EXPECT_EQ(IncomingInbox::shared().count(), 1);

    // Accept from another bus name is dropped; Show from the service fronts the panel. The
    // forged signal reached the bus first, so by the time the panel shows it has been seen.
    service.forge(id, "tidewick.accept");
    service.invoke(id, "tidewick.show");
    ASSERT_TRUE(processEventsUntil([&] { return f.panelsShown == 1; }));
    // Show must only bring up the panel: the request stays undecided and current, so the Accept
    // that follows still has something to answer.
    EXPECT_FALSE(decision);
    EXPECT_TRUE(f.queue->current());

    // Accept from the service: every file into the default folder, no lasting trust; the
    // answered request's notification is closed.
    service.invoke(id, "tidewick.accept");
    ASSERT_TRUE(processEventsUntil([&] { return decision.has_value(); }));
    EXPECT_EQ(*decision, IncomingDecision::acceptAll(four));
    EXPECT_FALSE(decision->saveFolder);
    EXPECT_FALSE(decision->alwaysAcceptFromSender);
    // Closing has no signal that the fixture counts, so the service's own log is polled while
    // events run.
    ASSERT_TRUE(
        processEventsUntil([&] { return service.callsNamed("CloseNotification").size() == 1; }));
    EXPECT_EQ(service.callsNamed("CloseNotification")[0].toObject().value("id").toInt(),
              static_cast<int>(id));

    // A link, answered in the panel: its notification goes too.
    auto link = NotifierFixture::request(
        {{"t", "link.txt", 20, "text/plain", std::string("https://example.org/a")}});
    std::optional<IncomingDecision> linkDecision;
    f.queue->decide(link, [&](IncomingDecision d) { linkDecision = std::move(d); });
    ASSERT_TRUE(processEventsUntil([&] { return posted == 2; }));
    const auto linkPosted = service.callsNamed("Notify")[1].toObject();
    EXPECT_EQ(linkPosted.value("summary").toString(), "Link from Ada's Phone");
    // Skips the first two entries, the "default" key and its label. For a link, Copy takes the
    // place of Accept.
    EXPECT_EQ(linkPosted.value("actions").toVariant().toStringList().mid(2),
              (QStringList{"tidewick.copy", "Copy", "tidewick.decline", "Decline", "tidewick.show",
                           "Show"}));
    // Stands in for the panel's refusal. The callback has run by the time this returns, as the
    // next check processes no events; the notification's withdrawal still has to travel over the
    // bus.
    f.queue->resolve(link.id, false);
    ASSERT_TRUE(linkDecision && !linkDecision->isAccept());
    ASSERT_TRUE(
        processEventsUntil([&] { return service.callsNamed("CloseNotification").size() == 2; }));
    EXPECT_EQ(service.callsNamed("CloseNotification")[1].toObject().value("id").toInt(),
              linkPosted.value("id").toInt());

    // Copy on a message: the text goes to the clipboard and the request is accepted.
    auto message =
        NotifierFixture::request({{"m", "note.txt", 5, "text/plain", std::string("hello")}});
    std::optional<IncomingDecision> messageDecision;
    f.queue->decide(message, [&](IncomingDecision d) { messageDecision = std::move(d); });
    ASSERT_TRUE(processEventsUntil([&] { return posted == 3; }));
    EXPECT_EQ(service.callsNamed("Notify")[2].toObject().value("summary").toString().toStdString(),
              "Message from Ada's Phone");
    service.invoke(
        static_cast<uint>(service.callsNamed("Notify")[2].toObject().value("id").toInt()),
        "tidewick.copy");
    ASSERT_TRUE(processEventsUntil([&] { return messageDecision.has_value(); }));
    EXPECT_TRUE(messageDecision->isAccept());
    // Exactly one entry: the link before it was declined, so its address was never copied.
    EXPECT_EQ(f.desktop->copied, std::vector<std::string>{"hello"});

    // While the application is active the panel opens and nothing is posted.
    f.active = true;
    f.queue->decide(NotifierFixture::request({notifierFile("1", "a.txt", 1)}),
                    [](IncomingDecision) {});
    // One panel from the Show action earlier and one from this request. It opens during the call
    // to decide, with no events processed in between.
    EXPECT_EQ(f.panelsShown, 2);
    // Ends the request nobody answers, so it does not stay current in the queue. The ID comes from
    // the queue because the request was built in place.
    f.queue->expire(f.queue->current()->id);
    EXPECT_EQ(service.callsNamed("Notify").size(), 3);
}

// Without a tray host on the bus the tray item is never shown: the first close of the main
// window says where Tidewick went, later closes say nothing; with a tray, no close does.
TEST_F(NotifierOnBus, TheFirstCloseWithoutATrayTellsWhereTidewickWent) {
    // The private bus has no tray host, so the item stays unregistered. That is the state handed
    // to the notifier on each close below.
    auto item = StatusNotifierItem::watchOn(service.bus());
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->isRegistered());
    ScratchFolder folder("background");
    UserDefaults defaults(folder.path() / "defaults.json");
    WindowCoordinator::Options options;
    options.defaults = &defaults;
    // The coordinator is given pointers to the state and the defaults, so both are declared before
    // it and outlive it.
    MainWindowState state;
    options.state = &state;
    WindowCoordinator coordinator(options);
    QObject::connect(&coordinator, &WindowCoordinator::mainWindowClosed,
                     [&] { notifier->mainWindowClosed(item->isRegistered()); });
    QWindow window;
    window.resize(300, 200);
    coordinator.attach(&window, {}, {});
    // Both waits are needed: the close must act on a window that is really visible, and the next
    // round must start from one that has left the screen.
    for (int close = 0; close < 3; ++close) {
        coordinator.showMain();
        ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }));
        window.close();
        ASSERT_TRUE(processEventsUntil([&] { return !state.isOnScreen(); }));
    }
    ASSERT_TRUE(processEventsUntil([&] { return posted == 1; }));
    // The result is ignored on purpose. This gives an unwanted second notice time to arrive, and
    // the size check below then catches it.
    processEventsUntil([&] { return posted > 1; }, 1);
    const auto notices = service.callsNamed("Notify");
    ASSERT_EQ(notices.size(), 1);
    const auto notice = notices[0].toObject();
    EXPECT_EQ(notice.value("summary").toString(), "Tidewick is still running");
    EXPECT_TRUE(notice.value("body").toString().contains(
        "Open Tidewick again from your applications to bring its window back."))
        << notice.value("body").toString().toStdString();

    // Another run, with a tray that shows the item: closing says nothing.
    auto withTray = f.notifier(service.bus());
    // This notifier is not started on the model and queue; refreshing the settings is enough for
    // it to become able to alert.
    withTray->refreshSettings();
    ASSERT_TRUE(processEventsUntil([&] { return withTray->canAlert(); }));
    withTray->mainWindowClosed(true);
    processEventsUntil([&] { return service.callsNamed("Notify").size() > 1; }, 1);
    // The same service is still logging, so the one call is the notice from the first part and the
    // close with a tray added none.
    EXPECT_EQ(service.callsNamed("Notify").size(), 1);
}

TEST_F(NotifierOnBus, FinishedTransfersReportedOnceWithTheirFiles) {
    // The three transfers differ in their history: one finishes while watched, one was finished
    // when first seen and one is cancelled. The copies are made before the states are set, so each
    // gets its own.
    TransferSnapshot incoming;
    incoming.id = Uuid::random();
    incoming.direction = TransferDirection::incoming;
    incoming.peer.alias = "Ada's Phone";
    incoming.files = {{"1", "report.pdf", 10, "application/pdf", 10, TransferFileState::done(),
                       std::filesystem::path("/tmp/in/report.pdf")}};
    TransferSnapshot finishedAtStart = incoming;
    finishedAtStart.id = Uuid::random();
    finishedAtStart.state = TransferState::finished();
    TransferSnapshot cancelled = incoming;
    cancelled.id = Uuid::random();

    incoming.state = TransferState::transferring();
    cancelled.state = TransferState::transferring();
    // The first list is the starting point, so the transfer already finished in it counts as old.
    // The second list reports the one that went from transferring to finished, and the third
    // repeats it and must post nothing. Three lists therefore give one notification.
    notifier->transfersChanged({incoming, finishedAtStart, cancelled});
    incoming.state = TransferState::finished();
    cancelled.state = TransferState::cancelled();
    notifier->transfersChanged({incoming, finishedAtStart, cancelled});
    notifier->transfersChanged({incoming, finishedAtStart, cancelled});
    ASSERT_TRUE(processEventsUntil([&] { return posted == 1; }));
    const auto reported = service.callsNamed("Notify")[0].toObject();
    EXPECT_EQ(reported.value("summary").toString(),
              QString::fromUtf8("Received \u201Creport.pdf\u201D from Ada's Phone"));
    EXPECT_EQ(reported.value("actions").toVariant().toStringList().mid(2),
              (QStringList{"tidewick.reveal", "Show in Folder", "tidewick.open", "Open"}));
    // The hint asks the service not to play its own sound; the fake logs its value as text.
    EXPECT_EQ(reported.value("hints").toObject().value("suppress-sound").toString(), "1");

    // Clicking the notification shows the file in the file manager.
    service.invoke(static_cast<uint>(reported.value("id").toInt()), "default");
    ASSERT_TRUE(processEventsUntil([&] { return f.desktop->revealed.size() == 1; }));
    EXPECT_EQ(f.desktop->revealed[0], std::vector<std::filesystem::path>{"/tmp/in/report.pdf"});
    EXPECT_EQ(service.callsNamed("Notify").size(), 1);
}

// Needs no bus: the text is built from the request alone, so the wording can be checked without
// starting a service.
TEST(NotifierTexts, RequestBodiesAndTitles) {
    struct Row {
        std::vector<std::string> names;
        std::string title, body;
    };
    // The rows sit around the limit of three names. Three files are all named, with "and" before
    // the last; six show three names and 6 - 3 = 3 more. At 1000 bytes a file the totals read 1, 3
    // and 6 KB, and "c/d.txt" loses its folder.
    const std::vector<Row> rows = {
        {{"a.txt"}, "Ada's Phone wants to send you 1 file", "a.txt \u00B7 1 KB"},
        {{"a.txt", "b.txt", "c/d.txt"},
         "Ada's Phone wants to send you 3 files",
         "a.txt, b.txt, and d.txt \u00B7 3 KB"},
        {{"a", "b", "c", "d", "e", "f"},
         "Ada's Phone wants to send you 6 files",
         "a, b, c, and 3 more \u00B7 6 KB"},
    };
    for (const auto& row : rows) {
        std::vector<IncomingRequest::File> files;
        for (const auto& name : row.names)
            files.push_back(notifierFile(name, name, 1000));
        const auto content = requestNotification(NotifierFixture::request(files));
        EXPECT_EQ(content.title.toStdString(), row.title);
        EXPECT_EQ(content.body.toStdString(), row.body);
        EXPECT_EQ(content.category, "tidewick.request");
    }
    const std::string longText(300, 'x');
    const auto message = requestNotification(
        NotifierFixture::request({{"t", "m.txt", 300, "text/plain", longText}}));
    EXPECT_EQ(message.title, "Message from Ada's Phone");
    // A long message is cut: 300 characters go in and 200 come out.
    EXPECT_EQ(message.body.size(), 200);
    EXPECT_EQ(message.category, "tidewick.message");
    // A message has its own category but still an identifier that starts like a request's, since
    // it too waits for an answer.
    EXPECT_TRUE(message.identifier.startsWith("request."));
}

}  // namespace
}  // namespace tidewick::app

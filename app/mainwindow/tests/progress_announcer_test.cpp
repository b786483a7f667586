#include "app/mainwindow/progress_announcer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>

#include <memory>
#include <string>
#include <vector>

#include "app/core/app_model.h"
#include "app/mainwindow/tests/progress_announcer_session.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

struct RecordingAnnouncer final : Announcer {
    void announce(const QString& text) override { spoken.push_back(text.toStdString()); }
    std::vector<std::string> spoken;
};

struct SwitchableReader final : ScreenReaderState {
    bool isOn() const override { return on; }
    bool on = true;
};

TransferSnapshot transfer(int id, TransferDirection direction, TransferState state,
                          std::int64_t transferred = 0, std::int64_t size = 100) {
    TransferSnapshot snapshot;
    snapshot.id.bytes[15] = static_cast<std::uint8_t>(id);
    snapshot.direction = direction;
    snapshot.peer.alias = id == 1 ? "Otter %2" : "Heron";  // "%2" stays as it is
    snapshot.state = std::move(state);
    TransferFileSnapshot file;
    file.name = "a.bin";
    file.size = size;
    file.transferred = transferred;
    file.state = TransferFileState::transferring();
    snapshot.files = {file};
    return snapshot;
}

struct AnnouncerFixture {
    std::shared_ptr<RecordingAnnouncer> spoken = std::make_shared<RecordingAnnouncer>();
    std::shared_ptr<SwitchableReader> reader = std::make_shared<SwitchableReader>();
    ProgressAnnouncer announcer{spoken, reader};
    std::vector<std::string> said() { return std::exchange(spoken->spoken, {}); }
};

using Dir = TransferDirection;
using S = TransferState;
using Said = std::vector<std::string>;

TEST(ProgressAnnouncer, SpeaksQuartersAndTheEndOfWhatItSawRunning) {
    AnnouncerFixture f;
    auto& a = f.announcer;
    // Already over when first seen: silent.
    a.handle({transfer(2, Dir::outgoing, S::finished(), 100)});
    EXPECT_EQ(f.said(), Said{});

    // Running from 10 % to 80 %: only the highest quarter passed; 100 % is told by the end.
    a.handle({transfer(1, Dir::incoming, S::transferring(), 10)});
    EXPECT_EQ(f.said(), Said{});
    a.handle({transfer(1, Dir::incoming, S::transferring(), 80)});
    EXPECT_EQ(f.said(), Said{"Receiving from Otter %2: 75 percent"});
    a.handle({transfer(1, Dir::incoming, S::transferring(), 60)});  // backwards (a retry)
    a.handle({transfer(1, Dir::incoming, S::transferring(), 79)});
    a.handle({transfer(1, Dir::incoming, S::transferring(), 100)});
    EXPECT_EQ(f.said(), Said{});
    a.handle({transfer(1, Dir::incoming, S::finished(), 100)});
    a.handle({transfer(1, Dir::incoming, S::finished(), 100)});  // republished: once
    EXPECT_EQ(f.said(), Said{"Received from Otter %2"});

    // Waiting, then declined.
    a.handle({transfer(3, Dir::outgoing, S::waitingForAcceptance())});
    a.handle({transfer(3, Dir::outgoing, S::declined())});
    EXPECT_EQ(f.said(), Said{"Declined by Heron"});
}

TEST(ProgressAnnouncer, EndTextsFollowTheState) {
    auto withErrors = transfer(4, Dir::outgoing, S::finishedWithErrors());
    auto failedFile = withErrors.files[0];
    failedFile.state = TransferFileState::failed("gone");
    withErrors.files = {failedFile, failedFile, withErrors.files[0]};
    struct Row {
        TransferSnapshot snapshot;
        std::optional<std::string> text;
    };
    for (const auto& row :
         std::vector<Row>{{transfer(4, Dir::outgoing, S::finished()), "Sent to Heron"},
                          {transfer(4, Dir::incoming, S::finished()), "Received from Heron"},
                          {withErrors, "Finished with 2 failed"},
                          {transfer(4, Dir::incoming, S::declined()), "Declined by Heron"},
                          {transfer(4, Dir::outgoing, S::cancelled()), "Transfer cancelled"},
                          {transfer(4, Dir::outgoing, S::failed("The device went away.")),
                           "The device went away."},
                          {transfer(4, Dir::outgoing, S::transferring()), std::nullopt},
                          {transfer(4, Dir::outgoing, S::waitingForAcceptance()), std::nullopt}}) {
        const auto text = ProgressAnnouncer::finalMessage(row.snapshot);
        EXPECT_EQ(text ? std::optional(text->toStdString()) : std::nullopt, row.text);
    }
    EXPECT_EQ(ProgressAnnouncer::progressMessage(transfer(4, Dir::outgoing, S::transferring()), 50),
              QStringLiteral("Sending to Heron: 50 percent"));
}

TEST(ProgressAnnouncer, ReaderOffKeepsCountingAndAListWithoutATransferForgetsIt) {
    AnnouncerFixture f;
    auto& a = f.announcer;
    f.reader->on = false;
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 30)});
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 55)});
    EXPECT_EQ(f.said(), Said{});
    // Turned on halfway: only what comes next.
    f.reader->on = true;
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 60)});
    EXPECT_EQ(f.said(), Said{});
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 75)});
    EXPECT_EQ(f.said(), Said{"Sending to Otter %2: 75 percent"});

    // Dropped while running: forgotten; back again it starts from nothing, and its end is
    // spoken only because it was seen running again.
    a.handle({});
    a.handle({transfer(1, Dir::outgoing, S::failed("x"))});
    EXPECT_EQ(f.said(), Said{});
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 30)});
    EXPECT_EQ(f.said(), Said{"Sending to Otter %2: 25 percent"});
}

// Finished transfers stay listed until cleared; the announcer keeps state for running ones only,
// and an ended transfer that stays listed is spoken once.
TEST(ProgressAnnouncer, KeepsNothingForTheFinishedTransfersThatStayListed) {
    AnnouncerFixture f;
    auto& a = f.announcer;
    a.handle({transfer(1, Dir::outgoing, S::transferring(), 60),
              transfer(2, Dir::incoming, S::transferring(), 30)});
    EXPECT_EQ(a.trackedCount(), 4u);  // each running and at a milestone
    f.said();
    a.handle({transfer(1, Dir::outgoing, S::finished()),
              transfer(2, Dir::incoming, S::transferring(), 30)});
    EXPECT_EQ(f.said(), Said{"Sent to Otter %2"});
    EXPECT_EQ(a.trackedCount(), 2u);
    a.handle({transfer(1, Dir::outgoing, S::finished()), transfer(2, Dir::incoming, S::finished())});
    a.handle({transfer(1, Dir::outgoing, S::finished()), transfer(2, Dir::incoming, S::finished())});
    EXPECT_EQ(f.said(), Said{"Received from Heron"});
    EXPECT_EQ(a.trackedCount(), 0u);
}

// Started on the application model: the current list first, then every change.
TEST(ProgressAnnouncer, FollowsTheApplicationModel) {
    tidewick::testing::ScratchFolder folder("announcer");
    UserDefaults defaults(folder.path() / "defaults.json");
    auto env = testing::modelEnvironment(defaults);
    AppModel model(env);
    model.handle(EngineEvent::transfer(transfer(1, Dir::incoming, S::transferring(), 30)));

    AnnouncerFixture f;
    f.announcer.start(model);
    EXPECT_EQ(f.said(), Said{"Receiving from Otter %2: 25 percent"});
    model.handle(EngineEvent::transfer(transfer(1, Dir::incoming, S::transferring(), 50)));
    EXPECT_EQ(f.said(), Said{"Receiving from Otter %2: 50 percent"});
    model.handle(EngineEvent::transfer(transfer(1, Dir::incoming, S::cancelled(), 50)));
    EXPECT_EQ(f.said(), Said{"Transfer cancelled"});
    // A second start ends the first subscription: nothing is spoken twice.
    f.announcer.start(model);
    model.handle(EngineEvent::transfer(transfer(3, Dir::outgoing, S::transferring(), 26)));
    EXPECT_EQ(f.said(), Said{"Sending to Heron: 25 percent"});
}

// The screen reader's state from org.a11y.Status on a private session bus, kept by its signal.
TEST(ProgressAnnouncerLinux, ScreenReaderStateFollowsTheAccessibilityBus) {
    if (!tidewick::testing::haveTool("dbus-run-session"))
        GTEST_SKIP() << "needs dbus-run-session";
    testing::FakeDesktopSession session(true);
    ASSERT_TRUE(session.ready());
    AtspiScreenReaderState state(session.bus());
    EXPECT_TRUE(testing::processEventsUntil([&] { return state.isOn(); }, 10));
    session.setScreenReader(false);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !state.isOn(); }, 10));
    session.setScreenReader(true);
    EXPECT_TRUE(testing::processEventsUntil([&] { return state.isOn(); }, 10));

    // No bus: off, and no crash.
    AtspiScreenReaderState none(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_FALSE(none.isOn());
}

// An announcement is an alert of the application: its name changes to the text, it shows,
// and an alert event follows, which the AT-SPI bridge hands to the screen reader. Events flow
// only while a platform bridge is active (not on the offscreen platform).
std::vector<std::tuple<QAccessible::Event, QAccessible::Role, QString>> seenEvents;

TEST(ProgressAnnouncerLinux, AnnouncementsAreAccessibleAlerts) {
    seenEvents.clear();
    const bool delivered = QAccessible::isActive();
    const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (auto* iface = event->accessibleInterface())
            seenEvents.emplace_back(event->type(), iface->role(), iface->text(QAccessible::Name));
    });
    {
        AccessibleAlertAnnouncer announcer;
        announcer.announce(QStringLiteral("Sent to Heron"));
        auto* iface = QAccessible::queryAccessibleInterface(&announcer);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Sent to Heron"));
        EXPECT_EQ(iface->parent(),
                  QAccessible::queryAccessibleInterface(QCoreApplication::instance()));
    }
    QAccessible::installUpdateHandler(previous);
    if (!delivered)
        return;
    const auto text = QStringLiteral("Sent to Heron");
    const decltype(seenEvents) expected{{QAccessible::NameChanged, QAccessible::AlertMessage, text},
                                        {QAccessible::ObjectShow, QAccessible::AlertMessage, text},
                                        {QAccessible::Alert, QAccessible::AlertMessage, text}};
    EXPECT_EQ(seenEvents, expected);
}

// Run by progress_announcer_atspi.sh on a virtual display whose Qt accessibility bridge joins a
// real accessibility bus; the script checks what a listener on that bus heard.
TEST(ProgressAnnouncerLinux, AnnouncementReachesTheAccessibilityBus) {
    if (qEnvironmentVariableIsEmpty("TIDEWICK_ATSPI_CHECK"))
        GTEST_SKIP() << "run by progress_announcer_atspi.sh";
    ASSERT_TRUE(testing::processEventsUntil([] { return QAccessible::isActive(); }, 20))
        << "the accessibility bridge did not start";
    AccessibleAlertAnnouncer announcer;
    // Let the bridge learn which events its listeners want.
    testing::processEventsUntil([] { return false; }, 1);
    announcer.announce(QStringLiteral("Sent to Heron"));
    testing::processEventsUntil([] { return false; }, 1);
}

}  // namespace
}  // namespace tidewick::app

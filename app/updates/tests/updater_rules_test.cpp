// The configuration check, the feed address, the titles and the updater's states over a fake
// framework.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSignalSpy>

#include "app/updates/pending_update_link.h"
#include "app/updates/quillion_updater.h"
#include "app/updates/update_setup.h"
#include "app/updates/tests/updates_test_support.h"

namespace tidewick::app {
namespace {

using testing::FakeFramework;
using testing::RecordingLog;

// The key that passes the check. Some cases below spoil it by dropping its last character or
// putting a blank inside.
const QString goodKey = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
// The expected messages are written out in full, so a change to the updater's wording has to be
// made here as well.
const QString missingFeed =
    QStringLiteral("No TidewickUpdateFeedURL in Info.plist and no feed URL passed to start(feedURL:).");
const QString missingKey = QStringLiteral("No TidewickUpdatePublicKey in Info.plist.");
const QString placeholderKey =
    QStringLiteral("TidewickUpdatePublicKey is a placeholder or not a base64 ed25519 public key.");

// An undefined value leaves the entry out altogether, which lets a test tell an absent entry from
// one that is blank or of the wrong type.
QJsonObject info(QJsonValue feed, QJsonValue key) {
    QJsonObject out;
    if (!feed.isUndefined())
        out.insert(updateFeedKey, feed);
    if (!key.isUndefined())
        out.insert(updatePublicKeyKey, key);
    return out;
}

// Each failing case spoils one thing and keeps the rest good, so the message shows which step
// refused it.
TEST(UpdaterSetup, ConfigurationCheckTakesTheFirstFailingStep) {
    const QUrl caller(QStringLiteral("https://caller.example/feed.xml"));
    const QJsonValue none(QJsonValue::Undefined);
    struct Case {
        const char* name;
        QJsonObject info;
        // Empty when the caller passes no address; the entry in the info object is then used.
        std::optional<QUrl> feed;
        UpdaterSetup expected;
    };
    // Blank text and the number 42 count as a missing feed, not a bad address, and a numeric key
    // counts as missing too. Keys of 31 and 33 bytes sit on either side of the required 32.
    // QByteArray::fromBase64 by default skips stray characters and accepts absent padding, so the
    // last three cases require a stricter reading than a plain decode.
    const Case cases[] = {
        {"caller wins over the key", info("https://plist.example/a.xml", goodKey), caller,
         UpdaterSetup::ready(caller)},
        {"key trimmed", info(" https://h.example/x.xml \n", goodKey), std::nullopt,
         UpdaterSetup::ready(QUrl(QStringLiteral("https://h.example/x.xml")))},
        {"capital scheme", info("HTTPS://h.example/x.xml", goodKey), std::nullopt,
         UpdaterSetup::ready(QUrl(QStringLiteral("HTTPS://h.example/x.xml")))},
        {"blank feed", info("  \n", goodKey), std::nullopt, UpdaterSetup::disabled(missingFeed)},
        {"feed not a text", info(42, goodKey), std::nullopt, UpdaterSetup::disabled(missingFeed)},
        {"no feed at all", info(none, goodKey), std::nullopt, UpdaterSetup::disabled(missingFeed)},
        {"plain http", info("http://h.example/x.xml", goodKey), std::nullopt,
         UpdaterSetup::disabled(QStringLiteral("Feed URL must be https: http://h.example/x.xml"))},
        {"no host", info(none, goodKey), QUrl(QStringLiteral("https:///x.xml")),
         UpdaterSetup::disabled(QStringLiteral("Feed URL must be https: https:///x.xml"))},
        {"key missing", info("https://h.example/x.xml", none), std::nullopt,
         UpdaterSetup::disabled(missingKey)},
        {"key a number", info("https://h.example/x.xml", 12), std::nullopt,
         UpdaterSetup::disabled(missingKey)},
        {"key of 31 bytes", info("https://h.example/x.xml", QString(QByteArray(31, 'k').toBase64())),
         std::nullopt, UpdaterSetup::disabled(placeholderKey)},
        {"key of 33 bytes", info("https://h.example/x.xml", QString(QByteArray(33, 'k').toBase64())),
         std::nullopt, UpdaterSetup::disabled(placeholderKey)},
        {"key not base64", info("https://h.example/x.xml", "not base64 at all!"), std::nullopt,
         UpdaterSetup::disabled(placeholderKey)},
        {"key without padding", info("https://h.example/x.xml", goodKey.chopped(1)), std::nullopt,
         UpdaterSetup::disabled(placeholderKey)},
        {"key with a blank inside", info("https://h.example/x.xml", goodKey.left(10) + " " + goodKey.mid(10)),
         std::nullopt, UpdaterSetup::disabled(placeholderKey)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdaterSetup::resolve(c.info, c.feed), c.expected) << c.name;
}

// A slug becomes one folder name between the base and appcast.xml. Capitals, blanks, slashes, dots
// and a leading hyphen give no address, so a slug such as "../x" cannot point outside the base
// folder.
TEST(UpdaterSetup, FeedAddressFromSlugAndBase) {
    const QUrl base(QStringLiteral("https://quillion.example/updates/"));
    EXPECT_EQ(QuillionUpdateFeed::url(QStringLiteral("tidewick"), base),
              QUrl(QStringLiteral("https://quillion.example/updates/tidewick/appcast.xml")));
    EXPECT_EQ(QuillionUpdateFeed::url(QStringLiteral("a-2-b"), base),
              QUrl(QStringLiteral("https://quillion.example/updates/a-2-b/appcast.xml")));
    for (const char* bad : {"", "-tidewick", "Tidewick", "tide wick", "../x", "t/w"})
        EXPECT_EQ(QuillionUpdateFeed::url(QString::fromUtf8(bad), base), std::nullopt) << bad;
    // A base must be an https folder.
    EXPECT_TRUE(QuillionUpdateFeed::validBase(QStringLiteral("https://h.example/updates/")));
    // The second address differs from the good one just by its missing final slash, which is
    // enough to refuse it.
    for (const char* bad : {"http://h.example/updates/", "https://h.example/updates", "updates/", ""})
        EXPECT_EQ(QuillionUpdateFeed::validBase(QString::fromUtf8(bad)), std::nullopt) << bad;
    // A build's base, when it has one, passed the same check.
    if (const auto base = QuillionUpdateFeed::defaultBase()) {
        // Turning the base into text and checking it again must give the same address. A build
        // without a base skips this.
        EXPECT_EQ(QuillionUpdateFeed::validBase(base->toString()), base);
    }
}

TEST(UpdaterTexts, TitlesRowAndLastChecked) {
    // The version is trimmed before use, and one that is blank after trimming drops the brackets
    // as well.
    EXPECT_EQ(updateAvailableTitle(QStringLiteral(" 2.1 \n")), QStringLiteral("Update Available (2.1)\u2026"));
    EXPECT_EQ(updateAvailableTitle(QStringLiteral("   ")), QStringLiteral("Update Available\u2026"));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(lastCheckedText(std::nullopt, us), QStringLiteral("Last checked: never"));
    // The 59 seconds show that the time is cut to the minute, not rounded: 15:07:59 reads 3:07 PM,
    // not 3:08. Local time keeps the expected hour the same in any time zone.
    const QDateTime when(QDate(2026, 3, 4), QTime(15, 7, 59), Qt::LocalTime);
    EXPECT_EQ(lastCheckedText(when, us), QStringLiteral("Last checked: Mar 4, 2026 at 3:07 PM"));
    // Without seconds where the locale's short time has them.
    EXPECT_EQ(lastCheckedText(when, QLocale::c()), QStringLiteral("Last checked: 4 Mar 2026 at 15:07"));
}

class UpdaterStates : public ::testing::Test {
protected:
    void SetUp() override {
        updater.log = log;
        testing::useFakeFramework(updater, framework);
    }
    // Holds a good feed and a good key, so a start that passes no address of its own still runs.
    QJsonObject ready() const { return info("https://h.example/x.xml", goodKey); }
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    FakeFramework* framework = nullptr;
    // Declared last and so destroyed first, while the log and the pointer that its factory writes
    // to still exist.
    QuillionUpdater updater{nullptr};
};

// A refused configuration creates no framework and leaves the updater free to start later. Once
// one is running, a further start is ignored, even with another address.
TEST_F(UpdaterStates, DisabledThenLaterStartRunsAndASecondStartChangesNothing) {
    EXPECT_EQ(updater.disabledReason(), QStringLiteral("Updater not started."));
    EXPECT_FALSE(updater.automaticChecksEnabled());

    updater.start(std::nullopt, info(QJsonValue::Undefined, goodKey));
    EXPECT_EQ(updater.disabledReason(), missingFeed);
    EXPECT_EQ(framework, nullptr);
    ASSERT_EQ(log->lines.size(), 1u);
    // A missing setting is logged at the normal level; a framework that fails to start is logged
    // as an error in the next test.
    EXPECT_EQ(log->lines[0].first, UpdaterLog::Level::normal);
    EXPECT_EQ(log->lines[0].second, QStringLiteral("Auto-updates disabled: ") + missingFeed);

    // A later start with a good address checks again and runs.
    framework = nullptr;
    const QDateTime checked = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Replaces the factory from SetUp because the last check date must be in the fake before the
    // updater first reads it. No change signal is sent for it.
    updater.frameworkFactory = [this, checked](UpdaterDelegate& feed, UserDriverDelegate& reminders) {
        auto made = std::make_unique<FakeFramework>(feed, reminders);
        made->lastCheck = checked;
        framework = made.get();
        return std::unique_ptr<UpdateFramework>(std::move(made));
    };
    updater.start(QUrl(QStringLiteral("https://h.example/feed.xml")), ready());
    ASSERT_NE(framework, nullptr);
    // The fake asks the updater's delegate for the address, as a framework would. The info object
    // names x.xml, so feed.xml shows that the caller's address won.
    EXPECT_EQ(framework->feed.feedURLString(), QStringLiteral("https://h.example/feed.xml"));
    EXPECT_TRUE(updater.isRunning());
    EXPECT_EQ(updater.disabledReason(), std::nullopt);
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_EQ(updater.lastUpdateCheckDate(), checked);

    auto* first = framework;
    updater.start(QUrl(QStringLiteral("https://other.example/feed.xml")), ready());
    // A second run of the factory would have stored a new pointer here, so the comparison shows
    // that no other framework was made.
    EXPECT_EQ(framework, first);
    EXPECT_EQ(first->starts, 1);

    // The framework's values are mirrored as they change.
    first->canCheck = false;
    emit first->canCheckForUpdatesChanged();
    EXPECT_FALSE(updater.canCheckForUpdates());
}

TEST_F(UpdaterStates, FailedStartKeepsTheControllerAndIsFinal) {
    // Replaces the factory from SetUp with one whose framework refuses to start with this text.
    testing::useFakeFramework(updater, framework, QStringLiteral("the key is a placeholder."));
    updater.start(std::nullopt, ready());
    EXPECT_FALSE(updater.isRunning());
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_EQ(updater.disabledReason(),
              QStringLiteral("Tidewick Updater failed to start: the key is a placeholder."));
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_EQ(log->lines[0].first, UpdaterLog::Level::error);
    // The configuration was good, so the controller was made before the failure and is kept. That
    // sets this case apart from a refused configuration, which leaves none.
    EXPECT_NE(updater.controller(), nullptr);
    updater.start(std::nullopt, ready());
    // Starting this framework again would make the count 2.
    EXPECT_EQ(framework->starts, 1);
}

TEST_F(UpdaterStates, CheckNeedsAControllerAndEitherACheckOrAPendingUpdate) {
    int activations = 0;
    // Stands in for bringing the application to the front, so the test can count it. Activation
    // and the check go together: both happen or neither does.
    updater.activateApplication = [&activations] { ++activations; };
    updater.checkForUpdates();  // no controller
    EXPECT_EQ(activations, 0);

    updater.start(std::nullopt, ready());
    // No change signal is sent, so the refusal must come from asking the framework at the time of
    // the call, not from a value remembered at the start.
    framework->canCheck = false;
    updater.checkForUpdates();
    EXPECT_EQ(activations, 0);
    EXPECT_EQ(framework->checks, 0);

    // A pending update lets the call through although canCheck is still false.
    updater.setPendingUpdateVersion(QStringLiteral("2.0"));
    updater.checkForUpdates();
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(framework->checks, 1);
}

// The spy counts what the updater announces and automaticWrites counts what reaches the framework;
// setting the value it already has must add to neither.
TEST_F(UpdaterStates, AutomaticChecksWriteOnlyRealChanges) {
    QSignalSpy spy(&updater, &QuillionUpdater::automaticChecksEnabledChanged);
    updater.setAutomaticChecksEnabled(false);  // no controller: ignored
    EXPECT_EQ(spy.count(), 0);
    updater.start(std::nullopt, ready());
    updater.setAutomaticChecksEnabled(true);  // already on
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(framework->automaticWrites, 0);
    // The fake's setter sends no signal, so the one counted here comes from the updater.
    updater.setAutomaticChecksEnabled(false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(updater.automaticChecksEnabled());
}

TEST_F(UpdaterStates, ReminderDelegateFollowsThePolicyAndOutlivesItsOwnerQuietly) {
    bool regular = false;
    // Captured by reference, so changing the variable later changes the answer. The delegate has
    // to ask for the policy on each call, not keep the first result.
    updater.hasRegularActivationPolicy = [&regular] { return regular; };
    updater.start(std::nullopt, ready());
    auto& reminders = framework->reminders;
    UpdateItem item;
    item.displayVersion = QStringLiteral("2.0");
    EXPECT_TRUE(reminders.supportsGentleScheduledUpdateReminders());
    // Without the regular policy the framework may show a scheduled update itself just when the
    // second argument is true; with it, false is enough.
    EXPECT_FALSE(reminders.shouldShowScheduledUpdateItself(item, false));
    EXPECT_TRUE(reminders.shouldShowScheduledUpdateItself(item, true));
    regular = true;
    EXPECT_TRUE(reminders.shouldShowScheduledUpdateItself(item, false));

    PendingUpdateLink link(updater);
    QSignalSpy linkSpy(&link, &PendingUpdateLink::changed);
    reminders.willHandleShowingUpdate(true, item);  // the framework shows it: nothing pending
    EXPECT_FALSE(link.pending());
    reminders.willHandleShowingUpdate(false, item);
    EXPECT_EQ(updater.pendingUpdateVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(link.title(), QStringLiteral("Update Available (2.0)\u2026"));
    EXPECT_EQ(link.rowText(), QStringLiteral("Version 2.0 is available"));
    EXPECT_EQ(link.accessibilitySuffix(), QStringLiteral(", update available"));
    reminders.willHandleShowingUpdate(false, item);  // the same again: no signal
    // Three calls, one signal: the first left nothing pending, the second set 2.0 and the third
    // repeated it.
    EXPECT_EQ(linkSpy.count(), 1);
    reminders.didReceiveUserAttention(item);
    EXPECT_FALSE(link.pending());
    // Made pending again so that the end of the session is tested as a second way of clearing it,
    // apart from the user's attention.
    reminders.willHandleShowingUpdate(false, item);
    reminders.willFinishUpdateSession();
    EXPECT_EQ(updater.pendingUpdateVersion(), std::nullopt);

    // A delegate whose owner is gone does nothing.
    std::unique_ptr<GentleReminderDelegate> orphan;
    {
        // Destroyed at the end of this block while the delegate lives on. The calls after it have
        // no expectations; the test passes by getting through them without touching the dead
        // owner.
        QuillionUpdater gone{nullptr};
        orphan = std::make_unique<GentleReminderDelegate>(&gone);
    }
    orphan->willHandleShowingUpdate(false, item);
    orphan->didReceiveUserAttention(item);
    orphan->willFinishUpdateSession();
}

}  // namespace
}  // namespace tidewick::app

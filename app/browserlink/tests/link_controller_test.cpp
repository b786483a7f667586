/*
 * Drives BrowserLinkController through complete link lifetimes with the network replaced by
 * fixture state. A test sets the interface list and stored defaults first, creates and activates a
 * controller, then tells the newest listener to succeed or fail, since the controller waits for
 * that before it has a URL. Requests reach the engine through scripted connections, and their
 * effects come back as snapshots once the test clock is advanced. Effects outside the controller,
 * such as copied text, activities, attention requests and revealed files, are read from lists and
 * counters in the fixture. A table test at the end checks how options are loaded from and saved to
 * the defaults.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>

#include "app/browserlink/link_options.h"
#include "app/browserlink/tests/link_test_support.h"
#include "kit/browserlink/tests/scripted_connection.h"

namespace tidewick::app {
namespace {

using testing::ethernet;
using testing::wifi;
using Kind = BrowserLinkController::Phase::Kind;
using browserlink_test::ScriptedConnection;

// Adds two shortcuts to the shared fixture: one brings a controller to a running link, the other
// plays a browser against an engine. Stored defaults and interfaces must be set before running()
// is called, because it constructs and activates the controller at once.
class LinkControllerLifecycle : public testing::LinkControllerTest {
protected:
    // A browser at `address` sends one request to the engine.
    void visit(const std::shared_ptr<BrowserLinkEngine>& engine, const std::string& address,
               const std::string& request) {
        // A new connection is made per call, so two visits from one address test that visitors are
        // told apart by address and not by connection.
        auto connection = std::make_shared<ScriptedConnection>(queue, address);
        engine->accept(connection);
        // The queued work of accept() runs before the request bytes are fed, so the engine has
        // taken up the connection when they arrive.
        queue->runUntilIdle();
        connection->feed(request);
    }

    // Needs at least one listed interface: without one, activate() makes no listener and
    // lastListener() has nothing to return. settle() lets the work that follows the listener's
    // success finish before the test looks at the controller.
    std::unique_ptr<BrowserLinkController> running(BrowserLinkMode mode = BrowserLinkMode::share) {
        auto controller = std::make_unique<BrowserLinkController>(mode, std::vector<std::filesystem::path>{});
        controller->activate();
        lastListener().succeed();
        settle();
        return controller;
    }
};

// Construction alone must leave no trace: no listener and no network monitor. The second
// activate() must not add a monitor or a listener, which is why both are counted.
TEST_F(LinkControllerLifecycle, NothingStartsBeforeActivateAndActivateTwiceWatchesOnce) {
    BrowserLinkController controller(BrowserLinkMode::share, {});
    settle();
    EXPECT_EQ(controller.phase().kind, Kind::starting);
    EXPECT_TRUE(listeners.empty());
    EXPECT_EQ(monitors, 0);

    controller.activate();
    controller.activate();
    EXPECT_EQ(monitors, 1);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(controller.interface(), wifi);
    // A listener exists by now but has not reported success, so there is still no address to hand
    // out.
    EXPECT_FALSE(controller.linkURL());
    controller.copyLink();
    EXPECT_TRUE(copied.empty()) << "no link, nothing copied";

    lastListener().succeed();
    ASSERT_EQ(controller.phase().kind, Kind::running);
    const std::string url = *controller.linkURL();
    EXPECT_TRUE(url.starts_with("http://192.168.1.20:5000/")) << url;
    // After the host and port come a 32-character token and a closing slash: 25 + 32 + 1 = 58
    // characters. The engine's API paths are appended directly after that slash.
    EXPECT_EQ(url.size(), std::string("http://192.168.1.20:5000/").size() + 32 + 1);
    EXPECT_EQ(activities, std::vector<QString>{QStringLiteral("Sharing files by link")});
    controller.copyLink();
    EXPECT_EQ(copied, std::vector<QString>{QString::fromStdString(url)});

    controller.stop();
    EXPECT_TRUE(lastListener().stopped);
    EXPECT_EQ(monitors, 0);
    EXPECT_FALSE(controller.hasServer());
    // The phase alone therefore does not tell whether a link is being served; hasServer() does.
    EXPECT_EQ(controller.phase().kind, Kind::running) << "stopping keeps the phase";
    // Both ways a link could come back are tried, an explicit start and a network change, and the
    // listener count must stay at one.
    controller.start();
    controller.pathChanged();
    EXPECT_EQ(listeners.size(), 1u) << "nothing restarts a stopped link";
}

// Walks the unhappy path in one controller: no network, then an interface, then a failing
// listener, then success on the second attempt.
TEST_F(LinkControllerLifecycle, FailureNoNetworkAndTryAgain) {
    interfaces.clear();
    BrowserLinkController controller(BrowserLinkMode::receive, {});
    controller.activate();
    EXPECT_EQ(controller.phase().kind, Kind::noNetwork);
    EXPECT_TRUE(listeners.empty());

    // A change that still lists nothing leaves it; one that lists an interface starts a link.
    controller.pathChanged();
    EXPECT_EQ(controller.phase().kind, Kind::noNetwork);
    interfaces = {ethernet};
    // This change is reported through the fixture instead of a direct pathChanged() call, so
    // settle() runs before the outcome is read.
    reportChange();
    settle();
    EXPECT_EQ(controller.phase().kind, Kind::starting);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(lastListener().interface, ethernet);

    // Taken before the failure to show that tryAgain() keeps the PIN, unlike newLink(), which
    // makes another.
    const auto pin = controller.pin();
    lastListener().fail();
    EXPECT_EQ(controller.phase().kind, Kind::failed);
    EXPECT_TRUE(lastListener().stopped);
    EXPECT_FALSE(controller.hasServer());
    // The activity begins with a running link, so an attempt that failed must not have announced
    // one.
    EXPECT_TRUE(activities.empty());

    controller.tryAgain();
    ASSERT_EQ(listeners.size(), 2u);
    lastListener().succeed();
    EXPECT_EQ(controller.phase().kind, Kind::running);
    EXPECT_EQ(controller.pin(), pin);
    EXPECT_EQ(activities, std::vector<QString>{QStringLiteral("Receiving files by link")});
    controller.stop();
}

// The link follows the interface it was made on, not the order of the list. Reordering keeps the
// URL, losing the interface replaces the link, and a torn down link is left alone.
TEST_F(LinkControllerLifecycle, NetworkChangesRestartOnlyWhenTheChosenInterfaceGoes) {
    interfaces = {wifi, ethernet};
    auto controller = running();
    const auto url = *controller->linkURL();
    const auto pin = controller->pin();

    // Still listed: nothing happens to the link.
    interfaces = {ethernet, wifi};
    controller->pathChanged();
    EXPECT_EQ(listeners.size(), 1u);
    EXPECT_EQ(*controller->linkURL(), url);
    // The offered list is refreshed even though the link itself is untouched.
    EXPECT_EQ(controller->interfaces(), interfaces);

    // Gone: a new link on the first listed interface, same PIN, new token, empty snapshot.
    interfaces = {ethernet};
    controller->pathChanged();
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_TRUE(listeners[0]->stopped);
    EXPECT_EQ(controller->phase().kind, Kind::starting);
    EXPECT_EQ(controller->interface(), ethernet);
    // What the old engine reported about its visitors must not show under the new link, so the
    // snapshot is cleared before the new listener has even succeeded.
    EXPECT_EQ(controller->snapshot(), BrowserLinkSnapshot{});
    lastListener().succeed();
    EXPECT_NE(*controller->linkURL(), url);
    EXPECT_EQ(controller->pin(), pin);

    // A running phase without a server (the link was torn down) waits for the user.
    controller->tearDown();
    controller->pathChanged();
    EXPECT_EQ(listeners.size(), 2u);

    // Choosing the interface in use changes nothing; another one makes a new link there.
    controller->tryAgain();
    ASSERT_EQ(listeners.size(), 3u);
    // The third listener has not succeeded yet. The choice is compared with the interface in use,
    // so picking it again does not restart a link that is still starting.
    controller->selectInterface(ethernet);
    EXPECT_EQ(listeners.size(), 3u);
    interfaces = {ethernet, wifi};
    controller->selectInterface(wifi);
    ASSERT_EQ(listeners.size(), 4u);
    EXPECT_EQ(lastListener().interface, wifi);
    controller->stop();
}

// Two ways for outdated state to leak in are covered: a replaced engine that is still alive, and
// the current engine after stop().
TEST_F(LinkControllerLifecycle, NewLinkRenewsThePinAndLateSnapshotsAreIgnored) {
    auto controller = running();
    // With the PIN required, it is held both in the controller and in the options passed to the
    // engine; newLink() must renew the two together.
    controller->setRequirePIN(true);
    const auto firstPin = controller->pin();
    ASSERT_EQ(controller->options().pin, firstPin);
    // Holding this pointer keeps the engine alive after newLink() replaces it, so it can go on
    // publishing.
    auto oldEngine = controller->engine();

    controller->newLink();
    EXPECT_NE(controller->pin(), firstPin);  // one in a million to be equal
    EXPECT_EQ(controller->options().pin, controller->pin());
    lastListener().succeed();
    settle();

    // The replaced link's engine still publishes: nothing of it reaches the controller.
    auto stale = std::make_shared<ScriptedConnection>(queue, "192.168.1.9");
    oldEngine->accept(stale);
    advance(1);
    EXPECT_TRUE(controller->snapshot().visitors.empty());

    // After stop, not even the current engine's snapshots arrive.
    auto engine = controller->engine();
    controller->stop();
    visit(engine, "192.168.1.9", "GET " + engine->path() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    advance(1);
    EXPECT_TRUE(controller->snapshot().visitors.empty());
}

// The countdown and the expiry must share one clock. The test advances that clock and passes
// infoLine() a time in Unix seconds, so the text can be checked without waiting.
TEST_F(LinkControllerLifecycle, TenMinuteLinkCountsDownAndExpiresOnTheEngineClock) {
    auto controller = running();
    ASSERT_EQ(controller->options().expiry, BrowserLinkExpiry::tenMinutes);
    // Snapshots arrive with a delay, and 0.3 seconds on the test clock is enough for the first one
    // to carry the expiry time.
    advance(0.3);
    ASSERT_TRUE(controller->snapshot().expiresAt);
    const double at = unixSeconds(BrowserLinkController::services().now());
    // The text depends on the time passed in, not on a new snapshot: 600 seconds left reads 10:00,
    // and 599 seconds is 9 minutes and 59 seconds.
    EXPECT_EQ(controller->infoLine(unixSeconds(*controller->snapshot().expiresAt) - 600), "Expires in 10:00");
    EXPECT_EQ(controller->infoLine(unixSeconds(*controller->snapshot().expiresAt) - 599), "Expires in 9:59");

    // Together with the 0.3 seconds above this passes the 600-second limit, leaving time for the
    // expired snapshot to arrive.
    advance(600);
    EXPECT_TRUE(controller->snapshot().isExpired);
    EXPECT_EQ(controller->infoLine(at + 700), "");
    EXPECT_FALSE(controller->infoLineShown());

    // A new link is fresh again.
    controller->newLink();
    lastListener().succeed();
    advance(0.3);
    EXPECT_FALSE(controller->snapshot().isExpired);
    controller->stop();
}

// Follows an option change to its three destinations: the running engine, the changed() signal and
// the defaults file. The listener count and URL show that none of it restarts the link.
TEST_F(LinkControllerLifecycle, OptionChangesReachTheRunningEngineAndTheDefaults) {
    auto controller = running();
    advance(0.3);
    ASSERT_TRUE(controller->snapshot().expiresAt);
    QSignalSpy changes(controller.get(), &BrowserLinkController::changed);

    // Setting the value already held must neither signal nor write. The defaults file does not
    // exist before the first real change.
    controller->setExpiry(BrowserLinkExpiry::tenMinutes);  // the value it has
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(std::filesystem::exists(defaults->file())) << "nothing written for an unchanged option";

    controller->setExpiry(BrowserLinkExpiry::untilClosed);
    advance(0.3);
    EXPECT_FALSE(controller->snapshot().expiresAt) << "the engine re-armed its expiry";
    EXPECT_EQ(controller->infoLine(0), "Works until you close this");
    const auto url = *controller->linkURL();
    EXPECT_EQ(listeners.size(), 1u) << "the link keeps its URL";

    // A second UserDefaults on the same file shows what was written to disk, not what the first
    // one holds in memory. One changed option stores the three keys of its mode, so the two
    // untouched ones appear with their current values.
    UserDefaults reread(defaults->file());
    EXPECT_EQ(reread.value("browserLink.share.expiry"), Json("untilClosed"));
    EXPECT_EQ(reread.value("browserLink.share.askFirst"), Json(false));
    EXPECT_EQ(reread.value("browserLink.share.requirePIN"), Json(false));
    EXPECT_FALSE(reread.value("browserLink.receive.expiry")) << "the other mode is untouched";

    // Turning the PIN on takes the PIN already shown; off and on again gives it back.
    const auto shown = controller->pin();
    controller->setRequirePIN(true);
    EXPECT_EQ(controller->options().pin, shown);
    controller->setRequirePIN(false);
    controller->setRequirePIN(true);
    EXPECT_EQ(controller->options().pin, shown);
    // The PIN is shown in two groups of three, so 123456 would read "123 456", followed by the
    // expiry text.
    EXPECT_EQ(controller->infoLine(0),
              "PIN " + QString::fromStdString(shown.substr(0, 3) + " " + shown.substr(3)) +
                  QStringLiteral("  \u00B7  Works until you close this"));
    EXPECT_EQ(UserDefaults(defaults->file()).value("browserLink.share.requirePIN"), Json(true));
    EXPECT_EQ(*controller->linkURL(), url);
    controller->stop();
}

// An attention request marks a visitor's change to waiting, not each snapshot in which someone
// waits. Otherwise the user would be disturbed again by every further request of the same visitor.
TEST_F(LinkControllerLifecycle, AWaitingVisitorAsksForAttentionOnceWhileInTheBackground) {
    // Stored before running(), since the controller loads its options when it is constructed.
    defaults->set("browserLink.share.askFirst", true);
    defaults->set("browserLink.share.expiry", "untilClosed");
    auto controller = running();
    applicationActive = false;

    auto engine = controller->engine();
    // Under askFirst this request leaves the visitor pending. The zero content length completes it
    // without a body.
    const auto download = "POST " + engine->path() +
                          "api/localsend/v2/prepare-download HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    visit(engine, "192.168.1.9", download);
    advance(0.3);
    ASSERT_EQ(controller->snapshot().visitors.size(), 1u);
    EXPECT_EQ(controller->snapshot().visitors[0].access, BrowserLinkVisitor::Access::pending);
    EXPECT_EQ(attentionRequests, 1);

    // The same visitor still waiting, with another request: no second request.
    visit(engine, "192.168.1.9", "GET " + engine->path() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    advance(1);
    EXPECT_EQ(attentionRequests, 1);

    // In the foreground a newly waiting visitor asks for nothing.
    applicationActive = true;
    visit(engine, "192.168.1.10", download);
    advance(1);
    // Three connections have come from two addresses, which makes two visitors.
    EXPECT_EQ(controller->snapshot().visitors.size(), 2u);
    EXPECT_EQ(attentionRequests, 1);

    // The first visitor keeps its place after the second arrives, so index 0 is still 192.168.1.9.
    // The decision is checked in the snapshot after the clock has moved.
    controller->allowVisitor(QString::fromStdString(controller->snapshot().visitors[0].id));
    advance(1);
    EXPECT_EQ(controller->snapshot().visitors[0].access, BrowserLinkVisitor::Access::allowed);
    controller->stop();
}

TEST_F(LinkControllerLifecycle, SaveFolderIsReadAgainForEachAcceptedBatchAndRevealed) {
    auto controller = running(BrowserLinkMode::receive);
    EXPECT_EQ(controller->receiveFolder(), saveFolder);
    saveFolder = folder.path() / "Elsewhere";
    // The batch id matches nothing, yet the folder is read again, so the refresh does not depend
    // on finding the batch.
    controller->acceptUpload(QStringLiteral("no-such-batch"));
    EXPECT_EQ(controller->receiveFolder(), saveFolder);

    BrowserLinkUploadBatch batch;
    batch.folder = saveFolder / "Batch";
    // With no saved files the batch's folder is revealed; once there are saved files, those are
    // revealed instead.
    controller->showInFinder(batch);
    batch.savedFiles = {saveFolder / "a.txt", saveFolder / "b.txt"};
    controller->showInFinder(batch);
    ASSERT_EQ(revealed.size(), 2u);
    EXPECT_EQ(revealed[0], std::vector<std::filesystem::path>{saveFolder / "Batch"});
    EXPECT_EQ(revealed[1], batch.savedFiles);
    controller->stop();
}

TEST_F(LinkControllerLifecycle, AddAndRemoveFilesUpdateTheRunningEngine) {
    const auto write = [&](const std::string& name) {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned. Each file contains its own name, which makes its size the
        // length of that name.
        std::ofstream(folder.path() / name) << name;
        return folder.path() / name;
    };
    // Declared before the controller so that both outlive the worker, whose render callback refers
    // to them.
    std::vector<std::filesystem::path> rendered;
    std::mutex renderedMutex;
    BrowserLinkController controller(BrowserLinkMode::share, {write("one.png"), write("notes.txt")});
    // Replaced before activate(), so the pictures for the initial files already go through this
    // callback. The lock guards the list against renders that run on another thread.
    controller.thumbnailWorker().render = [&](const std::filesystem::path& file) -> std::optional<Bytes> {
        std::lock_guard lock(renderedMutex);
        rendered.push_back(file);
        return Bytes{0xFF, 0xD8};
    };
    controller.activate();
    lastListener().succeed();
    // Rendering must have finished before the list is compared, because the comparison takes no
    // lock. The text file is not rendered.
    controller.thumbnailWorker().waitForDone();
    EXPECT_EQ(rendered, std::vector<std::filesystem::path>{folder.path() / "one.png"});

    // one.png is in the list already, so it is neither added nor rendered a second time. song.mp3
    // is added without a picture.
    controller.addFiles({folder.path() / "one.png", write("two.jpg"), write("song.mp3")});
    controller.thumbnailWorker().waitForDone();
    EXPECT_EQ(rendered, (std::vector<std::filesystem::path>{folder.path() / "one.png", folder.path() / "two.jpg"}))
        << "pictures only for the added files";
    ASSERT_EQ(controller.files().size(), 4u);
    // The name lengths of one.png, notes.txt, two.jpg and song.mp3, 31 bytes in total.
    EXPECT_EQ(controller.totalBytes(), 7u + 9u + 7u + 8u);

    const auto id = QString::fromStdString(controller.files()[1].id);
    controller.removeFile(id);
    EXPECT_EQ(controller.files().size(), 3u);
    controller.stop();
}

// One row of the table below: what the defaults hold for a mode, and the options that loading must
// give.
struct StoredOptionsCase {
    const char* name;
    BrowserLinkMode mode;
    Json expiry, askFirst, requirePIN;  // null: not stored
    BrowserLinkExpiry wantExpiry;
    bool wantAskFirst, wantPIN;
};

TEST(LinkOptions, LoadFallsBackPerModeAndKeepsNoPin) {
    // The fallback for askFirst depends on the mode: false for share, true for receive. The
    // mistyped row uses receive on purpose: reading the string "false" as a boolean would give
    // false, while the fallback gives true.
    const StoredOptionsCase cases[] = {
        {"share, nothing stored", BrowserLinkMode::share, nullptr, nullptr, nullptr, BrowserLinkExpiry::tenMinutes,
         false, false},
        {"receive, nothing stored", BrowserLinkMode::receive, nullptr, nullptr, nullptr,
         BrowserLinkExpiry::tenMinutes, true, false},
        {"stored values", BrowserLinkMode::share, "once", true, true, BrowserLinkExpiry::once, true, true},
        {"until closed", BrowserLinkMode::receive, "untilClosed", false, false, BrowserLinkExpiry::untilClosed,
         false, false},
        {"other letter case", BrowserLinkMode::share, "TenMinutes", nullptr, nullptr, BrowserLinkExpiry::tenMinutes,
         false, false},
        {"unknown expiry", BrowserLinkMode::share, "forever", nullptr, nullptr, BrowserLinkExpiry::tenMinutes, false,
         false},
        {"mistyped values", BrowserLinkMode::receive, 600, "false", "true", BrowserLinkExpiry::tenMinutes, true,
         false},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps the values stored by one row from reaching the next.
        tidewick::testing::ScratchFolder folder("link-options");
        UserDefaults defaults(folder.path() / "d.json");
        const auto put = [&](const char* option, const Json& value) {
            // A null leaves the key out of the file altogether, which differs from storing a null
            // under it.
            if (!value.is_null())
                defaults.set(defaultsKey(c.mode, option), value);
        };
        put("expiry", c.expiry);
        put("askFirst", c.askFirst);
        put("requirePIN", c.requirePIN);
        const auto options = loadOptions(c.mode, defaults);
        EXPECT_EQ(options.expiry, c.wantExpiry) << c.name;
        EXPECT_EQ(options.askFirst, c.wantAskFirst) << c.name;
        // Only the requirement is stored, so loading makes up a six-digit PIN when it is on and
        // leaves the option empty when it is off.
        ASSERT_EQ(options.pin.has_value(), c.wantPIN) << c.name;
        if (options.pin) {
            EXPECT_TRUE(options.pin->size() == 6 &&
                        std::all_of(options.pin->begin(), options.pin->end(), ::isdigit))
                << *options.pin;
        }
        // Saving writes the three keys of the mode and never the PIN itself.
        saveOptions(options, c.mode, defaults);
        // The raw text is searched instead of single keys, so a PIN written under whatever name
        // would be found.
        std::ifstream file(defaults.file());
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        if (options.pin) {
            EXPECT_EQ(text.find(*options.pin), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(defaultsKey(BrowserLinkMode::receive, "requirePIN"), "browserLink.receive.requirePIN");
}

// Loading the options yields a PIN of its own, so the controller must show that one and not a
// second. Otherwise the user would read out a PIN that the engine does not accept.
TEST_F(LinkControllerLifecycle, StoredPinRequirementShowsTheSamePin) {
    defaults->set("browserLink.receive.requirePIN", true);
    BrowserLinkController controller(BrowserLinkMode::receive, {});
    ASSERT_TRUE(controller.options().pin);
    EXPECT_EQ(*controller.options().pin, controller.pin());
    BrowserLinkController second(BrowserLinkMode::receive, {});
    EXPECT_NE(second.pin(), controller.pin()) << "every sheet has its own PIN";
}

}  // namespace
}  // namespace tidewick::app

// The history of the running application model with a live engine on the other side, both in a
// private network namespace: a sent and a received transfer are recorded with their fields and
// read back after a restart; "send again" reaches the other engine; deleting with the trash
// moves the received file into the desktop's trash and out of the journal; a retry that ends
// as the first try did, with other counts, replaces the record with the retry's.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>

#include <algorithm>
#include <fstream>

#include "app/automation/automation_center.h"
#include "app/automation/automation_front_ends.h"
#include "app/core/app_model.h"
#include "app/core/tests/core_test_support.h"
#include "app/core/tests/lan_engine.h"
#include "app/history/history_rows.h"
#include "app/history/history_window_model.h"
#include "app/history/history_wiring.h"
#include "app/history/tests/history_fixtures.h"
#include "app/mainwindow/tests/live_model_fixture.h"
#include "app/settings/tests/live_app.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/tests/netns_lan.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;
using tidewick::testing::ScratchFolder;

struct AcceptingPresenter final : IncomingRequestPresenter {
    void decide(IncomingRequest request, std::function<void(IncomingDecision)> answer) override {
        answer(IncomingDecision::acceptAll(request));
    }
    void expire(const Uuid&) override {}
    void presentText(const std::string&, const TransferPeer&) override {}
};

// The automation centre as the application has it: it records each distinct end of a
// transfer in `history`.
std::unique_ptr<AutomationCenter> recordingCenter(AppModel& model, HistoryController& history,
                                                  const fs::path& outbox) {
    AutomationCenter::Options options;
    options.outbox = outbox;
    options.recordHistory = [&history](const TransferSnapshot& snapshot) {
        history.record(snapshot);
    };
    auto center =
        std::make_unique<AutomationCenter>(modelAutomationHost(model), std::move(options));
    center->didFinishLaunching();
    return center;
}

struct LiveHistory {
    tidewick::testing::NetnsLan lan{1};
    int port = 53617;
    testing::LiveApp app{lan, 0, port, "History Desk"};
    ScratchFolder folder{"history-live"};
    UserDefaults& defaults = *app.defaults;
    std::shared_ptr<testing::RecordingDesktop> desktop = app.desktop;
    fs::path journal = folder.path() / "support" / "history.jsonl";
    fs::path inbox = folder.path() / "Inbox";
    AppModel* model = nullptr;
    std::unique_ptr<HistoryController> history;
    std::unique_ptr<AutomationCenter> center;

    std::unique_ptr<HistoryController> makeHistory() {
        HistoryController::Options options;
        options.journal = journal;
        options.defaults = &defaults;
        return std::make_unique<HistoryController>(std::move(options));
    }
    void start() {
        // This side accepts what it is sent.
        auto env = app.environment();
        env.presenter = std::make_shared<AcceptingPresenter>();
        env.engineThreads = 1;
        app.model = std::make_unique<AppModel>(std::move(env));
        model = app.model.get();
        model->receiving().setSaveFolder(inbox);
        history = makeHistory();
        history->start();
        center = recordingCenter(*model, *history, folder.path() / "Outbox");
    }
    const HistoryEntry* find(TransferDirection direction, bool text = false) const {
        for (const auto& entry : history->entries())
            if (entry->direction == direction && entry->text.has_value() == text)
                return entry.get();
        return nullptr;
    }
};

TEST(HistoryLive, RecordsRealTransfersKeepsThemAndSendsThemAgain) {
    LiveHistory f;
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    ScratchFolder other("history-live-peer");
    testing::LanEngine second(f.lan, other.path(), f.port + 1, "Second Desk", "ThinkPad");
    f.start();

    HistoryWindowModel::Options windowOptions;
    windowOptions.history = f.history.get();
    windowOptions.model = f.model;
    windowOptions.desktop = f.desktop;
    HistoryWindowModel window(std::move(windowOptions));
    Peer nobody;
    nobody.alias = "Second Desk";
    window.resendText("hello", nobody);  // discovery not introduced yet
    ASSERT_EQ(f.desktop->alerts.size(), 1u);
    EXPECT_EQ(f.desktop->alerts[0],
              "Couldn't send to Second Desk | Open Tidewick once and allow it to find devices "
              "on your network.");

    f.model->setDiscoveryIntroduced(true);
    f.model->start();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return f.model->status().server == EngineStatus::Server::listening(f.port) &&
               f.history->isLoaded();
    }));
    std::optional<Peer> peer;
    f.model->addPeer("127.0.0.1:" + std::to_string(f.port + 1),
                     [&](std::exception_ptr error, const Peer& added) {
                         if (!error)
                             peer = added;
                     });
    ASSERT_TRUE(testing::processEventsUntil([&] { return peer.has_value(); }));

    // Sent.
    const auto source = f.folder.path() / "notes.txt";
    testing::writeFile(source, "twelve bytes");
    f.model->send({source}, *peer);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return f.find(TransferDirection::outgoing) != nullptr; }, 60));
    auto sent = *f.find(TransferDirection::outgoing);
    EXPECT_EQ(sent.peerAlias, "Second Desk");
    EXPECT_EQ(sent.peerFingerprint, peer->fingerprint);
    EXPECT_EQ(sent.status, HistoryStatus::completed);
    EXPECT_EQ(sent.route, TransferRoute::localNetwork);
    ASSERT_EQ(sent.files.size(), 1u);
    EXPECT_EQ(sent.files[0].name, "notes.txt");
    EXPECT_EQ(sent.files[0].size, 12);
    EXPECT_EQ(sent.files[0].path, source.string());
    EXPECT_TRUE(sent.files[0].succeeded);

    // Received.
    const auto photo = other.path() / "beach.jpg";
    testing::writeFile(photo, "not much of a picture");
    auto toApp = runBlocking(second.runtime->executor(),
                             second.engine->addPeer("127.0.0.1", f.port));
    runBlocking(second.runtime->executor(), second.engine->send({photo}, toApp));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return f.find(TransferDirection::incoming) != nullptr; }, 60));
    auto received = *f.find(TransferDirection::incoming);
    EXPECT_EQ(received.peerAlias, "Second Desk");
    EXPECT_EQ(received.peerModel, "ThinkPad");
    EXPECT_EQ(received.status, HistoryStatus::completed);
    ASSERT_EQ(received.files.size(), 1u);
    EXPECT_EQ(received.files[0].name, "beach.jpg");
    ASSERT_TRUE(received.files[0].path);
    EXPECT_EQ(fs::path(*received.files[0].path).parent_path(), f.inbox);
    EXPECT_TRUE(fs::exists(*received.files[0].path));

    // A text, so that "send again" has one.
    f.model->sendText("see you at eight", {*peer});
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return f.find(TransferDirection::outgoing, true) != nullptr; }, 60));

    // After a restart the journal gives back the same records.
    f.history->waitForJournal();
    {
        auto again = f.makeHistory();
        again->start();
        ASSERT_TRUE(testing::processEventsUntil([&] { return again->isLoaded(); }));
        auto sorted = [](const HistoryController::List& records) {
            std::vector<HistoryEntry> list;
            for (const auto& record : records)
                list.push_back(*record);
            std::sort(list.begin(), list.end(),
                      [](const HistoryEntry& a, const HistoryEntry& b) { return a.id < b.id; });
            return list;
        };
        EXPECT_EQ(sorted(again->entries()), sorted(f.history->entries()));
        EXPECT_EQ(again->entries().size(), 3u);
    }

    // "Send again" of the received photo and of the text reaches the other engine.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window.settled() && window.rowCount() == 3; }));
    const auto text = *f.find(TransferDirection::outgoing, true);
    auto finishedAtSecond = [&](auto match) {
        int n = 0;
        for (const auto& transfer : second.transfers())
            if (transfer.direction == TransferDirection::incoming &&
                transfer.state.kind == TransferState::Kind::finished && match(transfer))
                ++n;
        return n;
    };
    window.resend(std::set<Uuid>{received.id, text.id}, *peer);
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return finishedAtSecond([](const TransferSnapshot& t) {
                   return !t.files.empty() && t.files[0].name == "beach.jpg";
               }) == 1 &&
               finishedAtSecond([](const TransferSnapshot& t) {
                   return t.text == std::optional<std::string>("see you at eight");
               }) == 2;
    }, 60));
    EXPECT_EQ(f.desktop->alerts.size(), 1u);

    // Deleting the received record with its file: the file goes to the trash, the record
    // out of the journal; the sent file stays.
    const fs::path receivedFile = *received.files[0].path;
    window.deleteEntries(std::set<Uuid>{received.id, sent.id}, true);
    EXPECT_FALSE(fs::exists(receivedFile));
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / receivedFile.filename()));
    EXPECT_TRUE(fs::exists(source));
    f.history->waitForJournal();
    auto reread = f.makeHistory();
    reread->start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return reread->isLoaded(); }));
    for (const auto& entry : reread->entries()) {
        EXPECT_NE(entry->id, received.id);
        EXPECT_NE(entry->id, sent.id);
    }
    f.model->stopForQuit();
}

// A retry that ends as the first try did, with other counts: History, wired as the running
// application wires it, shows the retry's counts.
TEST(HistoryLive, ARetryThatEndsAlikeShowsItsOwnCounts) {
    // One file after the other, so that the later ones can be taken away while the first moves.
    testing::LiveModelFixture f(53617, [](TransferEngine::Configuration& configuration) {
        configuration.uploadConcurrency = 1;
    });
    if (!f.lan.ready())
        GTEST_SKIP() << "needs root and `ip netns`: " << f.lan.error();
    ScratchFolder other("history-retry-peer");
    testing::LanEngine receiver(f.lan, other.path(), f.port + 1, "Otter", "Pixel 8");
    AppModel model(f.environment());
    QQmlApplicationEngine engine;
    installHistory(engine, model, [] {});
    AutomationFrontEnds automation(model, nullptr, nullptr, nullptr);
    automation.center().didFinishLaunching();  // the launch hook's recording, without its sockets
    auto& history = HistoryController::shared();
    ASSERT_NO_FATAL_FAILURE(testing::startWithPeer(model, f, f.port + 1));
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return history.isLoaded() && !model.peers().empty(); }));

    const auto first = f.folder.path() / "first.bin";
    const auto second = f.folder.path() / "second.txt";
    const auto third = f.folder.path() / "third.txt";
    testing::writeScratchBytes(first, 64 << 20, 9);
    testing::writeScratchBytes(second, 5000, 11);
    testing::writeScratchBytes(third, 7000, 12);
    model.send({first, second, third}, model.peers().front());
    std::optional<Uuid> id;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        for (const auto& transfer : model.transfers())
            if (transfer.files.size() == 3 &&
                transfer.files[0].state.kind == TransferFileState::Kind::transferring)
                id = transfer.id;
        return id.has_value();
    }));
    fs::rename(second, second.string() + ".away");
    fs::rename(third, third.string() + ".away");
    // The record of the transfer once it says `failed` files failed.
    const auto recordFailing = [&](qlonglong failed) -> std::optional<HistoryEntry> {
        const auto badge = QStringLiteral("%1 Failed").arg(failed);
        std::optional<HistoryEntry> found;
        EXPECT_TRUE(testing::processEventsUntil(
            [&] {
                for (const auto& entry : history.entries()) {
                    const auto shown = historyStatusBadge(*entry);
                    if (entry->id == *id && shown && shown->text == badge)
                        found = *entry;
                }
                return found.has_value();
            },
            120))
            << "no record with " << badge.toStdString();
        return found;
    };
    const auto firstTry = recordFailing(2);
    ASSERT_TRUE(firstTry);
    EXPECT_EQ(firstTry->status, HistoryStatus::partial);
    EXPECT_EQ(firstTry->deliveredFiles().size(), 1u);

    // One file is back: the retry ends with failures again, one fewer.
    fs::rename(second.string() + ".away", second);
    model.retryFailed(*id);
    const auto retried = recordFailing(1);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->status, HistoryStatus::partial);
    ASSERT_EQ(retried->deliveredFiles().size(), 2u);
    EXPECT_EQ(retried->deliveredFiles()[1].name, "second.txt");
    EXPECT_EQ(std::count_if(history.entries().begin(), history.entries().end(),
                            [&](const auto& entry) { return entry->id == *id; }),
              1);  // the one record, replaced
    model.stopForQuit();
}

}  // namespace
}  // namespace tidewick::app

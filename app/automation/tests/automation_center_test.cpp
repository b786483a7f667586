// The automation centre over a host whose engine answers at once and a clock driven by hand:
// device resolution, the waiting sends, the history records, the outbox and its clean-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "app/automation/automation_center.h"
#include "app/automation/tests/fake_automation_host.h"
#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"

namespace tidewick::app {
namespace {

using testing::FakeAutomationHost;
using testing::makePeer;
using testing::ManualMainTimers;

// Drives the centre by hand: a test changes the fake host, then moves the clock with advance, and
// the centre looks again only as that time passes. The centre's callbacks write into the vectors
// here, where the tests read them.
struct CenterFixture : ::testing::Test {
    tidewick::testing::ScratchFolder folder{"automation-center"};
    std::shared_ptr<FakeAutomationHost> host = std::make_shared<FakeAutomationHost>();
    std::shared_ptr<ManualMainTimers> timers = std::make_shared<ManualMainTimers>();
    std::vector<TransferSnapshot> recorded;
    std::vector<SendPickerRequest> pickers;
    std::vector<std::optional<std::filesystem::path>> pickerCleanups;
    std::vector<std::string> alerts;
    // Declared last and so destroyed first, while the vectors its callbacks write to still exist.
    std::unique_ptr<AutomationCenter> center;

    CenterFixture() {
        AutomationCenter::Options options;
        // The outbox, home and temporary folder all lie in the scratch folder, so staging and
        // purging cannot reach the real ones.
        options.outbox = folder.path() / "support" / "Outbox";
        options.homeDirectory = (folder.path() / "home").string();
        options.temporaryDirectory = (folder.path() / "tmp").string();
        options.timers = timers;
        options.recordHistory = [this](const TransferSnapshot& s) { recorded.push_back(s); };
        options.presentSendPicker = [this](SendPickerRequest r, std::optional<std::filesystem::path> c) {
            pickers.push_back(r);
            pickerCleanups.push_back(c);
        };
        options.presentAlert = [this](const QString& t, const QString& m) {
            alerts.push_back(t.toStdString() + " | " + m.toStdString());
        };
        center = std::make_unique<AutomationCenter>(host, options);
    }

    // What one resolvePeer call led to; `at` is the manual clock's time from the call to the
    // answer, in seconds.
    struct Resolved {
        bool done = false;
        std::optional<std::string> error;
        Peer peer;
        std::vector<AutomationProgress> reports;
        double at = 0;
    };
    std::shared_ptr<Resolved> resolve(const std::string& query, double timeout) {
        // Shared with the callbacks, because the answer may come during a later advance, long
        // after this function returned.
        auto result = std::make_shared<Resolved>();
        const auto start = timers->now();
        center->resolvePeer(
            query, timeout, [result](const AutomationProgress& p) { result->reports.push_back(p); },
            [this, result, start](std::exception_ptr error, Peer peer) {
                result->done = true;
                result->at = (timers->now() - start).count();
                if (error)
                    result->error = automationMessage(error);
                result->peer = peer;
            });
        return result;
    }

    // What one send led to. The error is kept as an exception, so a test can check its text as
    // well as its exit code.
    struct Sent {
        bool done = false;
        std::exception_ptr error;
        std::optional<TransferOutcome> outcome;
        std::vector<AutomationProgress> reports;
    };
    // Sends a single path to "Attic PC". No test creates a.bin: the host is a fake, and the tests
    // set the transfer's state and byte counts themselves.
    std::shared_ptr<Sent> sendFiles(bool wait, std::optional<double> acceptTimeout = std::nullopt,
                                    std::optional<std::filesystem::path> cleanup = std::nullopt,
                                    std::function<bool()> gone = nullptr) {
        auto result = std::make_shared<Sent>();
        center->sendFiles(
            {folder.path() / "a.bin"}, makePeer("F1", "Attic PC"), wait, acceptTimeout, cleanup,
            [result](const AutomationProgress& p) { result->reports.push_back(p); }, gone,
            [result](std::exception_ptr error, std::optional<TransferOutcome> outcome) {
                result->done = true;
                result->error = error;
                result->outcome = outcome;
            });
        return result;
    }
};

TEST_F(CenterFixture, ErrorsCarryTheirTextsAndExitCodes) {
    struct Case {
        AutomationError error;
        std::string text;
        int code;
    };
    // Texts are compared in full, typographic quotes included, because users read them and scripts
    // may act on the codes beside them. The last case also shows that the reason is passed without
    // its full stop.
    const std::vector<Case> cases = {
        {AutomationError::deviceNotFound("Pixel"),
         "Couldn\u2019t find \u201cPixel\u201d. Make sure it\u2019s on the same network with its "
         "app open.",
         3},
        {AutomationError::ambiguous("Desk", {"Desk A", "Desk B"}),
         "\u201cDesk\u201d matches Desk A and Desk B. Use the full name.", 3},
        {AutomationError::notAccepted("Pixel"), "Pixel didn\u2019t accept in time.", 5},
        {AutomationError::unreadable("a.txt"), "Couldn\u2019t read \u201ca.txt\u201d.", 1},
        {AutomationError::engine("Disk full"), "Disk full", 1},
        {AutomationError::notSetUp(),
         "Open Tidewick once and allow it to find devices on your network.", 7},
        {AutomationError::nothingToSend(), "There\u2019s nothing to send.", 2},
        {AutomationError::noSpace("Pixel", "Pixel needs 2 MB more free space"),
         "Pixel needs 2 MB more free space. The transfer was cancelled.", 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(automationExitCode(std::make_exception_ptr(c.error)), c.code) << c.text;
    }
    // An exception that is no AutomationError falls back to the general code 1.
    EXPECT_EQ(automationExitCode(std::make_exception_ptr(std::runtime_error("x"))), 1);
}

TEST_F(CenterFixture, ResolutionFindsLivePeersAtOnceAndRefusesAmbiguity) {
    host->livePeers = {makePeer("F1", "Attic PC", "10.0.0.2"), makePeer("F2", "Desk One", "10.0.0.3"),
                       makePeer("F3", "Desk Two", "10.0.0.4")};
    // Part of a name in another case is enough. `done` is checked without moving the clock, which
    // proves the answer came at once.
    auto found = resolve("attic", 15);
    ASSERT_TRUE(found->done);
    EXPECT_FALSE(found->error);
    EXPECT_EQ(found->peer.fingerprint, "F1");
    // A device that is already live needs neither a looking-for report nor a refresh.
    EXPECT_TRUE(found->reports.empty());
    EXPECT_EQ(host->refreshes, 0);

    auto byHost = resolve("10.0.0.3", 15);
    EXPECT_EQ(byHost->peer.fingerprint, "F2");

    // Two matches fail at once as well, since waiting longer could not make the name any clearer.
    auto both = resolve("desk", 15);
    ASSERT_TRUE(both->done);
    EXPECT_EQ(both->error, "\u201cdesk\u201d matches Desk One and Desk Two. Use the full name.");
}

TEST_F(CenterFixture, ResolutionWaitsForTheRightTime) {
    // No devices at all: the whole limit, one looking-for report, a refresh about every 4 s.
    auto none = resolve("Pixel", 15);
    timers->advance(20);
    ASSERT_TRUE(none->done);
    // The tolerance leaves room for the centre noticing the limit at its next look rather than at
    // the exact moment.
    EXPECT_NEAR(none->at, 15.0, 0.3);
    ASSERT_EQ(none->reports.size(), 1u);
    EXPECT_EQ(none->reports[0], (AutomationProgress{AutomationProgress::Kind::lookingFor, "Pixel", 0}));
    // At about 4 s apart, four refreshes fit into 15 s; the next would come after the limit.
    EXPECT_EQ(host->refreshes, 4);

    // A name no known device has, with others online: after the first refresh plus 4 s.
    host->livePeers = {makePeer("F1", "Attic PC")};
    auto unknown = resolve("Pixel", 15);
    timers->advance(20);
    ASSERT_TRUE(unknown->done);
    // The first look comes after 0.25 s, and 4 s more give others time to answer the refresh: 4.25
    // s instead of the full 15.
    EXPECT_NEAR(unknown->at, 4.25, 0.01);

    // A trusted device that is offline keeps the resolution waiting until it comes online.
    TrustedDevice trusted;
    trusted.fingerprint = "F9";
    trusted.alias = "Pixel";
    host->trustedDevices = {trusted};
    auto waiting = resolve("Pixel", 15);
    // Six seconds is past the 4.25 s at which the unknown name gave up, so still waiting here is
    // due to the trusted entry.
    timers->advance(6);
    EXPECT_FALSE(waiting->done);
    host->livePeers.push_back(makePeer("F9", "Pixel"));
    // One look later the device is found, long before the 15 s are over.
    timers->advance(0.25);
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->peer.fingerprint, "F9");

    // A live "Pixel" is still in the list, so this shows that set-up is checked before any device
    // is matched.
    host->introduced = false;
    auto notSetUp = resolve("Pixel", 15);
    EXPECT_EQ(notSetUp->error, AutomationError::notSetUp().message());
}

// A device sent to before is away and a stranger announces its name: the resolution waits for
// the device itself and then says it is away; beside it, the two are told apart by address.
TEST_F(CenterFixture, AKnownDevicesNameWaitsForItAndNeverReachesAStranger) {
    // 64 characters in all, 12 distinctive ones and 52 zeros; the first 12 serve as the short form
    // in queries and messages.
    const auto desk = std::string("4a7b1c2d3e4f") + std::string(52, '0');
    host->sentTo = {{desk, "Harbour Desk", std::nullopt}};
    // One stranger uses the known device's name and the other its short fingerprint as a name, so
    // either way of asking could hit the wrong device.
    host->livePeers = {makePeer("F2", "Harbour Desk", "10.0.0.9"),
                       makePeer("F3", desk.substr(0, 12), "10.0.0.8")};
    for (const auto& query : std::vector<std::string>{"Harbour Desk", desk.substr(0, 12)}) {
        auto away = resolve(query, 15);
        timers->advance(20);
        ASSERT_TRUE(away->done) << query;
        // The whole limit passes although a stranger matches the query from the start.
        EXPECT_NEAR(away->at, 15.0, 0.3) << query;
        EXPECT_EQ(away->error,
                  "Harbour Desk is away. Make sure it\u2019s on the same network with "
                  "its app open.")
            << query;
        // Away shares its exit code with not found, so a script can treat both as "not reachable".
        EXPECT_EQ(automationExitCode(std::make_exception_ptr(AutomationError::away("x"))), 3);
    }

    auto back = resolve("Harbour Desk", 15);
    // Well inside the 15 s, so the resolution is still open when the device returns.
    timers->advance(3);
    host->livePeers.push_back(makePeer(desk, "Harbour Desk", "10.0.0.5"));
    const auto other = std::string(64, 'b');  // another certificate at the same address
    host->livePeers.push_back(makePeer(other, "Harbour Desk", "10.0.0.5"));
    // Same address but another port, so these two peers differ in port and fingerprint only.
    host->livePeers.back().port = 53318;
    timers->advance(0.25);
    ASSERT_TRUE(back->done);
    EXPECT_EQ(back->error,
              "\u201cHarbour Desk\u201d matches Harbour Desk at 10.0.0.9 (a device this computer "
              "doesn\u2019t know), Harbour Desk with fingerprint 4a7b1c2d3e4f, and Harbour Desk "
              "with fingerprint bbbbbbbbbbbb (a device this computer doesn\u2019t know). Use the "
              "address or fingerprint of the one you mean.");
    // The advice can be followed.
    EXPECT_EQ(resolve("10.0.0.9", 15)->peer.fingerprint, "F2");
    // The short form now leads to the known device, although F3 still carries the same characters
    // as its name.
    EXPECT_EQ(resolve(desk.substr(0, 12), 15)->peer.fingerprint, desk);
    EXPECT_EQ(resolve("bbbbbbbbbbbb", 15)->peer.fingerprint, other);
}

TEST_F(CenterFixture, FollowingReportsOnceAndEndsWithTheOutcome) {
    auto sent = sendFiles(true);
    ASSERT_FALSE(sent->done);
    timers->advance(60);  // waiting for minutes: one report
    host->last().state = TransferState::transferring();
    // 504 of 1000 bytes is reported as 0.5. The 509 that follow fall into the same whole percent,
    // so they add no second report.
    host->last().files[0].transferred = 504;
    timers->advance(0.25);
    host->last().files[0].transferred = 509;
    timers->advance(0.25);
    // The last bytes and the end state arrive together; the outcome then stands for the end, and
    // no report of 1.0 is expected.
    host->last().files[0].transferred = 1000;
    host->last().files[0].state = TransferFileState::done();
    host->last().state = TransferState::finished();
    timers->advance(0.25);
    ASSERT_TRUE(sent->done);
    ASSERT_TRUE(sent->outcome);
    EXPECT_EQ(sent->outcome->message("Attic PC", false), "Sent 1 file to Attic PC.");
    std::vector<AutomationProgress> expected = {
        {AutomationProgress::Kind::waitingFor, "Attic PC", 0},
        {AutomationProgress::Kind::progress, "", 0.5}};
    EXPECT_EQ(sent->reports, expected);
}

TEST_F(CenterFixture, WaitingSendsEndOnLimitsRemovalAndGoneCallers) {
    // Still waiting after the acceptance limit: cancelled, notAccepted.
    auto late = sendFiles(true, 30.0);
    // One second short of the 30 s limit; the next step goes one second past it.
    timers->advance(29);
    EXPECT_FALSE(late->done);
    timers->advance(2);
    ASSERT_TRUE(late->done);
    EXPECT_EQ(automationMessage(late->error), "Attic PC didn\u2019t accept in time.");
    // Giving up also cancels the transfer at the host, so the device cannot accept it afterwards.
    EXPECT_EQ(host->cancelled.size(), 1u);

    // Accepted in time and running long: no limit any more.
    auto slow = sendFiles(true, 30.0);
    // Accepted in the last second before the limit. The 600 s that follow show that acceptance
    // ends the limit instead of starting it again.
    timers->advance(29);
    host->last().state = TransferState::transferring();
    timers->advance(600);
    EXPECT_FALSE(slow->done);
    host->last().state = TransferState::declined();
    timers->advance(0.25);
    ASSERT_TRUE(slow->done);
    // A refusal by the device is an outcome with its own exit code, not an error.
    EXPECT_EQ(slow->outcome->exitCode(), CLIExitCode::declined);

    // Removed from the store: cancelled.
    auto removed = sendFiles(true);
    // The transfer disappears without an end state, as when it is removed from the list by hand.
    // The waiting send must still finish, and reports it as cancelled.
    host->store.erase(host->lastID);
    timers->advance(0.25);
    ASSERT_TRUE(removed->done);
    EXPECT_EQ(removed->outcome, (TransferOutcome{TransferOutcome::Cancelled{}}));

    // The caller is gone: the transfer is cancelled.
    bool gone = false;
    // The callback reads the local flag by reference, so the caller can leave after the send has
    // begun.
    auto left = sendFiles(true, std::nullopt, std::nullopt, [&gone] { return gone; });
    gone = true;
    timers->advance(0.25);
    ASSERT_TRUE(left->done);
    EXPECT_EQ(host->cancelled.back(), host->lastID);

    // Not waiting: no outcome as soon as the engine has the transfer.
    auto quick = sendFiles(false);
    // Done without any advance, in contrast to the waiting sends above.
    ASSERT_TRUE(quick->done);
    EXPECT_FALSE(quick->outcome);
}

// A device out of space pauses the send: the caller is told what it lacks, once per change,
// the figure stays where it was while the refused bytes are counted again, and a pause longer
// than the caller's limit cancels the transfer with the exit code of its own.
TEST_F(CenterFixture, APauseForSpaceIsNamedAndEndsAtTheLimit) {
    using Kind = AutomationProgress::Kind;
    auto sent = sendFiles(true, 30.0);
    host->last().state = TransferState::transferring();
    // 960 of 1000 bytes sets the highest figure reported so far, 0.96.
    host->last().files[0].transferred = 960;
    timers->advance(0.25);
    host->last().files[0].transferred = 0;  // the piece the device refused
    // Zero stands for an amount the device did not name, so the expected text says "more free
    // space" without a figure.
    host->last().pause = TransferPause::needsSpace(0);
    timers->advance(0.25);
    // The amount is now known: 2,000,000 bytes read as "2 MB", and the changed text makes a second
    // report.
    host->last().pause = TransferPause::needsSpace(2'000'000);
    timers->advance(0.25);
    host->last().pause.reset();  // room again: the send goes on
    // Below the 0.96 already reported, so nothing is said until 970 bytes give 0.97.
    host->last().files[0].transferred = 500;
    // Twenty seconds with room end the first wait. The next pause gets a full 30 s of its own:
    // still waiting after 29, cancelled after 31.
    timers->advance(20);
    host->last().files[0].transferred = 970;
    timers->advance(0.25);
    host->last().pause = TransferPause::needsSpace(2'000'000);
    timers->advance(29);
    EXPECT_FALSE(sent->done) << "the limit counts from the pause's start";
    timers->advance(2);
    ASSERT_TRUE(sent->done);
    EXPECT_EQ(automationMessage(sent->error),
              "Attic PC needs 2 MB more free space. The transfer was cancelled.");
    EXPECT_EQ(automationExitCode(sent->error), 8);
    // Comparing the whole list shows that the transfer was cancelled once and not again at a later
    // look.
    EXPECT_EQ(host->cancelled, std::vector<Uuid>{host->lastID});
    const std::vector<AutomationProgress> expected = {
        {Kind::waitingFor, "Attic PC", 0},
        {Kind::progress, "", 0.96},
        {Kind::waitingForSpace, "Attic PC needs more free space", 0},
        {Kind::waitingForSpace, "Attic PC needs 2 MB more free space", 0},
        {Kind::progress, "", 0.97},
        {Kind::waitingForSpace, "Attic PC needs 2 MB more free space", 0},
    };
    EXPECT_EQ(sent->reports, expected);
}

// A busy receiver without room: every round that asks again clears the pause while it runs and
// counts bytes the device then refuses. The limit still counts from the first time the device
// said it had no room, and the caller hears what it lacks once.
TEST_F(CenterFixture, RoundsThatFindNoRoomDoNotRestartTheWaitForSpace) {
    using Kind = AutomationProgress::Kind;
    auto sent = sendFiles(true, 30.0);
    host->last().state = TransferState::transferring();
    host->last().files[0].transferred = 400;
    host->last().pause = TransferPause::needsSpace(2'000'000);
    timers->advance(0.25);
    // Thirteen rounds of 2.5 s make 32.5 s, past the 30 s limit counted from the first pause. If
    // each round restarted the count, no pause here would last beyond 1.5 s and the send would
    // never end.
    for (int round = 0; round < 13; ++round) {
        host->last().pause.reset();               // the round asks again...
        host->last().files[0].transferred = 700;  // ...counting a piece in flight...
        // One second without a pause lets the centre look several times while the device seems to
        // have room. In the test above, 20 s of room did start a new count; this gap must not.
        timers->advance(1);
        host->last().files[0].transferred = 400;  // ...that the device refuses
        host->last().pause = TransferPause::needsSpace(2'000'000);
        timers->advance(1.5);
    }
    ASSERT_TRUE(sent->done) << "still waiting 30 s after the device first had no room";
    EXPECT_EQ(automationExitCode(sent->error), 8);
    EXPECT_EQ(host->cancelled, std::vector<Uuid>{host->lastID});
    // Only the reports about space are counted, since the bytes counted in each round may bring
    // progress reports too.
    const auto spaceReports =
        std::count_if(sent->reports.begin(), sent->reports.end(),
                      [](const auto& r) { return r.kind == Kind::waitingForSpace; });
    EXPECT_EQ(spaceReports, 1);
}

TEST_F(CenterFixture, SendFailuresComeInTheirOrder) {
    // A blank text fails first, even before onboarding.
    host->introduced = false;
    std::exception_ptr textError;
    // The text holds nothing but white space. With set-up missing as well, the error shows which
    // check comes first.
    center->sendText(" \n ", makePeer("F1", "A"), true, std::nullopt, nullptr, nullptr,
                     [&](std::exception_ptr e, auto) { textError = e; });
    EXPECT_EQ(automationMessage(textError), AutomationError::nothingToSend().message());
    // With something to send, the missing set-up is the next reason to fail.
    auto early = sendFiles(true);
    EXPECT_EQ(automationMessage(early->error), AutomationError::notSetUp().message());
    host->introduced = true;

    // An engine refusal deletes the staged folder at once.
    const auto staged = folder.path() / "support" / "Outbox" / "BATCH";
    std::filesystem::create_directories(staged);
    std::ofstream(staged / "a.txt") << "x";
    // The engine's own words reach the caller unchanged.
    host->sendError = "Disk full";
    auto refused = sendFiles(true, std::nullopt, staged);
    EXPECT_EQ(automationMessage(refused->error), "Disk full");
    // No transfer came of it, so nothing later would release the folder; it has to go with the
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(staged));
}

// Walks one transfer from waiting to its end and then through a retry, counting the records after
// each notification.
TEST_F(CenterFixture, EachEndStateIsRecordedOnce) {
    center->didFinishLaunching();
    TransferSnapshot transfer;
    transfer.id = Uuid::random();
    transfer.state = TransferState::waitingForAcceptance();
    TransferFileSnapshot file;
    file.state = TransferFileState::done();
    transfer.files = {file, file};
    host->transferList = {transfer};
    host->notify();
    // A transfer that is still waiting has no result to record yet.
    EXPECT_TRUE(recorded.empty());
    host->transferList[0].state = TransferState::finished();
    host->notify();
    host->notify();
    // The second notification shows the same end state and the same counts, so it adds nothing.
    EXPECT_EQ(recorded.size(), 1u);
    // The state stays finished while the completed files go from two to three; the change in
    // counts alone makes a new record.
    host->transferList[0].files.push_back(file);  // a retry that ends with other counts
    host->notify();
    EXPECT_EQ(recorded.size(), 2u);
}

TEST_F(CenterFixture, CleanupFoldersGoOnceTheirTransferIsOver) {
    center->didFinishLaunching();
    auto makeFolder = [&](const std::string& name) {
        const auto path = folder.path() / "support" / "Outbox" / name;
        std::filesystem::create_directories(path);
        return path;
    };
    // Three folders for three cases: a transfer that was never listed, one that ends, and one that
    // ends with failed files.
    const auto never = makeFolder("never");
    const auto done = makeFolder("done");
    const auto failed = makeFolder("failed");
    TransferSnapshot finished;
    finished.id = Uuid::random();
    finished.state = TransferState::finished();
    TransferSnapshot partial;
    partial.id = Uuid::random();
    partial.state = TransferState::finishedWithErrors();
    TransferFileSnapshot bad;
    bad.state = TransferFileState::failed("gone");
    // One failed file is what a retry would need the staged copy for.
    partial.files = {bad};
    TransferSnapshot running;
    running.id = Uuid::random();
    running.state = TransferState::transferring();
    host->transferList = {running, partial};
    // The random id belongs to no listed transfer. An id not seen yet may still turn up, so its
    // folder has to stay.
    center->registerCleanup(never, Uuid::random());
    center->registerCleanup(done, running.id);
    center->registerCleanup(failed, partial.id);
    EXPECT_TRUE(std::filesystem::exists(done));
    // The running transfer ends; the one with failed files keeps its copies for a retry.
    host->transferList = {partial};
    host->notify();
    EXPECT_FALSE(std::filesystem::exists(done));  // listed, then gone
    EXPECT_TRUE(std::filesystem::exists(failed));
    EXPECT_TRUE(std::filesystem::exists(never));  // never listed
    // Now the partial transfer is gone from the list too, and with it the chance of a retry. The
    // finished one has an id of its own and owns no folder.
    host->transferList = {finished};
    host->notify();
    EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST_F(CenterFixture, StagingCopiesWhatCannotBeSentFromWhereItIs) {
    const auto home = folder.path() / "home";
    const auto tmp = folder.path() / "tmp";
    std::filesystem::create_directories(home);
    // A second folder allows two files of the same name, which must not overwrite each other in
    // the batch.
    std::filesystem::create_directories(tmp / "x");
    std::ofstream(tmp / "a.txt") << "one";
    std::ofstream(tmp / "x" / "a.txt") << "two";
    // A file where it stays readable (not in a temporary folder) is sent from where it is: one of
    // the system's, since the checkout itself may lie under /tmp.
    const std::filesystem::path kept = "/etc/passwd";
    std::optional<std::filesystem::path> cleanup;
    auto files = center->stageItems(
        {{kept, std::nullopt, "passwd"},
         {tmp / "a.txt", std::nullopt, "a.txt"},
         {tmp / "x" / "a.txt", std::nullopt, "a.txt"},
         {std::nullopt, Bytes{'h', 'i'}, "../../note.txt"}},
        cleanup);
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->parent_path(), folder.path() / "support" / "Outbox");
    ASSERT_EQ(files.size(), 4u);
    // The first item keeps its own path, so only the other three are copied.
    EXPECT_EQ(files[0], kept);
    EXPECT_EQ(files[1], *cleanup / "a.txt");
    // The second "a.txt" gets a number before its extension.
    EXPECT_EQ(files[2], *cleanup / "a 2.txt");
    // A name from outside never leaves the batch folder.
    EXPECT_EQ(files[3].parent_path(), *cleanup);
    // Reads the file back to show that an item given as bytes, with no path, was written to the
    // batch.
    EXPECT_EQ(tidewick::testing::commandOutput("cat '" + files[3].string() + "'"), "hi");

    std::optional<std::filesystem::path> none;
    EXPECT_EQ(center->stageItems({{kept, std::nullopt, "passwd"}}, none).size(), 1u);
    // Nothing was copied, so no batch folder is handed back for a later clean-up.
    EXPECT_FALSE(none);
    try {
        // Neither a path nor bytes: there is nothing to stage, and the error names the item.
        center->stageItems({{std::nullopt, std::nullopt, "ghost.txt"}}, none);
        FAIL() << "staged nothing";
    } catch (const AutomationError& error) {
        EXPECT_EQ(error, AutomationError::unreadable("ghost.txt"));
    }
}

TEST_F(CenterFixture, LaunchPurgesOldOutboxEntriesWithoutFollowingLinks) {
    const auto outbox = folder.path() / "support" / "Outbox";
    const auto elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directories(outbox / "old");
    std::filesystem::create_directories(outbox / "young");
    std::filesystem::create_directories(elsewhere / "precious");
    // The link leads out of the outbox; the purge may remove the link but nothing behind it.
    std::filesystem::create_symlink(elsewhere, outbox / "link");
    const double now = unixSeconds(timers->now());
    // Sets both access and modification time. AT_SYMLINK_NOFOLLOW makes it age the link itself and
    // not the folder it points to.
    auto age = [](const std::filesystem::path& path, double seconds) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // The limit is a day, 86,400 s: one second over is purged, and one second under stays.
    age(outbox / "old", now - 86'401);
    age(outbox / "young", now - 86'399);
    age(outbox / "link", now - 90'000);
    // Aged like the link, so a purge that followed the link would find this folder old enough to
    // delete.
    age(elsewhere / "precious", now - 90'000);
    center->didFinishLaunching();
    center->didFinishLaunching();  // once
    EXPECT_FALSE(std::filesystem::exists(outbox / "old"));
    EXPECT_TRUE(std::filesystem::exists(outbox / "young"));
    // is_symlink looks at the link itself, while exists would follow it and answer for its target.
    EXPECT_FALSE(std::filesystem::is_symlink(outbox / "link"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious"));
}

TEST_F(CenterFixture, ThePickerWaitsForSetUp) {
    host->introduced = false;
    // Before set-up the request ends in an alert that tells the user what to do, and no picker
    // opens.
    center->presentSendPicker({{"/tmp/a"}, std::nullopt, std::nullopt});
    EXPECT_TRUE(pickers.empty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Finish setting up Tidewick first | Open the Tidewick window and allow it "
                         "to find devices on your network.");
    host->introduced = true;
    center->presentSendPicker({{"/tmp/a"}, std::nullopt, std::nullopt});
    ASSERT_EQ(pickers.size(), 1u);
    // The count is for the whole test: showing the picker refreshes the devices once, and the
    // refused attempt did not refresh at all.
    EXPECT_EQ(host->refreshes, 1);
}

}  // namespace
}  // namespace tidewick::app

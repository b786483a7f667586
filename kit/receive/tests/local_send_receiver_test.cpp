/*
 * Drives the receiver's session handling directly, without HTTP connections: the single session
 * slot, the user's decision, cancelling, the watchdog's time limits, pausing and matching a
 * resumed request. The fixture puts a session into the state under test, lets a manual clock run,
 * then reads the outcome from the receiver, the store's snapshot and the partial files on disk.
 * Those three have to agree after each end or pause. A session holds the slot until it ends or
 * pauses, so a test must bring one to that point before it starts the next.
 */
#include "kit/receive/local_send_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "kit/common/one_shot.h"
#include "kit/engine/tests/manual_store_harness.h"
#include "kit/receive/tests/held_body.h"
#include "kit/trust/tests/test_support.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

using Receiver = LocalSendReceiver;
using FS = TransferFileState;
using TS = TransferState;
using testing::TempFolder;

constexpr std::string_view kHost = "192.168.1.20";
constexpr std::string_view kFingerprint = "ab12";

// A wait of zero only looks at the future, so a coroutine that is still suspended can't block the
// test.
template <typename T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The extension info is attached only when a key or a kind is given; without both the file looks
// like one from a sender that knows no extensions.
LSFile announcedFile(std::string id, std::string name, std::int64_t size,
                     std::optional<std::string> key = std::nullopt,
                     std::optional<TidewickItemKind> kind = std::nullopt) {
    LSFile file;
    file.id = std::move(id);
    file.fileName = std::move(name);
    file.size = size;
    file.fileType = "application/octet-stream";
    if (key || kind) {
        file.tidewick = TidewickFileInfo{};
        file.tidewick->key = std::move(key);
        file.tidewick->kind = kind;
    }
    return file;
}

// One announced file of a test session and how it stands.
struct Spec {
    std::string id;
    // Progress is the receiver's own view of the file, state is what the snapshot shows. They are
    // set separately because some cases need them to differ, such as a failed upload whose
    // snapshot still says transferring.
    FileProgress progress = FileProgress::pending;
    FS state = FS::queued();
    // Whether a partial file is opened on disk; dataFile may be asked only for files that have
    // one.
    bool partial = false;
    // Number of open uploads. Zero with progress receiving stands for a file whose bytes are all
    // in and which is being finished.
    std::int64_t streams = 0;
};

class ReceiverTest : public ::testing::Test, protected testing::ManualStoreHarness {
protected:
    ReceiverTest() : ManualStoreHarness(1'000'000) {}

    void SetUp() override {
        startStore();
        receiver =
            Receiver::make(executor(), store, trust, hub, ReceiveSettings{}, configuration());
    }

    void TearDown() override {
        receiver.reset();
        finishEvents();
    }

    // The clock, the watchdog's sleeper and the decision timeout all run on the same manual time,
    // so one advance moves every limit together and no test waits in real time. The other settings
    // keep their defaults: 60 s idle, 30 s for a retry, a tick every 5 s.
    Receiver::Configuration configuration() {
        auto config = Receiver::Configuration{};
        config.clock = time;
        config.sleeper = time;
        config.decisionClock = [time = time](double seconds) {
            return time->sleep(Seconds(seconds));
        };
        return config;
    }

    // An acquisition of the held slot: still suspended once everything ready has run.
    std::future<bool> waitForSlot() {
        // The slot must already be held by someone, otherwise the acquisition completes at once
        // and the check below fails.
        auto waiting = spawnFuture(executor(), receiver->acquireSlot());
        pollReady(context);
        EXPECT_FALSE(isReady(waiting));
        return waiting;
    }

    // Lets the clock run in watchdog ticks.
    void pass(double seconds) {
        // Time moves one second at a time and ready work runs after each step, so the watchdog can
        // wake, act and go back to sleep before the clock moves on. One large jump would give it a
        // single late wake instead of a tick every 5 s.
        for (double done = 0; done < seconds; done += 1) {
            time->advance(Seconds(1));
            pollReady(context);
        }
    }

    std::vector<Uuid> expiredRequests() const {
        return collected([](const EngineEvent& event) { return event.expiredRequestID(); });
    }

    // A session as prepare-upload leaves it: the slot held, the snapshot inserted, the
    // session installed.
    Receiver::Session startSession(const std::vector<Spec>& specs, bool resumable,
                                   std::string protocolID = "session-1",
                                   std::string fingerprint = std::string(kFingerprint)) {
        // The session and its snapshot are built side by side from the same specs, so their file
        // IDs, names and sizes match. The slot has to be free on entry, since the acquisition near
        // the end would otherwise have to wait for it.
        Receiver::Session session;
        session.protocolID = std::move(protocolID);
        session.transferID = Uuid::random();
        session.senderHost = std::string(kHost);
        session.sender.fingerprint = std::move(fingerprint);
        session.sender.alias = "Phone";
        session.sender.host = std::string(kHost);
        // The idle limit and the retry window are counted from here unless something touches the
        // session or its uploads bring enough bytes.
        session.lastActivity = time->now();
        if (resumable)
            session.features = {TidewickFeature::resume, TidewickFeature::ranges};
        TransferSnapshot snapshot;
        snapshot.id = session.transferID;
        snapshot.direction = TransferDirection::incoming;
        snapshot.peer = session.sender;
        snapshot.state = TS::transferring();
        for (const auto& spec : specs) {
            ReceiveFile file;
            file.dto = announcedFile(spec.id, spec.id + ".bin", 100, "key-" + spec.id);
            file.token = Receiver::makeToken();
            file.progress = spec.progress;
            // As the routes mark a file whose checksum failed: its sender sends it again.
            file.awaitsRetry = spec.state == FS::failed("Checksum mismatch");
            for (std::int64_t i = 0; i < spec.streams; ++i) {
                // The upload stream works on the body itself, so the fixture keeps the body alive.
                // Each sits behind its own pointer, so its address stays the same when the vector
                // grows, and tests can feed it or see that it was aborted.
                bodies.push_back(std::make_unique<testing::HeldBody>());
                file.streams.push_back(std::make_shared<UploadStream>(*bodies.back(), time->now()));
            }
            // The place on disk follows from the sender's fingerprint and the announced file, not
            // from the session, so two sessions of one sender announcing the same file share one
            // partial. 604'800 s is seven days, the default maximum age.
            if (spec.partial)
                file.partial = PartialFile::open(folder.path(), session.sender.fingerprint,
                                                 file.dto, 604'800, time);
            session.files[spec.id] = file;
            TransferFileSnapshot fileSnapshot;
            fileSnapshot.id = spec.id;
            fileSnapshot.name = file.dto.fileName;
            fileSnapshot.size = 100;
            fileSnapshot.state = spec.state;
            snapshot.files.push_back(fileSnapshot);
        }
        // The slot comes first, then the snapshot, then the session, so that once the receiver
        // knows the session, the store already has the transfer its updates refer to.
        EXPECT_TRUE(run(receiver->acquireSlot()));
        run(store->insert(snapshot));
        run(receiver->installSession(session));
        // The caller's copy shares the cancel flag and the partials with the installed session, so
        // it can still be asked about them after the session is gone.
        return session;
    }

    // The ID must be one the store knows: the result is dereferenced without a check.
    TransferSnapshot snapshotOf(const Uuid& id) { return *run(store->snapshot(id)); }
    FS fileState(const Uuid& id, const std::string& fileID) {
        for (const auto& file : snapshotOf(id).files)
            if (file.id == fileID)
                return file.state;
        // An ID that is not in the snapshot also reads as queued.
        return FS::queued();
    }
    static HTTPRequestHead cancelHead(std::optional<std::string> sessionID) {
        std::string target = "/api/localsend/v2/cancel";
        if (sessionID)
            target += "?sessionId=" + *sessionID;
        return HTTPRequestHead("POST", target, "HTTP/1.1", {});
    }
    // Works on the test's own copy of the session, so the path can still be checked after the
    // receiver has ended or paused it.
    static std::filesystem::path dataFile(const Receiver::Session& session, const std::string& id) {
        return session.files.at(id).partial->dataURL();
    }

    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<Receiver> receiver;
    TempFolder folder;
    std::vector<std::unique_ptr<testing::HeldBody>> bodies;  // of the sessions' uploads
};

TEST_F(ReceiverTest, ConfigurationAndFreshState) {
    // The first argument is the decision timeout and the last the limit for a JSON body. What make
    // doesn't take keeps its default: extensions on, paused sessions held for a day (86'400 s),
    // partials for seven days (604'800 s).
    const auto config = Receiver::Configuration::make(10, 20, 5, 1, 4096);
    EXPECT_EQ(config.decisionTimeout, 10);
    EXPECT_EQ(config.maxJSONBody, 4096);
    EXPECT_TRUE(config.extensions);
    EXPECT_EQ(config.pausedLifetime, 86'400);
    EXPECT_EQ(config.partialMaxAge, 604'800);
    const Receiver::Configuration defaults;
    EXPECT_EQ(defaults.decisionTimeout, 60);
    EXPECT_EQ(defaults.idleTimeout, 60);
    EXPECT_EQ(defaults.retryWindow, 30);
    EXPECT_EQ(defaults.watchdogInterval, 5);
    EXPECT_EQ(defaults.maxJSONBody, 16'777'216);

    EXPECT_FALSE(run(receiver->activeTransferID()));
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
    EXPECT_FALSE(run(receiver->watchdogRunning()));

    const std::regex hex32("^[0-9a-f]{32}$");
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::regex_match(Receiver::makeToken(), hex32));
    // Two tokens in a row must differ, since each file of a session gets its own.
    EXPECT_NE(Receiver::makeToken(), Receiver::makeToken());

    // The default decision clock does not wait for a negative or undefined time.
    const auto before = std::chrono::steady_clock::now();
    // Measured against the real clock, because the default decision clock knows nothing of the
    // manual one.
    runOnce(Receiver::defaultDecisionClock(-5));
    runOnce(Receiver::defaultDecisionClock(std::nan("")));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(ReceiverTest, OneSessionSlotWithOneWaiter) {
    EXPECT_TRUE(run(receiver->acquireSlot()));
    auto second = waitForSlot();
    EXPECT_FALSE(run(receiver->acquireSlot()));  // a third is refused at once
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{true, 1}));

    // Releasing hands the slot straight to the waiter: it stays held while the number of waiters
    // falls from 1 to 0, so nobody else can get in between.
    run(receiver->releaseSlot());
    ASSERT_TRUE(isReady(second));
    EXPECT_TRUE(second.get());
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{true, 0}));
    run(receiver->releaseSlot());
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
    // Releasing a free slot changes nothing; in particular it doesn't let two later acquisitions
    // in.
    run(receiver->releaseSlot());
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
}

TEST_F(ReceiverTest, StoppingRefusesTheSlotWaiterUntilStartedAgain) {
    EXPECT_TRUE(run(receiver->acquireSlot()));
    auto waiting = waitForSlot();
    // Stopping answers the waiter with false but doesn't take the slot from its holder, who still
    // has to release it.
    run(receiver->stop());
    ASSERT_TRUE(isReady(waiting));
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{true, 0})) << "still held";
    EXPECT_FALSE(run(receiver->acquireSlot())) << "nobody waits while stopped";

    run(receiver->start());
    // The slot is still the one acquired at the start, so after the restart a newcomer waits for
    // it again and gets it on release.
    auto next = waitForSlot();
    run(receiver->releaseSlot());
    ASSERT_TRUE(isReady(next));
    EXPECT_TRUE(next.get());
}

TEST_F(ReceiverTest, DecisionsDeclineWithoutAHandlerAndExpireOnce) {
    IncomingRequest request;
    request.id = Uuid::random();
    request.files = {{"a", "a.txt", 1, "text/plain", std::nullopt}};

    // No handler: declined at once, nothing published.
    EXPECT_EQ(run(receiver->awaitDecision(request)), IncomingDecision::decline());
    EXPECT_TRUE(expiredRequests().empty());

    // A handler that answers in time: its answer counts, the later timeout is silent.
    Receiver::DecisionHandler prompt = [](IncomingRequest r) -> asio::awaitable<IncomingDecision> {
        co_return IncomingDecision::acceptAll(r);
    };
    run(receiver->setHandler(prompt));
    EXPECT_EQ(run(receiver->awaitDecision(request)), IncomingDecision::accept({"a"}));
    // One second past the 60 s limit: the timeout of a question already answered must not publish
    // an expiry.
    time->advance(Seconds(61));
    pollReady(context);
    EXPECT_TRUE(expiredRequests().empty());

    // A handler that answers too late: one decline, one expiry event, the late answer ignored.
    auto answer = OneShot<IncomingDecision>::make();
    int asked = 0;
    Receiver::DecisionHandler slow =
        [answer, &asked](IncomingRequest) -> asio::awaitable<IncomingDecision> {
        ++asked;
        co_return co_await answer->wait();
    };
    run(receiver->setHandler(slow));
    // Spawned rather than run to its end, because it can't finish until the clock is moved.
    auto decision = spawnFuture(executor(), receiver->awaitDecision(request));
    pollReady(context);
    EXPECT_EQ(asked, 1);
    // 59 s leave the question open and the next second brings the decline, so the limit is met at
    // 60 s exactly.
    time->advance(Seconds(59));
    pollReady(context);
    EXPECT_FALSE(isReady(decision));
    time->advance(Seconds(1));
    pollReady(context);
    ASSERT_TRUE(isReady(decision));
    EXPECT_EQ(decision.get(), IncomingDecision::decline());
    EXPECT_EQ(expiredRequests(), std::vector<Uuid>{request.id});
    // The decision is already made: the late acceptance must neither change it nor publish a
    // second event, however long the clock runs on.
    answer->complete(IncomingDecision::acceptAll(request));
    pollReady(context);
    time->advance(Seconds(600));
    pollReady(context);
    EXPECT_EQ(expiredRequests(), std::vector<Uuid>{request.id});

    // Removing the handler declines at once again.
    run(receiver->setHandler(nullptr));
    EXPECT_EQ(run(receiver->awaitDecision(request)), IncomingDecision::decline());
    EXPECT_EQ(expiredRequests().size(), 1u);
}

TEST_F(ReceiverTest, SenderCancelChecksSessionAndAddress) {
    // One file in each situation: "a" is uploading into a partial, "b" is done and "c" has not
    // begun.
    auto session = startSession({{"a", FileProgress::receiving, FS::transferring(), true, 1},
                                 {"b", FileProgress::done, FS::done()},
                                 {"c"}},
                                false);
    EXPECT_EQ(run(receiver->activeTransferID()), session.transferID);

    // No session ID, an unknown one, or another address: the session goes on.
    EXPECT_EQ(run(receiver->cancel(cancelHead(std::nullopt), std::string(kHost))),
              HTTPResponse::fromStatus(200));
    EXPECT_EQ(run(receiver->cancel(cancelHead("other"), std::string(kHost))),
              HTTPResponse::fromStatus(200));
    // Only a request with the right session ID gets as far as the address check. The cancels
    // before it were answered with 200 although they ended nothing.
    const auto refused = run(receiver->cancel(cancelHead("session-1"), "192.168.1.99"));
    EXPECT_EQ(refused, HTTPResponse::fromStatus(403, "Invalid IP address"));
    EXPECT_TRUE(run(receiver->activeSession()));
    EXPECT_FALSE(session.cancelFlag->isSet());

    // From the session's own address (as an IPv4-mapped IPv6 address): cancelled.
    EXPECT_EQ(run(receiver->cancel(cancelHead("session-1"), "[::ffff:192.168.1.20]")),
              HTTPResponse::fromStatus(200));
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_TRUE(session.cancelFlag->isSet());
    // Cancelling marks the unfinished files as skipped and leaves the finished one done. The
    // partial file goes too, and the slot is free for the next sender.
    const auto snapshot = snapshotOf(session.transferID);
    EXPECT_EQ(snapshot.state, TS::cancelled());
    EXPECT_EQ(fileState(session.transferID, "a"), FS::skipped());
    EXPECT_EQ(fileState(session.transferID, "b"), FS::done());
    EXPECT_EQ(fileState(session.transferID, "c"), FS::skipped());
    EXPECT_FALSE(std::filesystem::exists(dataFile(session, "a")));
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
    // The ended session's ID is unknown now.
    EXPECT_EQ(run(receiver->cancel(cancelHead("session-1"), std::string(kHost))),
              HTTPResponse::fromStatus(200));
}

TEST_F(ReceiverTest, SessionsOfSettledFilesEndAtOnceAndARetryDueWaitsForTheRetryWindow) {
    auto done = startSession({{"a", FileProgress::done, FS::done(), true}}, false);
    // With its only file done, the session ends right here, without the clock moving.
    run(receiver->endIfComplete());
    EXPECT_EQ(snapshotOf(done.transferID).state, TS::finished());
    EXPECT_TRUE(std::filesystem::exists(dataFile(done, "a")));  // a finished end keeps files
    EXPECT_FALSE(done.cancelFlag->isSet());

    auto mixed = startSession({{"a", FileProgress::done, FS::done()},
                               {"b", FileProgress::failed, FS::failed("Checksum mismatch")}},
                              false, "session-2");
    // "b" carries the checksum message, which startSession marks as awaiting a retry, so the
    // session stays open although no file is in progress.
    run(receiver->endIfComplete());
    EXPECT_TRUE(run(receiver->activeSession()));
    // 25 s is the last tick inside the 30 s retry window; the one at 30 s ends the session. "b"
    // then keeps its own message instead of becoming "Not received".
    pass(25);
    EXPECT_TRUE(run(receiver->activeSession()));
    pass(5);  // the tick at 30 s of silence
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_EQ(snapshotOf(mixed.transferID).state, TS::finishedWithErrors());
    EXPECT_EQ(fileState(mixed.transferID, "b"), FS::failed("Checksum mismatch"));

    // A file that failed for good leaves nothing to wait for: the slot is free at once.
    auto settled = startSession({{"a", FileProgress::done, FS::done()},
                                 {"b", FileProgress::failed, FS::failed("Incomplete file")}},
                                false, "session-3");
    run(receiver->endIfComplete());
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_EQ(snapshotOf(settled.transferID).state, TS::finishedWithErrors());
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
}

TEST_F(ReceiverTest, SilentSendersWithoutResumeFail) {
    auto session = startSession({{"a", FileProgress::pending, FS::queued(), true}}, false);
    // The tick at 55 s is still inside the 60 s idle limit; the one at 60 s ends the session. It
    // can't be resumed, so its partial file is deleted rather than kept.
    pass(55);
    EXPECT_TRUE(run(receiver->activeSession()));
    pass(5);
    EXPECT_FALSE(run(receiver->activeSession()));
    const auto snapshot = snapshotOf(session.transferID);
    EXPECT_EQ(snapshot.state, TS::failed("The sender stopped responding"));
    EXPECT_EQ(fileState(session.transferID, "a"), FS::failed("Not received"));
    EXPECT_FALSE(std::filesystem::exists(dataFile(session, "a")));
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
    // One more tick lets the watchdog see that neither an active nor a paused session is left, and
    // stop.
    pass(5);
    EXPECT_FALSE(run(receiver->watchdogRunning()));  // nothing left to watch
}

TEST_F(ReceiverTest, ResumableSessionsPauseAndExpire) {
    auto session = startSession({{"a", FileProgress::done, FS::done(), true},
                                 {"b", FileProgress::failed, FS::transferring(), true},
                                 {"c", FileProgress::pending, FS::queued(), true}},
                                true);
    run(receiver->touchSession("session-1"));
    pass(30);
    // If this counted as activity, the silence would start again at 30 s and the pause below would
    // come at 90 s, not at 60 s.
    run(receiver->touchSession("other"));  // another session's heartbeat changes nothing
    pass(30);
    auto paused = run(receiver->pausedSessions());
    ASSERT_EQ(paused.size(), 1u);
    // Paused sessions are keyed by the sender's fingerprint, so there is one for each sender.
    const auto& entry = paused.at(std::string(kFingerprint));
    EXPECT_EQ(entry.protocolID, "session-1");
    EXPECT_EQ(entry.transferID, session.transferID);
    EXPECT_EQ(entry.pausedAt, time->now());
    EXPECT_EQ(entry.files.at("a").progress, FileProgress::done);
    // Pausing puts an unfinished file back to the start of its course, pending here and queued in
    // the snapshot, so that it can be sent again; a finished one stays done.
    EXPECT_EQ(entry.files.at("b").progress, FileProgress::pending);
    EXPECT_TRUE(session.cancelFlag->isSet());
    EXPECT_FALSE(run(receiver->activeTransferID()));
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));
    auto snapshot = snapshotOf(session.transferID);
    // The transfer itself counts as still going on: only the pause field says that it waits, and
    // since when.
    EXPECT_EQ(snapshot.state, TS::transferring());
    EXPECT_EQ(fileState(session.transferID, "b"), FS::queued());
    ASSERT_TRUE(snapshot.pause);
    EXPECT_EQ(*snapshot.pause, TransferPause::waitingForDevice(time->now()));
    for (const auto& id : {"a", "b", "c"})
        EXPECT_TRUE(std::filesystem::exists(dataFile(session, id)));

    // Held for a day, then failed at the first tick after it.
    time->advance(Seconds(86'400));
    pollReady(context);
    EXPECT_EQ(run(receiver->pausedSessions()).size(), 1u);
    pass(5);
    EXPECT_TRUE(run(receiver->pausedSessions()).empty());
    snapshot = snapshotOf(session.transferID);
    EXPECT_EQ(snapshot.state, TS::failed("Phone didn't come back"));
    EXPECT_FALSE(snapshot.pause);
    EXPECT_EQ(fileState(session.transferID, "b"), FS::failed("Not received"));
    // A finished file stays done even though the transfer failed, but its partial is removed like
    // the others.
    EXPECT_EQ(fileState(session.transferID, "a"), FS::done());
    for (const auto& id : {"a", "b", "c"})
        EXPECT_FALSE(std::filesystem::exists(dataFile(session, id)));
    EXPECT_FALSE(run(receiver->watchdogRunning()));
}

// Interrupted files of a resumable session keep their partial files: the session pauses at
// the idle limit instead of ending with errors at the shorter retry window.
TEST_F(ReceiverTest, InterruptedResumableFilesArePausedNotThrownAway) {
    auto session = startSession({{"a", FileProgress::done, FS::done()},
                                 {"b", FileProgress::interrupted, FS::queued(), true}},
                                true);
    // 55 s is well past the 30 s retry window, which doesn't apply while a resumable file is
    // merely interrupted; only the 60 s idle limit does.
    pass(55);
    EXPECT_TRUE(run(receiver->activeSession()));
    pass(5);
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_EQ(run(receiver->pausedSessions()).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dataFile(session, "b")));
    EXPECT_EQ(fileState(session.transferID, "b"), FS::queued());

    // Without resume, the same session ends with errors after the retry window.
    auto plain = startSession(
        {{"a", FileProgress::done, FS::done()}, {"b", FileProgress::interrupted, FS::queued()}},
        false, "session-2", "cd34");
    // Here the retry window counts, so 30 s are enough. This session has another fingerprint, so
    // it has nothing to do with the one paused above.
    pass(30);
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_EQ(snapshotOf(plain.transferID).state, TS::finishedWithErrors());
    EXPECT_EQ(fileState(plain.transferID, "b"), FS::failed("Not received"));
}

TEST_F(ReceiverTest, ReceivingFilesKeepTheSessionUnlessTheirUploadStalled) {
    // A finish hashing (no stream) is never cut, however long it takes.
    auto hashing = startSession({{"a", FileProgress::receiving, FS::transferring()}}, false);
    // Ten times the idle limit without a byte: there is no upload that could stall, so the session
    // is left alone.
    pass(600);
    EXPECT_TRUE(run(receiver->activeSession()));
    // Ended by hand to free the slot for the next session.
    run(receiver->endSession(TS::finished()));

    // An upload that brings next to nothing holds the slot only until the idle limit, and
    // is cut with its session.
    auto stalled = startSession({{"a", FileProgress::receiving, FS::transferring(), false, 1}},
                                false, "session-2");
    pass(30);
    // One byte short of what counts as progress, so the silence is still measured from the start:
    // the session lives at 55 s and is cut at 60 s, not 60 s after these bytes.
    bodies.back()->arrive(Receiver::stallBytes - 1);
    pass(25);
    EXPECT_TRUE(run(receiver->activeSession()));
    EXPECT_FALSE(bodies.back()->aborted());
    pass(5);
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_TRUE(bodies.back()->aborted());
    // A session cut during an upload finishes with errors, whereas one whose files never began
    // fails as a whole.
    EXPECT_EQ(snapshotOf(stalled.transferID).state, TS::finishedWithErrors());
    EXPECT_EQ(fileState(stalled.transferID, "a"), FS::failed("Not received"));
    EXPECT_EQ(run(receiver->slotState()), (Receiver::SlotState{false, 0}));

    // A resumable one is paused with its partial file.
    auto resumable = startSession({{"a", FileProgress::receiving, FS::transferring(), true, 2}},
                                  true, "session-3");
    pass(60);
    EXPECT_EQ(run(receiver->pausedSessions()).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dataFile(resumable, "a")));
    EXPECT_TRUE(resumable.cancelFlag->isSet());
    // The hashing session had no stream, so body 0 belongs to the stalled one, and 1 and 2 are
    // both uploads of this file: pausing aborts every one of them.
    EXPECT_TRUE(bodies[1]->aborted() && bodies[2]->aborted());

    // One that keeps bringing a little keeps its session past the idle limit.
    auto slow = startSession({{"a", FileProgress::receiving, FS::transferring(), false, 1}}, false,
                             "session-4", "cd34");
    for (int minute = 0; minute < 3; ++minute) {
        // Each round brings just enough to count as progress and then 55 s of silence, below the
        // limit of 60 s. Three rounds make 165 s, far longer than an upload without progress would
        // last.
        bodies.back()->arrive(Receiver::stallBytes);
        pass(55);
    }
    EXPECT_TRUE(run(receiver->activeSession()));
    EXPECT_FALSE(bodies.back()->aborted());
    run(receiver->endSession(TS::finished()));
}

TEST_F(ReceiverTest, PausedSessionsEndByCancelFromAnyAddressOrByTheUser) {
    auto first = startSession({{"a", FileProgress::pending, FS::queued(), true}}, true);
    run(receiver->pauseSession(true));
    // An active session refuses a cancel from another address, but a paused one takes it: its
    // session ID is enough.
    const auto cancelled = run(receiver->cancel(cancelHead("session-1"), "10.0.0.9"));
    EXPECT_EQ(cancelled, HTTPResponse::fromStatus(200));
    EXPECT_TRUE(run(receiver->pausedSessions()).empty());
    EXPECT_EQ(snapshotOf(first.transferID).state, TS::cancelled());
    EXPECT_EQ(fileState(first.transferID, "a"), FS::skipped());
    EXPECT_FALSE(std::filesystem::exists(dataFile(first, "a")));

    auto second =
        startSession({{"b", FileProgress::pending, FS::queued(), true}}, true, "session-2");
    // The flag decides whether the snapshot shows a pause. Either way the session moves to the
    // paused ones and gives up the slot.
    run(receiver->pauseSession(false));  // the sender is back: the snapshot stays as it is
    EXPECT_FALSE(snapshotOf(second.transferID).pause);
    run(receiver->cancelLocally(second.transferID));
    EXPECT_TRUE(run(receiver->pausedSessions()).empty());
    EXPECT_EQ(snapshotOf(second.transferID).state, TS::cancelled());

    auto third = startSession({{"c"}}, false, "session-3");
    // The ID has to match the active or a paused transfer, so an unrelated one leaves the session
    // running.
    run(receiver->cancelLocally(Uuid::random()));  // not ours: nothing happens
    EXPECT_TRUE(run(receiver->activeSession()));
    run(receiver->cancelLocally(third.transferID));
    EXPECT_FALSE(run(receiver->activeSession()));
    EXPECT_EQ(snapshotOf(third.transferID).state, TS::cancelled());
    EXPECT_EQ(fileState(third.transferID, "c"), FS::skipped());
}

// A sender's second paused session replaces its first: the first is settled, and only the
// partial files the newer one does not share are removed.
TEST_F(ReceiverTest, AReplacedPausedSessionIsSettled) {
    auto first = startSession({{"shared", FileProgress::pending, FS::queued(), true},
                               {"own", FileProgress::pending, FS::queued(), true}},
                              true);
    // Pausing frees the slot, which the second session needs in order to start.
    run(receiver->pauseSession(true));
    auto second = startSession({{"shared", FileProgress::pending, FS::queued(), true},
                                {"new", FileProgress::pending, FS::queued(), true}},
                               true, "session-2");
    // The case rests on this: the same sender, name, size and key lead to the same partial, so
    // deleting the first session's files blindly would take the second one's data as well.
    ASSERT_EQ(dataFile(first, "shared"), dataFile(second, "shared"));
    run(receiver->pauseSession(true));

    auto paused = run(receiver->pausedSessions());
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused.begin()->second.transferID, second.transferID);
    // The first is settled as cancelled and loses its pause mark, so its transfer doesn't go on
    // waiting for a sender that can no longer resume it.
    EXPECT_EQ(snapshotOf(first.transferID).state, TS::cancelled());
    EXPECT_FALSE(snapshotOf(first.transferID).pause);
    EXPECT_FALSE(std::filesystem::exists(dataFile(first, "own")));
    EXPECT_TRUE(std::filesystem::exists(dataFile(second, "shared")));
    EXPECT_TRUE(std::filesystem::exists(dataFile(second, "new")));
    EXPECT_TRUE(snapshotOf(second.transferID).pause);
}

TEST_F(ReceiverTest, ResumeMatchesByKeySizeAndName) {
    std::map<std::string, ReceiveFile> session;
    // The map key is read from the file after the move, since the argument has already given up
    // its ID.
    auto add = [&session](LSFile dto) {
        ReceiveFile file;
        file.dto = std::move(dto);
        session[file.dto.id] = file;
    };
    add(announcedFile("1", "a.bin", 10, "k1"));
    add(announcedFile("2", "dir", 0, std::nullopt, TidewickItemKind::folder));
    add(announcedFile("3", "dir/l", 0, std::nullopt, TidewickItemKind::link));
    using Files = std::map<std::string, LSFile>;
    struct Case {
        const char* name;
        Files request;
        bool expected;
    };
    // IDs are not compared: "x" matches the file stored as "1" by key, size and name. Files need a
    // key, while folders and links match without one. An empty request resumes nothing.
    const std::vector<Case> cases = {
        {"same files under new IDs",
         {{"x", announcedFile("x", "a.bin", 10, "k1")},
          {"y", announcedFile("y", "dir", 0, std::nullopt, TidewickItemKind::folder)}},
         true},
        {"a subset", {{"x", announcedFile("x", "a.bin", 10, "k1")}}, true},
        {"nothing", {}, false},
        {"other size", {{"x", announcedFile("x", "a.bin", 11, "k1")}}, false},
        {"other name", {{"x", announcedFile("x", "b.bin", 10, "k1")}}, false},
        {"unknown key", {{"x", announcedFile("x", "a.bin", 10, "k2")}}, false},
        {"no key", {{"x", announcedFile("x", "a.bin", 10)}}, false},
        {"unknown link",
         {{"x", announcedFile("x", "dir/m", 0, std::nullopt, TidewickItemKind::link)}},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Receiver::canResume(c.request, session), c.expected) << c.name;
}

}  // namespace
}  // namespace tidewick

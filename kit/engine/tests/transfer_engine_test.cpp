// The engine's state, lifecycle, setters, event replay and keep-awake watcher, over recording
// transports and a hand-driven clock.
#include "kit/engine/transfer_engine.h"

#include <gtest/gtest.h>

#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/tests/snapshot_fixtures.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/pairing_service.h"

namespace tidewick {
namespace {

using testing::EngineRig;
using testing::eventually;
using testing::RecordingSleepPreventer;

// Pins the defaults, so changing one in the engine has to be matched here. Two of them are related
// by size: the range threshold 67,108,864 is eight pieces of 8,388,608.
TEST(TransferEngineState, ConfigurationDefaultsAndOneChangedField) {
    TransferEngine::Configuration config;
    EXPECT_EQ(config.activeRefreshInterval, 10);
    EXPECT_EQ(config.backgroundRefreshInterval, 60);
    EXPECT_EQ(config.powerSavingMultiplier, 3);
    EXPECT_EQ(config.scanDelay, 2.5);
    EXPECT_EQ(config.scanTimeout, 1.5);
    EXPECT_EQ(config.scanConcurrency, 48);
    EXPECT_EQ(config.uploadConcurrency, 4);
    EXPECT_TRUE(config.tidewickExtensions);
    EXPECT_EQ(config.resumableThreshold, 8'388'608);
    EXPECT_EQ(config.rangeThreshold, 67'108'864);
    EXPECT_EQ(config.rangePieceSize, 8'388'608);
    EXPECT_EQ(config.rangeStreamsPerFile, 4);
    EXPECT_EQ(config.preHashLimit, 268'435'456);
    EXPECT_EQ(config.resumePollInterval, 5);
    EXPECT_EQ(config.pauseLifetime, 86'400);
    EXPECT_EQ(config.keepAwake, nullptr);
    EXPECT_FALSE(config.willHash);
    EXPECT_EQ(config.receiver.decisionTimeout, 60);
    EXPECT_EQ(config.receiver.maxJSONBody, 16'777'216);
    EXPECT_EQ(config.prepareUploadLimit, 16'777'216);
    EXPECT_TRUE(config.receiver.extensions);
    EXPECT_EQ(config.receiver.partialMaxAge, 604'800);

    // Changing one field must leave its neighbours at their defaults; none of them is computed
    // from another.
    config.scanConcurrency = 8;
    EXPECT_EQ(config.scanTimeout, 1.5);
    EXPECT_EQ(config.uploadConcurrency, 4);

    // The system assertion is added once and kept when one is set.
    auto withAssertion = config.withSystemSleepAssertion();
    // The field holds the preventer through its base type, so the cast is what proves which kind
    // was put in.
    auto* system = dynamic_cast<SystemSleepAssertion*>(withAssertion.keepAwake.get());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->reason(), "Tidewick is transferring files");
    EXPECT_EQ(withAssertion.scanConcurrency, 8);
    auto own = std::make_shared<RecordingSleepPreventer>();
    config.keepAwake = own;
    // Shared pointers compare by address, so this demands the very same object and not just
    // another preventer of the same kind.
    EXPECT_EQ(config.withSystemSleepAssertion().keepAwake, own);
}

// An identity may list more features than the engine can serve, and the engine cuts the list down
// when it is made. Pairing stays only if a pairing service was passed in, and the other four stay
// only if the extensions are switched on.
TEST(TransferEngineState, TheIdentityBlockFitsWhatTheEngineOffers) {
    struct Case {
        bool extensions;
        bool pairing;
        std::vector<TidewickFeature> features;
        std::string deviceID;
        std::optional<std::vector<std::string>> expected;  // none: no block at all
        bool receiverExtensions;
    };
    using F = TidewickFeature;
    const std::vector<F> all{F::resume, F::ranges, F::verify, F::tree, F::pairing};
    // With extensions off and pairing on, the full list shrinks to "pairing" and the receiver's
    // own switch is off too, since that follows the extensions alone. The block as a whole
    // disappears only when neither a feature nor a device id is left. The last two rows show the
    // difference: both end with no features, but the one with id "d" keeps a block with an empty
    // list.
    const std::vector<Case> cases{
        {true, true, all, "d", std::vector<std::string>{"resume", "ranges", "verify", "tree", "pairing"}, true},
        {false, true, all, "d", std::vector<std::string>{"pairing"}, false},
        {true, false, all, "d", std::vector<std::string>{"resume", "ranges", "verify", "tree"}, true},
        {true, false, {F::pairing}, "", std::nullopt, true},
        {false, false, all, "", std::nullopt, false},
        {false, false, all, "d", std::vector<std::string>{}, false},
    };
    Runtime runtime(1);
    for (const auto& c : cases) {
        TransferEngine::Configuration config;
        config.tidewickExtensions = c.extensions;
        auto identity = testing::testIdentity();
        identity.tidewick = TidewickInfo::make(1, c.deviceID, c.features);
        auto trust = std::make_shared<TrustedDeviceStore>();
        auto client = std::make_shared<testing::ScriptedClient>();
        std::shared_ptr<PairingService> pairing;
        if (c.pairing)
            pairing = std::make_shared<PairingService>(
                runtime.executor(), trust, PairingService::Identity::fromEngine(identity, "d"),
                nullptr);
        auto engine = TransferEngine::make(
            runtime.executor(), identity, ReceiveSettings{}, trust,
            std::make_shared<testing::RecordingServer>(), nullptr, client,
            [] { return std::vector<NetworkInterface>{}; }, config, pairing);
        // Read back from the engine, because the identity built above still holds the full, uncut
        // list.
        auto fitted = runBlocking(runtime.executor(), engine->currentIdentity()).tidewick;
        // Both sides must agree on whether there is a block before the expected list is
        // dereferenced below.
        ASSERT_EQ(fitted.has_value(), c.expected.has_value()) << c.extensions << c.pairing;
        if (fitted) {
            EXPECT_EQ(fitted->features, *c.expected);
        }
        EXPECT_EQ(engine->receiver()->config().extensions, c.receiverExtensions);
        // Holds for both kinds of row: the same service where one was passed, null where none was.
        EXPECT_EQ(engine->pairing(), pairing);
    }
}

TEST(TransferEngineState, ANewEngineIsStoppedEmptyAndRefusesItsOwnFingerprint) {
    EngineRig rig;
    EXPECT_EQ(rig.run(rig.engine->currentStatus()), EngineStatus{});
    EXPECT_TRUE(rig.peerFingerprints().empty());
    EXPECT_TRUE(rig.run(rig.engine->store()->all()).empty());
    EXPECT_EQ(rig.engine->visibility()->effectiveMode(), VisibilityMode::everyone);
    // "me" is the rig's own fingerprint, so this is the engine hearing itself. The call completes
    // normally but adds no peer.
    rig.run(rig.engine->handleRegister(testing::deviceInfo("Echo", "me"), "10.0.0.9"));
    EXPECT_TRUE(rig.peerFingerprints().empty());
}

TEST(TransferEngineLifecycle, StartsOnceStopsEverythingAndStartsAgain) {
    EngineRig rig;
    // Subscribed before the start, since the status changes checked below are published while
    // start runs.
    auto events = rig.engine->hub()->subscribe();
    rig.run(rig.engine->start());
    rig.run(rig.engine->start());
    EXPECT_EQ(rig.server->starts, 1);
    EXPECT_EQ(rig.server->lastPort, 53317);
    EXPECT_EQ(rig.discovery->starts, 1);
    auto status = rig.run(rig.engine->currentStatus());
    EXPECT_EQ(status.server, EngineStatus::Server::listening(53317));
    EXPECT_EQ(status.multicast, EngineStatus::Multicast::active());
    // The first search has already begun and ended by the time start returns, which the last two
    // events below confirm.
    EXPECT_FALSE(status.isSearching);
    EXPECT_EQ(rig.time->sleeperCount(), 1u);  // the refresh loop

    // Every change of state was published once, in order.
    std::vector<EngineStatus> seen;
    for (auto& event : testing::takeEvents(rig.runtime, events, 5))
        if (auto* s = event.engineStatus())
            seen.push_back(*s);
    // Five events were taken and those of other kinds dropped, so a count of five also proves that
    // nothing else was published in between. It guards the indexing below as well.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].server, EngineStatus::Server::starting());
    EXPECT_EQ(seen[1].server, EngineStatus::Server::listening(53317));
    EXPECT_EQ(seen[2].multicast, EngineStatus::Multicast::active());
    EXPECT_TRUE(seen[3].isSearching);
    EXPECT_FALSE(seen[4].isSearching);

    rig.run(rig.engine->stop());
    EXPECT_EQ(rig.server->stops, 1);
    EXPECT_EQ(rig.discovery->stops, 1);
    // The loop's sleep may be cancelled on a runtime thread after stop has returned, so the count
    // is polled.
    EXPECT_TRUE(eventually([&] { return rig.time->sleeperCount() == 0; }));
    status = rig.run(rig.engine->currentStatus());
    EXPECT_EQ(status.server, EngineStatus::Server::stopped());
    EXPECT_EQ(status.multicast, EngineStatus::Multicast::stopped());

    rig.run(rig.engine->start());
    // Shows that stop clears the started state: without that, this start would be a no-op like the
    // second one above.
    EXPECT_EQ(rig.server->starts, 2);
}

// A server or a multicast channel that fails does not make start fail. The failure is put in the
// status, the other half still comes up, and the refresh loop runs all the same.
TEST(TransferEngineLifecycle, FailuresShowInTheStatusAndTheEngineStaysStarted) {
    struct Case {
        std::optional<TransportError> server;
        std::optional<std::string> multicast;
        EngineStatus::Server serverStatus;
        EngineStatus::Multicast multicastStatus;
    };
    const std::vector<Case> cases{
        {TransportError::portInUse(53317), std::nullopt, EngineStatus::Server::portInUse(53317),
         EngineStatus::Multicast::active()},
        {TransportError::other("Listener refused"), std::nullopt,
         EngineStatus::Server::failed("Listener refused"), EngineStatus::Multicast::active()},
        {std::nullopt, "No multicast route", EngineStatus::Server::listening(53317),
         EngineStatus::Multicast::blocked("No multicast route")},
    };
    for (const auto& c : cases) {
        std::vector<NetworkInterface> lan{{"eth0", "192.168.9.10", "255.255.255.0", true, true}};
        EngineRig rig({}, true, lan);
        // The failures have to be set before start, which is when the engine calls these recording
        // transports.
        rig.server->startFailure = c.server;
        // A channel that could not start cannot send either.
        rig.discovery->startFailure = c.multicast;
        rig.discovery->sendFailure = c.multicast;
        rig.run(rig.engine->start());
        auto status = rig.run(rig.engine->currentStatus());
        EXPECT_EQ(status.server, c.serverStatus);
        EXPECT_EQ(status.multicast, c.multicastStatus);
        rig.run(rig.engine->start());  // still started: a no-op
        EXPECT_EQ(rig.server->starts, 1);
        // The one sleeper is the refresh loop, which runs even though a transport failed. A second
        // start must not add another.
        EXPECT_EQ(rig.time->sleeperCount(), 1u);
        // No peer is known, so the first search scans the subnet: both schemes for each of
        // its 253 other addresses.
        EXPECT_EQ(rig.client->calls().size(), 2u * 253u);
    }
}

// Holds the server's start until the test lets it go.
class SlowServer final : public HTTPServerTransport {
public:
    explicit SlowServer(std::shared_ptr<ManualTime> time) : time_(std::move(time)) {}
    // The start is counted before the coroutine suspends, and the coroutine then sleeps on the
    // manual clock, so it cannot finish until the test advances time by a second.
    asio::awaitable<void> start(std::int64_t, Handler) override {
        ++starts;
        co_await time_->sleep(Seconds(1));
    }
    // Does not wake a pending start, so a start can complete after the stop, which is the order
    // the test below needs.
    void stop() override { ++stops; }
    // Atomic because the engine changes them on runtime threads while the test thread reads them.
    std::atomic<int> starts{0}, stops{0};

private:
    std::shared_ptr<ManualTime> time_;
};

// Forces the awkward order: start is suspended inside the server, stop runs to its end, and only
// then does the server's start return. Start must then notice that it was overtaken, stop the
// server again and skip everything that would have followed.
TEST(TransferEngineLifecycle, AStopDuringStartLeavesNothingRunning) {
    Runtime runtime(2);
    auto time = std::make_shared<ManualTime>();
    auto server = std::make_shared<SlowServer>(time);
    auto discovery = std::make_shared<testing::RecordingDiscovery>();
    auto keepAwake = std::make_shared<RecordingSleepPreventer>();
    TransferEngine::Configuration config;
    // One manual clock serves the engine and the slow server, so its sleeper count covers both and
    // a count of zero means that neither is waiting.
    config.clock = time;
    config.sleeper = time;
    // A sleep preventer is set so that a watcher could exist at all. Without one, the check for no
    // subscribers below would prove nothing.
    config.keepAwake = keepAwake;
    auto engine = TransferEngine::make(
        runtime.executor(), testing::testIdentity(), ReceiveSettings{},
        std::make_shared<TrustedDeviceStore>(), server, discovery,
        std::make_shared<testing::ScriptedClient>(), [] { return std::vector<NetworkInterface>{}; },
        config);
    // Started without blocking the test thread, which has to call stop while this is still
    // pending.
    auto starting = spawnFuture(runtime.executor(), engine->start());
    // The single sleeper is the server's start. The refresh loop would come later, so from here on
    // the engine is known to be in the middle of starting.
    ASSERT_TRUE(eventually([&] { return time->sleeperCount() == 1; }));
    runBlocking(runtime.executor(), engine->stop());
    time->advance(Seconds(1));
    // Waits until the overtaken start has run out, and rethrows whatever it threw. The checks
    // below would be premature without it.
    starting.get();
    EXPECT_EQ(server->stops, 2);  // once by stop, once when the late start finished
    EXPECT_EQ(discovery->starts, 0);
    EXPECT_EQ(time->sleeperCount(), 0u);  // no refresh loop
    EXPECT_TRUE(eventually([&] { return engine->hub()->subscriberCount() == 0; }));  // no watcher
    auto status = runBlocking(runtime.executor(), engine->currentStatus());
    EXPECT_EQ(status.server, EngineStatus::Server::stopped());
    runtime.stop();
}

TEST(TransferEngineLifecycle, EventsReplayTheStateToEverySubscriber) {
    EngineRig rig;
    auto earlier = rig.engine->hub()->subscribe();
    rig.run(rig.engine->handleRegister(testing::deviceInfo("Phone", "ph1"), "10.0.0.7"));
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) {
        auto snapshot = testing::snapshot(TransferState::transferring());
        ids.push_back(snapshot.id);
        rig.run(rig.engine->store()->insert(snapshot));
    }
    // The earlier subscriber saw the peer and the three inserts.
    testing::takeEvents(rig.runtime, earlier, 4);

    // Asking for the events publishes the current state through the hub, so the replay reaches the
    // earlier subscriber too and both streams see the same five: the status, the peers and three
    // transfers.
    auto later = rig.engine->events();
    for (auto* stream : {&earlier, &later}) {
        auto replay = testing::takeEvents(rig.runtime, *stream, 5);
        ASSERT_EQ(replay.size(), 5u);
        EXPECT_EQ(replay[0].kind(), EngineEvent::Kind::status);
        ASSERT_EQ(replay[1].kind(), EngineEvent::Kind::peers);
        EXPECT_EQ(replay[1].peerList()->size(), 1u);
        // The transfers come back in the order they were inserted.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(replay[2 + i].transferSnapshot()->id, ids[i]);
    }
}

// The preventer is called only when the answer changes, so the recorded list is traced as true,
// then false, then true. A repeated value in it would mean that the watcher reports every event.
TEST(TransferEngineKeepAwake, HeldWhileAnUnpausedTransferIsActive) {
    auto keepAwake = std::make_shared<RecordingSleepPreventer>();
    TransferEngine::Configuration config;
    config.keepAwake = keepAwake;
    EngineRig rig(config);
    auto& store = *rig.engine->store();
    // A transfer already under way when the engine starts reaches the watcher by the replay.
    auto first = testing::snapshot(TransferState::transferring());
    rig.run(store.insert(first));
    rig.run(rig.engine->start());
    ASSERT_TRUE(eventually([&] { return keepAwake->calls() == std::vector<bool>{true}; }));

    // A transfer still waiting for acceptance counts as active and keeps the machine awake.
    auto second = testing::snapshot(TransferState::waitingForAcceptance());
    rig.run(store.insert(second));
    // The second transfer is already in the store when the first one finishes, so there is no idle
    // moment between them that would record an extra false and true. Only the pause on the next
    // line leaves nothing active and unpaused.
    rig.run(store.update(first.id, [](TransferSnapshot& s) { s.state = TransferState::finished(); }));
    rig.run(store.setPause(second.id, TransferPause::waitingForDevice(rig.time->now())));
    ASSERT_TRUE(eventually([&] { return keepAwake->calls() == std::vector<bool>{true, false}; }));
    rig.run(store.setPause(second.id, std::nullopt));
    ASSERT_TRUE(eventually([&] { return keepAwake->calls().size() == 3u; }));
    // The one subscriber is the watcher, since this test never subscribes itself.
    EXPECT_EQ(rig.engine->hub()->subscriberCount(), 1u);

    // Stopping while held lets the machine sleep and ends the watcher.
    rig.run(rig.engine->stop());
    EXPECT_TRUE(eventually([&] { return rig.engine->hub()->subscriberCount() == 0; }));
    auto calls = keepAwake->calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<bool>(calls.begin(), calls.begin() + 3), (std::vector<bool>{true, false, true}));
    // How many releases the stop records is left open. What matters is that at least one follows
    // and that none of the later calls holds the machine awake again.
    for (std::size_t i = 3; i < calls.size(); ++i)
        EXPECT_FALSE(calls[i]);
}

// The default configuration has no preventer, so start has nothing to report to and does not
// subscribe to the hub.
TEST(TransferEngineKeepAwake, NoWatcherWithoutASleepPreventer) {
    EngineRig rig;
    rig.run(rig.engine->start());
    EXPECT_EQ(rig.engine->hub()->subscriberCount(), 0u);
}

TEST(TransferEngineSetters, RefreshIntervalFollowsDiscoveryAndPowerSaving) {
    struct Case {
        bool active;
        bool powerSaving;
        double interval;
    };
    EngineRig rig;
    // Power saving multiplies only the background interval: 60 becomes 60 × 3 = 180, while active
    // discovery stays at 10 either way. The rows share one engine, so each sets both switches. The
    // engine is never started, so the setters must work on a stopped one too.
    for (const auto& c : {Case{false, false, 60}, Case{false, true, 180}, Case{true, true, 10},
                          Case{true, false, 10}}) {
        rig.run(rig.engine->setDiscoveryActive(c.active));
        rig.run(rig.engine->setPowerSaving(c.powerSaving));
        EXPECT_EQ(rig.run(rig.engine->currentRefreshInterval()), c.interval);
    }
}

TEST(TransferEngineSetters, ALoopRestartTicksOneIntervalLater) {
    EngineRig rig;
    rig.run(rig.engine->start());
    const auto announcements = [&] { return rig.discovery->sentInfos().size(); };
    // Starting has already sent announcements, so the checks count from here and not from zero.
    const auto before = announcements();
    rig.run(rig.engine->setDiscoveryActive(true));  // restarts the loop at 10 s
    // Time is advanced only with the loop asleep, because an advance made before the sleep begins
    // would not count towards its interval.
    ASSERT_TRUE(eventually([&] { return rig.time->sleeperCount() == 1; }));
    rig.time->advance(Seconds(9.9));
    // No tick at the restart itself and none at 9.9 s; the remaining 0.1 s completes the 10 s
    // interval and brings exactly one.
    EXPECT_EQ(announcements(), before);
    rig.time->advance(Seconds(0.1));
    EXPECT_TRUE(eventually([&] { return announcements() == before + 1; }));
    auto last = rig.discovery->sentInfos().back();
    EXPECT_EQ(last.announce, true);

    // Power saving while discovery is active keeps the loop as it is.
    rig.run(rig.engine->setPowerSaving(true));
    ASSERT_TRUE(eventually([&] { return rig.time->sleeperCount() == 1; }));
    // Ten seconds are enough for the next tick, so the interval has not been tripled to 30.
    rig.time->advance(Seconds(10));
    EXPECT_TRUE(eventually([&] { return announcements() == before + 2; }));
}

TEST(TransferEngineSetters, AliasIsCleanedStoredAndAnnounced) {
    EngineRig rig;
    rig.run(rig.engine->start());
    const auto sent = rig.discovery->sentInfos().size();
    // A blank alias comes out empty after cleaning and is ignored, and "Studio" is the name the
    // rig already has. Neither may cause an announcement.
    rig.run(rig.engine->setAlias("   "));
    rig.run(rig.engine->setAlias("Studio"));  // unchanged
    EXPECT_EQ(rig.discovery->sentInfos().size(), sent);
    // The spaces at both ends, the newline and the bell character go, while the space between the
    // words stays, which gives "Den Mac".
    rig.run(rig.engine->setAlias("  Den\u0007 Mac \n"));
    EXPECT_EQ(rig.run(rig.engine->currentIdentity()).alias, "Den Mac");
    // Read without polling, so the announcement has to be sent before setAlias finishes.
    ASSERT_EQ(rig.discovery->sentInfos().size(), sent + 1);
    EXPECT_EQ(rig.discovery->sentInfos().back().alias, "Den Mac");
}

}  // namespace
}  // namespace tidewick

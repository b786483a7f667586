/*
 * Builds the engine and runs its life cycle: start and stop, settings, the replay of current state
 * to new subscribers, and the watcher that keeps the system awake during transfers. Work on the
 * engine's own fields goes through onActor or perform to the actor's strand. A start suspends
 * several times, so a stop can run in the middle of it. Both raise lifecycle_, and a start that
 * resumes to find a different number gives up. Changes to status, peers and transfers reach
 * listeners as events through hub_.
 */
#include "kit/engine/transfer_engine.h"

#include <set>

#include "kit/foundations/alias_generator.h"
#include "kit/trust/pairing_service.h"
#include "kit/trust/trusted_device_store.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {

namespace transfer_engine {

// The extension block this engine really offers: no transfer features when they are off, no
// pairing without a pairing service, and no block at all when nothing is left of it.
std::optional<TidewickInfo> fittedBlock(std::optional<TidewickInfo> block,
                                        const TransferEngineConfiguration& config,
                                        bool hasPairing) {
    if (!block)
        return block;
    // The removals come before the empty check, as they can take the last feature away: a block
    // offering only pairing, on an engine without a pairing service, ends as no block.
    if (!config.tidewickExtensions)
        block = block->removing({TidewickFeature::resume, TidewickFeature::ranges,
                                 TidewickFeature::verify, TidewickFeature::tree});
    if (!hasPairing)
        block = block->removing({TidewickFeature::pairing});
    if (block->isEmpty())
        return std::nullopt;
    return block;
}

LocalSendReceiver::Configuration receiverConfiguration(const TransferEngineConfiguration& config) {
    auto receiver = config.receiver;
    // Both switches must be on: the engine's setting can turn the receiver's extensions off, but
    // not on.
    receiver.extensions = receiver.extensions && config.tidewickExtensions;
    return receiver;
}

// Takes the engine by value, so the coroutine's frame keeps it alive until the replay is done.
asio::awaitable<void> replayTask(std::shared_ptr<TransferEngine> engine) {
    co_await engine->replayState();
}

}  // namespace transfer_engine

TransferEngineConfiguration TransferEngineConfiguration::withSystemSleepAssertion() const {
    auto copy = *this;
    // An assertion the caller has already set is kept, so a test or another platform can supply
    // its own.
    if (!copy.keepAwake)
        copy.keepAwake = std::make_shared<SystemSleepAssertion>("Tidewick is transferring files");
    return copy;
}

std::shared_ptr<TransferEngine> TransferEngine::make(
    const Executor& executor, EngineIdentity identity, ReceiveSettings settings,
    std::shared_ptr<TrustedDeviceStore> trust, std::shared_ptr<HTTPServerTransport> server,
    std::shared_ptr<DiscoveryTransport> discovery, std::shared_ptr<LocalSendClient> client,
    InterfaceProvider interfaces, Configuration configuration,
    std::shared_ptr<PairingService> pairing) {
    // The engine must be owned by a shared_ptr, as it hands out shared and weak handles to itself.
    // The Private tag keeps other code from constructing it directly although make_shared needs a
    // public constructor.
    return std::make_shared<TransferEngine>(
        Private{}, executor, std::move(identity), std::move(settings), std::move(trust),
        std::move(server), std::move(discovery), std::move(client), std::move(interfaces),
        std::move(configuration), std::move(pairing));
}

// Relies on the order in which the members are declared. The clock and the receiver's settings are
// read from configuration before it is moved into config_, and store_, visibility_ and receiver_
// are built from members that must already be set.
TransferEngine::TransferEngine(Private, const Executor& executor, EngineIdentity identity,
                               ReceiveSettings settings, std::shared_ptr<TrustedDeviceStore> trust,
                               std::shared_ptr<HTTPServerTransport> server,
                               std::shared_ptr<DiscoveryTransport> discovery,
                               std::shared_ptr<LocalSendClient> client,
                               InterfaceProvider interfaces, Configuration configuration,
                               std::shared_ptr<PairingService> pairing)
    : Actor(executor),
      executor_(executor),
      hub_(std::make_shared<EngineEventHub>(EngineEvent::supersedes)),
      store_(TransferStore::make(executor, hub_)),
      trust_(std::move(trust)),
      visibility_(std::make_shared<VisibilityGate>(
          trust_, VisibilityState{VisibilityMode::everyone, std::nullopt},
          [clock = configuration.clock] { return clock->now(); })),
      pairing_(std::move(pairing)),
      receiver_(LocalSendReceiver::make(executor, store_, trust_, hub_, std::move(settings),
                                        transfer_engine::receiverConfiguration(configuration),
                                        pairing_, visibility_)),
      server_(std::move(server)),
      discovery_(std::move(discovery)),
      client_(std::move(client)),
      interfaces_(std::move(interfaces)),
      config_(std::move(configuration)),
      identity_(std::move(identity)),
      directory_(identity_.fingerprint) {
    // Trimmed once here, when config_ and pairing_ are set, so later readers of identity_ see only
    // what is really offered.
    identity_.tidewick =
        transfer_engine::fittedBlock(std::move(identity_.tidewick), config_, pairing_ != nullptr);
}

EventStream<EngineEvent> TransferEngine::events() {
    // Subscribes before the replay is queued, so a change in between is not lost. The replay goes
    // through the hub, so earlier subscribers receive it as well.
    auto stream = hub_->subscribe();
    // Holds the engine strongly: a new subscriber is owed the current state.
    spawnDetached(executor_, transfer_engine::replayTask(shared_from_this()));
    return stream;
}

asio::awaitable<EngineIdentity> TransferEngine::currentIdentity() {
    // Copied on the strand, here and in the getters below, so a caller on another thread gets a
    // consistent value, though it may be out of date on arrival.
    auto work = [this] { return identity_; };
    co_return co_await perform(std::move(work));
}

asio::awaitable<EngineStatus> TransferEngine::currentStatus() {
    auto work = [this] { return status_; };
    co_return co_await perform(std::move(work));
}

asio::awaitable<std::vector<Peer>> TransferEngine::currentPeers() {
    auto work = [this] { return directory_.sorted(); };
    co_return co_await perform(std::move(work));
}

asio::awaitable<double> TransferEngine::currentRefreshInterval() {
    auto work = [this] { return refreshInterval(); };
    co_return co_await perform(std::move(work));
}

// Must run on the strand. The change is made to a copy, and only a real difference is stored and
// published, so setting a stopped server to stopped again sends no event.
void TransferEngine::updateStatus(const std::function<void(EngineStatus&)>& change) {
    auto next = status_;
    change(next);
    if (next == status_)
        return;
    status_ = next;
    hub_->publish(EngineEvent::status(status_));
}

void TransferEngine::publishPeers() {
    // One list for a burst of changes: it goes out after the work already queued on the
    // strand, so a flood of datagrams costs one list, not one per datagram.
    if (std::exchange(peersDue_, true))
        return;
    // Holds the engine weakly, so a queued list does not keep it alive. The flag is checked again
    // because a replay may have sent the list in the meantime.
    asio::post(strand(), [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->peersDue_)
            self->publishPeersNow();
    });
}

void TransferEngine::publishPeersNow() {
    // Cleared so that the next change queues a new list; a post still waiting from before then
    // finds nothing to do.
    peersDue_ = false;
    hub_->publish(EngineEvent::peerSnapshot(directory_.snapshot()));
}

asio::awaitable<void> TransferEngine::start() {
    co_await onActor(startOnStrand());
}

asio::awaitable<void> TransferEngine::startOnStrand() {
    if (started_)
        co_return;
    // Set before the first suspension, so a second start arriving meanwhile returns at once.
    started_ = true;
    // Remembers which start this is, to be compared after the long waits below.
    const auto generation = ++lifecycle_;
    startKeepAwake();
    updateStatus([](EngineStatus& s) { s.server = EngineStatus::Server::starting(); });
    // Comes before the server listens, so the first request finds the receiver started.
    co_await receiver_->start();

    // Assumes success; the handlers below replace it. A server that fails does not end the start:
    // the failure goes into the status, and discovery and the refresh still run.
    auto outcome = EngineStatus::Server::listening(identity_.port);
    try {
        co_await server_->start(identity_.port, makeRouter());
    } catch (const TransportError& error) {
        // This handler stands before the general one so that a port already in use gets its own
        // status.
        outcome = error.kind() == TransportErrorKind::portInUse
                      ? EngineStatus::Server::portInUse(static_cast<int>(error.number()))
                      : EngineStatus::Server::failed(error.what());
    } catch (const std::exception& error) {
        outcome = EngineStatus::Server::failed(error.what());
    }
    if (generation != lifecycle_) {
        // A stop came while the server started: it must not stay listening.
        if (!started_ && outcome.kind == EngineStatus::Server::Kind::listening)
            server_->stop();
        co_return;
    }
    updateStatus([&](EngineStatus& s) { s.server = outcome; });

    if (discovery_) {
        // The engine holds discovery_, which is given this callback, so a strong handle kept in it
        // would form a cycle.
        std::weak_ptr<TransferEngine> weak = weak_from_this();
        auto executor = executor_;
        auto queue = InFlightLimit::make(maxQueuedAnnouncements);
        auto onMessage = [weak, executor, queue](const LSDeviceInfo& info,
                                                 const std::string& host) {
            // While the actor is behind, what is heard beyond the queue is dropped.
            auto slot = InFlightLimit::tryTake(queue);
            if (!slot)
                return;
            // Captures nothing and takes all it needs as parameters. Those are kept in the
            // coroutine's frame, while captures would be gone once onMessage returns. The unnamed
            // slot is held there too, so its place in the queue is freed only when the
            // announcement has been handled.
            auto task = [](std::weak_ptr<TransferEngine> engine, LSDeviceInfo info,
                           std::string host, InFlightLimit::Slot) -> asio::awaitable<void> {
                if (auto strong = engine.lock())
                    co_await strong->handleAnnouncement(std::move(info), std::move(host));
            };
            spawnDetached(executor, task(weak, info, host, std::move(slot)));
        };
        auto multicast = EngineStatus::Multicast::active();
        try {
            discovery_->start(onMessage);
        } catch (const std::exception& error) {
            // A failed multicast start is only reported in the status; the engine goes on without
            // it.
            multicast = EngineStatus::Multicast::blocked(error.what());
        }
        updateStatus([&](EngineStatus& s) { s.multicast = multicast; });
    }

    co_await refreshOnStrand();
    // The refresh may have suspended, so a stop could have come since the last check. Without this
    // one, a stopped engine would get a new refresh loop.
    if (generation != lifecycle_)
        co_return;
    restartRefreshLoop();
}

asio::awaitable<void> TransferEngine::stop() {
    co_await onActor(stopOnStrand());
}

asio::awaitable<void> TransferEngine::stopOnStrand() {
    // Runs through without suspending, so the new lifecycle number and the stopped status are in
    // place before other work gets the strand.
    stopNow();
    // After the server: a request it let in just before it stopped is refused, not parked.
    // Asked from the strand, so a start that follows reaches the receiver after this.
    co_await receiver_->stop();
    // Whoever listens on the port next (this engine again, or a new one) finds it free.
    co_await server_->listenerClosed();
}

void TransferEngine::stopNow() {
    // Makes a start that is still suspended give up when it resumes.
    ++lifecycle_;
    if (refreshLoop_) {
        refreshLoop_->cancel();
        refreshLoop_.reset();
    }
    if (awakeTask_) {
        awakeTask_->cancel();
        awakeTask_.reset();
    }
    // Done here as well as in the watcher, which may only get to run later.
    if (config_.keepAwake)
        config_.keepAwake->setPreventingSleep(false);
    server_->stop();
    if (discovery_)
        discovery_->stop();
    // Running sends end as cancelled rather than half-settled by their interrupted rounds.
    haltAllOutgoing();
    started_ = false;
    // Both fields change in one call, so listeners get one event and not two.
    updateStatus([](EngineStatus& s) {
        s.server = EngineStatus::Server::stopped();
        s.multicast = EngineStatus::Multicast::stopped();
    });
}

asio::awaitable<void> TransferEngine::setDiscoveryActive(bool active) {
    auto work = [this, active] {
        if (active == discoveryActive_)
            return;
        // Kept even when the engine is not started; the loop made by a later start then goes by
        // it. A running loop is restarted so that the change counts at once and not after the old
        // wait.
        discoveryActive_ = active;
        if (started_)
            restartRefreshLoop();
    };
    co_await perform(std::move(work));
}

asio::awaitable<void> TransferEngine::setPowerSaving(bool on) {
    auto work = [this, on] {
        if (on == powerSaving_)
            return;
        // While discovery is active the loop is left alone, and the value comes into play when
        // setDiscoveryActive(false) restarts it.
        powerSaving_ = on;
        // Low-power mode only stretches the background interval.
        if (started_ && !discoveryActive_)
            restartRefreshLoop();
    };
    co_await perform(std::move(work));
}

asio::awaitable<void> TransferEngine::setAlias(std::string alias) {
    // Takes the engine as a parameter, so the frame keeps it alive while the pairing service is
    // awaited.
    auto work = [](std::shared_ptr<TransferEngine> self,
                   std::string text) -> asio::awaitable<void> {
        auto clean = AliasGenerator::sanitize(text);
        // Text with nothing usable left, or the alias already in use, ends here without an
        // announcement.
        if (!clean || *clean == self->identity_.alias)
            co_return;
        // Set before the wait, so other work on the strand sees the new alias meanwhile. The
        // announcement comes last, when the pairing service has it too.
        self->identity_.alias = *clean;
        if (self->pairing_)
            co_await self->pairing_->setAlias(*clean);
        self->announce();
    };
    co_await onActor(work(shared_from_this(), std::move(alias)));
}

asio::awaitable<void> TransferEngine::setReceiveSettings(ReceiveSettings settings) {
    // Goes straight to the receiver and not through the engine's strand, so it is not ordered
    // against a start or stop made at the same time.
    co_await receiver_->setSettings(std::move(settings));
}

asio::awaitable<void> TransferEngine::setRequestHandler(DecisionHandler handler) {
    co_await receiver_->setHandler(std::move(handler));
}

void TransferEngine::startKeepAwake() {
    if (!config_.keepAwake || awakeTask_)
        return;
    // Subscribes before the replay below is queued, or the watcher could miss the transfers it
    // brings.
    auto stream = hub_->subscribe();
    CancellationToken token;
    // Also marks that a watcher exists, so a second one is not made. stopNow cancels through this
    // copy and clears it, which lets the next start make a new watcher.
    awakeTask_ = token;
    spawnDetached(executor_, keepAwakeWatcher(std::move(stream), config_.keepAwake, token));
    // Transfers already under way reach the watcher through the replay.
    spawnDetached(executor_, transfer_engine::replayTask(shared_from_this()));
}

asio::awaitable<void> TransferEngine::keepAwakeWatcher(EventStream<EngineEvent> stream,
                                                       std::shared_ptr<SleepPreventing> keepAwake,
                                                       CancellationToken token) {
    // Cancelling ends the stream, so a watcher waiting for the next event wakes at once.
    auto registration = token.onCancel(stream.canceller());
    // Carried from event to event: trackKeepAwakeTransfers updates it and tells whether the system
    // must stay awake.
    std::set<Uuid> ids;
    bool active = false;
    while (auto event = co_await stream.next()) {
        // An event may still come out after the cancel. Acting on it could prevent sleep again
        // after stopNow had allowed it.
        if (token.isCancelled())
            break;
        const bool now = trackKeepAwakeTransfers(*event, ids);
        // Passes on changes only: the answers true, true, false lead to two calls, true and then
        // false.
        if (now != active) {
            keepAwake->setPreventingSleep(now);
            active = now;
        }
    }
    // The stream can end while a transfer is still counted, and sleep must not stay blocked after
    // that.
    if (active)
        keepAwake->setPreventingSleep(false);
}

asio::awaitable<void> TransferEngine::replayState() {
    co_await onActor(replayOnStrand());
}

asio::awaitable<void> TransferEngine::replayOnStrand() {
    hub_->publish(EngineEvent::status(status_));
    // Sent directly and not through publishPeers, which would put it off until after work already
    // queued on the strand.
    publishPeersNow();
    auto transfers = co_await store_->allShared();
    // One event for each transfer; a store without transfers adds nothing after the status and the
    // peers.
    for (auto& snapshot : transfers)
        hub_->publish(EngineEvent::sharedTransfer(std::move(snapshot)));
}

}  // namespace tidewick

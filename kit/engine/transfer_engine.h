#pragma once
// The transfer core's orchestrator: one serialised actor per running application. It owns the
// event hub, the transfer store, the visibility gate and the receiver, holds the HTTP server,
// the multicast channel and the client it is given, keeps the peer directory and the status,
// discovers peers and routes every request that reaches the server.
//
// Every operation runs on the actor's strand; a wait inside one is a point where others run,
// so each reads the state again after it. Work that talks to the network (probes, answers)
// runs off the strand on copies and holds the engine only weakly. Releasing the engine stops
// nothing: its owner calls `stop()` first.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/common/cancellation.h"
#include "kit/common/event_stream.h"
#include "kit/common/in_flight_limit.h"
#include "kit/common/runtime.h"
#include "kit/common/uuid.h"
#include "kit/engine/engine_configuration.h"
#include "kit/engine/engine_event.h"
#include "kit/engine/engine_identity.h"
#include "kit/engine/engine_status.h"
#include "kit/engine/outgoing_context.h"
#include "kit/engine/transfer_store.h"
#include "kit/foundations/network_configuration.h"
#include "kit/foundations/network_interface.h"
#include "kit/foundations/peer.h"
#include "kit/http/transport.h"
#include "kit/receive/local_send_receiver.h"
#include "kit/receive/receive_settings.h"
#include "kit/trust/identity_store.h"

namespace tidewick {

class PairingService;
class TrustedDeviceStore;
class VisibilityGate;

// What the live composition root needs besides the application's settings; tests and
// tools replace the parts that touch the user's files.
struct LiveEngineOptions {
    // Finds or makes the device's TLS identity; throws when it cannot.
    std::function<TLSIdentityStore::Loaded()> loadIdentity = [] {
        return TLSIdentityStore::loadOrCreate();
    };
    // The interfaces before the user's filter.
    std::function<std::vector<NetworkInterface>()> systemInterfaces = NetworkInterface::current;
    // Table of interface names to classes, for the filter.
    std::function<std::map<std::string, InterfaceKind>()> classification =
        interface_kind::currentClassification;
};

class TransferEngine final : public Actor, public std::enable_shared_from_this<TransferEngine> {
    struct Private {};

public:
    using Configuration = TransferEngineConfiguration;
    using InterfaceProvider = std::function<std::vector<NetworkInterface>()>;
    using DecisionHandler = LocalSendReceiver::DecisionHandler;

    // Largest register body the router reads.
    static constexpr std::size_t maxRegisterBody = 65'536;
    // Per request: answering an announcement, re-probing a quiet peer, adding one by address.
    static constexpr double answerTimeout = 2;
    static constexpr double reprobeTimeout = 2;
    static constexpr double addPeerTimeout = 3;
    // A claim that failed its certificate check is not asked again sooner: announcements
    // repeat every few seconds, and a liar would have us ask it each time.
    static constexpr double verifyInterval = 60;
    // A flood of announcements costs a bounded amount: at most this many wait for the actor,
    // and at most this many answers and certificate checks run at once. What comes beyond is
    // dropped; announcements repeat and upkeep asks quiet peers again.
    static constexpr std::size_t maxQueuedAnnouncements = 64;
    static constexpr std::size_t maxOutgoingChecks = 16;

    static std::shared_ptr<TransferEngine> make(
        const Executor& executor, EngineIdentity identity, ReceiveSettings settings,
        std::shared_ptr<TrustedDeviceStore> trust, std::shared_ptr<HTTPServerTransport> server,
        std::shared_ptr<DiscoveryTransport> discovery, std::shared_ptr<LocalSendClient> client,
        InterfaceProvider interfaces, Configuration configuration,
        std::shared_ptr<PairingService> pairing = nullptr);
    TransferEngine(Private, const Executor& executor, EngineIdentity identity,
                   ReceiveSettings settings, std::shared_ptr<TrustedDeviceStore> trust,
                   std::shared_ptr<HTTPServerTransport> server,
                   std::shared_ptr<DiscoveryTransport> discovery,
                   std::shared_ptr<LocalSendClient> client, InterfaceProvider interfaces,
                   Configuration configuration, std::shared_ptr<PairingService> pairing);

    using LiveOptions = LiveEngineOptions;

    // The composition root: builds the identity, the server, the client, the multicast
    // channel, the pairing service and the keep-awake assertion from the application's
    // settings and hands them to a new engine. Starts nothing; never fails. A device identity
    // that cannot be loaded while encryption is on leaves the engine without a server it
    // can start: it reports why in its status instead of serving plain HTTP.
    static std::shared_ptr<TransferEngine> live(const Executor& executor, std::string alias,
                                                ReceiveSettings settings,
                                                std::shared_ptr<TrustedDeviceStore> trust,
                                                NetworkConfiguration network, std::string deviceID,
                                                std::string deviceModel,
                                                Configuration configuration,
                                                LiveOptions options = {});
    // The interfaces the user allows: everything when `allowed` is absent; otherwise loopback,
    // tunnels and virtual links, and the local-network interfaces of an allowed class.
    static InterfaceProvider interfaceProvider(std::optional<std::set<InterfaceKind>> allowed,
                                               const LiveOptions& options = {});

    // Constants, readable by the application.
    const std::shared_ptr<EngineEventHub>& hub() const { return hub_; }
    const std::shared_ptr<TransferStore>& store() const { return store_; }
    const std::shared_ptr<TrustedDeviceStore>& trust() const { return trust_; }
    const std::shared_ptr<VisibilityGate>& visibility() const { return visibility_; }
    const std::shared_ptr<PairingService>& pairing() const { return pairing_; }
    const std::shared_ptr<LocalSendReceiver>& receiver() const { return receiver_; }
    const Configuration& config() const { return config_; }

    // A new stream of the events published from now on (the newest 256 undelivered are kept);
    // the current status, peers and transfers are then published again to every subscriber.
    EventStream<EngineEvent> events();
    asio::awaitable<EngineIdentity> currentIdentity();
    asio::awaitable<EngineStatus> currentStatus();
    // Every peer in display order.
    asio::awaitable<std::vector<Peer>> currentPeers();

    // Starts the server, the multicast channel, a first search and the refresh loop; a second
    // call while started does nothing.
    asio::awaitable<void> start();
    // Stops everything `start` started, without waiting for running tasks.
    asio::awaitable<void> stop();
    asio::awaitable<void> setDiscoveryActive(bool active);
    asio::awaitable<void> setPowerSaving(bool on);
    asio::awaitable<void> setAlias(std::string alias);
    asio::awaitable<void> setReceiveSettings(ReceiveSettings settings);
    asio::awaitable<void> setRequestHandler(DecisionHandler handler);  // empty clears it

    // Discovery. `refresh` returns when the search has ended; `addPeer` throws the more
    // telling of its https and http failures.
    asio::awaitable<void> refresh();
    asio::awaitable<void> announceNow();
    asio::awaitable<Peer> addPeer(std::string host, std::int64_t port);

    // Internal to the kit (the router, the multicast handler, the refresh loop and tests).
    asio::awaitable<void> handleRegister(LSDeviceInfo info, std::string host);
    asio::awaitable<void> handleAnnouncement(LSDeviceInfo info, std::string host);
    asio::awaitable<void> reprobe(double olderThan);
    asio::awaitable<void> scanSubnets();
    asio::awaitable<void> tick();
    // After a re-probe answered: refreshes the peer's last-seen time.
    asio::awaitable<void> touchPeer(std::string fingerprint);
    // After a re-probe found nobody, or another device, at the peer's address: removes the
    // peer unless it was heard again since `asked` was taken.
    asio::awaitable<void> dropSilentPeer(Peer asked);
    // After a device answered over HTTPS with the certificate its fingerprint names: stores it
    // as verified, at the address it answered from.
    asio::awaitable<void> recordVerified(Peer peer);
    asio::awaitable<void> replayState();
    asio::awaitable<double> currentRefreshInterval();
    // The handler `start` installs in the server: it runs off the actor, once per request.
    HTTPServerTransport::Handler makeRouter();

    // Sending. `send` plans the files (folders are walked) and returns the new transfer's ID
    // once it is recorded and its session started; planning errors are thrown and record
    // nothing. A text goes inline when short, else as a file written into `directory`.
    asio::awaitable<Uuid> send(std::vector<std::filesystem::path> urls, Peer peer,
                               std::optional<std::string> pin = std::nullopt);
    asio::awaitable<Uuid> send(std::string text, Peer peer, std::optional<std::string> pin,
                               std::filesystem::path directory);
    // An unknown ID is taken as an incoming transfer; an ended outgoing one becomes cancelled,
    // its finished and failed files left as they were.
    asio::awaitable<void> cancel(Uuid id);
    // Sends the failed files of an ended outgoing transfer again.
    asio::awaitable<void> retryFailed(Uuid id);
    // Forgets an ended transfer.
    asio::awaitable<void> dismiss(Uuid id);

private:
    template <typename F>
    auto perform(F body) -> asio::awaitable<std::invoke_result_t<F&>>;
    template <typename T>
    asio::awaitable<T> onActor(asio::awaitable<T> work);

    // Strand-only helpers.
    Timestamp now() const { return config_.clock->now(); }
    double refreshInterval() const;
    void updateStatus(const std::function<void(EngineStatus&)>& change);
    // Publishes the peer list once the strand's queued work has run; `publishPeersNow` at once.
    void publishPeers();
    void publishPeersNow();
    // Whether the directory may hold peers the user vouches for without limits.
    PeerDirectory::Admission admission(const Peer& peer) const;
    void stopNow();
    void startKeepAwake();
    void announce();
    void restartRefreshLoop();
    void handleRegisterNow(const LSDeviceInfo& info, const std::string& host);
    void handleAnnouncementNow(const LSDeviceInfo& info, const std::string& host);
    // Asks a device whose claim the directory now holds, unverified, for its certificate;
    // once per fingerprint in each `verifyInterval`.
    void verifyClaim(const Peer& claim);
    void reprobeNow(double olderThan);
    void tickNow();
    asio::awaitable<void> startOnStrand();
    asio::awaitable<void> stopOnStrand();
    asio::awaitable<void> refreshOnStrand();
    asio::awaitable<void> scanOnStrand();
    asio::awaitable<Peer> addPeerOnStrand(std::string host, std::int64_t port);
    asio::awaitable<void> replayOnStrand();

    // The outgoing session (strand only); `task` is the token of the task running it.
    asio::awaitable<Uuid> beginOutgoing(TransferSnapshot snapshot, OutgoingContext context);
    static asio::awaitable<void> sessionTask(std::weak_ptr<TransferEngine> engine, Uuid id,
                                             CancellationToken task,
                                             std::optional<std::set<std::string>> retrying);
    bool outgoingGoesOn(const Uuid& id, const CancellationToken& task) const;
    asio::awaitable<void> runOutgoing(Uuid id, CancellationToken task);
    asio::awaitable<void> preHash(Uuid id, CancellationToken task);
    // True when the files' session ended and the send may go on with its next group;
    // `followsSession` for a group after the first, `settles` for the last group, whose end
    // settles the transfer's final state.
    asio::awaitable<bool> drive(Uuid id, SortedFileIDs fileIDs, bool firstRound,
                                CancellationToken task, bool followsSession = false,
                                bool settles = true);
    asio::awaitable<bool> waitForResume(Uuid id, Timestamp since, bool needsSpace,
                                        CancellationToken task);
    asio::awaitable<void> retry(Uuid id, SortedFileIDs fileIDs, CancellationToken task);
    asio::awaitable<RoundResult> runRound(Uuid id, SortedFileIDs fileIDs, CancellationToken task);
    asio::awaitable<void> failOutgoing(Uuid id, std::exception_ptr error);
    void haltOutgoing(OutgoingContext& context);
    void haltAllOutgoing();
    asio::awaitable<void> settleCancelled(Uuid id);
    asio::awaitable<void> cancelOutgoingOnStop(Uuid id);

    static asio::awaitable<void> refreshLoop(std::weak_ptr<TransferEngine> engine, double interval,
                                             std::shared_ptr<Sleeper> sleeper,
                                             CancellationToken token);
    static asio::awaitable<void> keepAwakeWatcher(EventStream<EngineEvent> stream,
                                                  std::shared_ptr<SleepPreventing> keepAwake,
                                                  CancellationToken token);

    const Executor executor_;
    const std::shared_ptr<EngineEventHub> hub_;
    const std::shared_ptr<TransferStore> store_;
    const std::shared_ptr<TrustedDeviceStore> trust_;
    const std::shared_ptr<VisibilityGate> visibility_;
    const std::shared_ptr<PairingService> pairing_;
    const std::shared_ptr<LocalSendReceiver> receiver_;
    const std::shared_ptr<HTTPServerTransport> server_;
    const std::shared_ptr<DiscoveryTransport> discovery_;
    const std::shared_ptr<LocalSendClient> client_;
    const InterfaceProvider interfaces_;
    const Configuration config_;
    EngineIdentity identity_;
    PeerDirectory directory_;
    bool peersDue_ = false;  // a peer list is queued to be published
    // When each claimed fingerprint was last asked for its certificate.
    std::map<std::string, Timestamp> verifyAttempts_{};
    const std::shared_ptr<InFlightLimit> outgoingChecks_ = InFlightLimit::make(maxOutgoingChecks);
    EngineStatus status_{};
    bool started_ = false;
    bool discoveryActive_ = false;
    bool powerSaving_ = false;
    std::optional<CancellationToken> refreshLoop_{};
    std::optional<CancellationToken> awakeTask_{};
    // Every outgoing transfer from send to dismiss.
    std::map<Uuid, OutgoingContext> outgoing_{};
    // Counts starts and stops, so a start that a stop overtook while it waited stops short.
    std::uint64_t lifecycle_ = 0;
};

template <typename F>
auto TransferEngine::perform(F body) -> asio::awaitable<std::invoke_result_t<F&>> {
    std::shared_ptr<const void> self = shared_from_this();
    co_return co_await performOnStrand(std::move(self), std::move(body));
}

template <typename T>
asio::awaitable<T> TransferEngine::onActor(asio::awaitable<T> work) {
    auto self = shared_from_this();
    co_return co_await onStrand(std::move(work));
}

template <>
inline asio::awaitable<void> TransferEngine::onActor(asio::awaitable<void> work) {
    auto self = shared_from_this();
    co_await onStrand(std::move(work));
}

}  // namespace tidewick

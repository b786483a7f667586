// Discovery and peer upkeep: announcements, answers, register requests, re-probes of quiet
// peers, expiry, the subnet scan and peers added by address.

#include <algorithm>
#include <mutex>

#include "kit/common/ascii.h"
#include "kit/common/tick_loop.h"
#include "kit/engine/transfer_engine.h"
#include "kit/foundations/host_address.h"
#include "kit/foundations/probe_error.h"
#include "kit/trust/trusted_device_store.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick {

namespace discovery_upkeep {

constexpr std::int64_t defaultPeerPort = 53317;
constexpr LSScheme probeSchemes[] = {LSScheme::https, LSScheme::http};

// A peer learnt from a device info heard from `host`; `fallbackPort` and `fallbackScheme`
// stand in for what the info leaves out. The signing block is never kept.
Peer discoveredPeer(const LSDeviceInfo& info, std::string_view host, std::int64_t fallbackPort,
                    LSScheme fallbackScheme, Timestamp now) {
    auto peer = Peer::fromInfo(info, host, fallbackPort, now);
    peer.scheme = info.scheme.value_or(fallbackScheme);
    if (peer.tidewick)
        peer.tidewick->auth.reset();
    return peer;
}

// Whether a device's fingerprint can be checked against the certificate it presents.
bool verifiable(const Peer& peer) {
    return peer.scheme == LSScheme::https && isCertificateHash(peer.fingerprint);
}

// The device `asked` as it answered, verified, when the answer came over HTTPS with the
// certificate its fingerprint names; the address and port are the ones that answered.
std::optional<Peer> verifiedPeer(const LSDeviceInfo& answer, bool certificateVerified,
                                 const Peer& asked, Timestamp now) {
    if (!certificateVerified || !ascii::equalsIgnoringCase(answer.fingerprint, asked.fingerprint))
        return std::nullopt;
    auto peer = discoveredPeer(answer, asked.host, asked.port, LSScheme::https, now);
    peer.fingerprint = asked.fingerprint;
    peer.port = asked.port;
    peer.scheme = LSScheme::https;
    peer.identityVerifiedAt = now;
    return peer;
}

// Asks `peer` for its info held to the certificate its fingerprint names; the time of that
// check when the device passed it.
asio::awaitable<std::optional<Timestamp>> confirmCertificate(
    std::shared_ptr<LocalSendClient> client, Peer peer, double timeout,
    std::shared_ptr<const Clock> clock) {
    if (!verifiable(peer))
        co_return std::nullopt;
    try {
        auto answer = co_await client->infoChecked(peer.host, peer.port, peer.scheme,
                                                   Seconds(timeout), peer.fingerprint);
        if (verifiedPeer(answer.info, answer.certificateVerified, peer, clock->now()))
            co_return clock->now();
    } catch (...) {
    }
    co_return std::nullopt;
}

bool isForbidden(const TransportError& error) {
    return error.kind() == TransportErrorKind::http && error.number() == 403;
}

// Answers an announcement: a register request to the announcer, or one multicast answer when
// that fails. Runs off the actor on copies.
// A device whose fingerprint is a certificate hash is answered under that certificate, and
// one that passes is recorded as verified.
asio::awaitable<void> answerAnnouncement(std::weak_ptr<TransferEngine> engine,
                                         std::shared_ptr<LocalSendClient> client, Peer peer,
                                         LSDeviceInfo info, LSDeviceInfo fallback,
                                         std::shared_ptr<DiscoveryTransport> discovery,
                                         std::shared_ptr<const Clock> clock, InFlightLimit::Slot) {
    try {
        if (verifiable(peer)) {
            auto answer = co_await client->registerChecked(
                peer.host, peer.port, peer.scheme, std::move(info),
                Seconds(TransferEngine::answerTimeout), peer.fingerprint);
            auto verified =
                verifiedPeer(answer.info, answer.certificateVerified, peer, clock->now());
            auto strong = engine.lock();
            if (verified && strong)
                co_await strong->recordVerified(std::move(*verified));
        } else {
            co_await client->register_(peer.host, peer.port, peer.scheme, std::move(info),
                                       Seconds(TransferEngine::answerTimeout));
        }
        co_return;
    } catch (...) {
    }
    if (!discovery)
        co_return;
    try {
        discovery->send(fallback);
    } catch (...) {
    }
}

// What one request to a device gave: its answer and whether it came with the certificate
// asked for, or whether it refused with 403.
struct ProbeReply {
    std::optional<LSDeviceInfo> info;
    bool certificateVerified = false;
    bool forbidden = false;
    // Something spoke HTTP at the address, even if only to refuse.
    bool answered = false;
};

// Records what a failed request says about the device: an HTTP refusal is an answer.
void noteFailure(ProbeReply& reply, const TransportError& error) {
    reply.forbidden = isForbidden(error);
    reply.answered = error.kind() == TransportErrorKind::http;
}

// Requests are held to `certificate` when one is given.
using Certificate = std::optional<std::string>;

asio::awaitable<ProbeReply> askRegister(std::shared_ptr<LocalSendClient> client, std::string host,
                                        std::int64_t port, LSScheme scheme, LSDeviceInfo info,
                                        double timeout, Certificate certificate) {
    ProbeReply reply;
    try {
        if (certificate) {
            auto answer = co_await client->registerChecked(
                std::move(host), port, scheme, std::move(info), Seconds(timeout), *certificate);
            reply.info = std::move(answer.info);
            reply.certificateVerified = answer.certificateVerified;
        } else {
            reply.info = co_await client->register_(std::move(host), port, scheme, std::move(info),
                                                    Seconds(timeout));
        }
    } catch (const TransportError& error) {
        noteFailure(reply, error);
    } catch (...) {
    }
    reply.answered = reply.answered || reply.info.has_value();
    co_return reply;
}

asio::awaitable<ProbeReply> askInfo(std::shared_ptr<LocalSendClient> client, std::string host,
                                    std::int64_t port, LSScheme scheme, double timeout,
                                    Certificate certificate) {
    ProbeReply reply;
    try {
        if (certificate) {
            auto answer = co_await client->infoChecked(std::move(host), port, scheme,
                                                       Seconds(timeout), *certificate);
            reply.info = std::move(answer.info);
            reply.certificateVerified = answer.certificateVerified;
        } else {
            reply.info = co_await client->info(std::move(host), port, scheme, Seconds(timeout));
        }
    } catch (const TransportError& error) {
        noteFailure(reply, error);
    } catch (...) {
    }
    reply.answered = reply.answered || reply.info.has_value();
    co_return reply;
}

// One probe of a device as the visibility allows: open to everyone, register with it; else ask
// for its info first (registering too when it may see us), and register only with a device
// that hides from us behind 403. Gives the device's answer.
asio::awaitable<ProbeReply> probeDevice(std::shared_ptr<LocalSendClient> client,
                                        std::shared_ptr<VisibilityGate> gate, std::string host,
                                        std::int64_t port, LSScheme scheme, LSDeviceInfo own,
                                        double timeout, Certificate certificate = std::nullopt) {
    if (gate->effectiveMode() == VisibilityMode::everyone)
        co_return co_await askRegister(client, host, port, scheme, own, timeout, certificate);
    auto reply = co_await askInfo(client, host, port, scheme, timeout, certificate);
    if (reply.info) {
        if (gate->shouldAnswerRegister(reply.info->fingerprint))
            co_await askRegister(client, host, port, scheme, own, timeout, certificate);
        co_return reply;
    }
    if (reply.forbidden)
        co_return co_await askRegister(client, host, port, scheme, own, timeout, certificate);
    co_return ProbeReply{{}, false, false, reply.answered};
}

asio::awaitable<void> reprobePeer(std::weak_ptr<TransferEngine> engine,
                                  std::shared_ptr<LocalSendClient> client,
                                  std::shared_ptr<VisibilityGate> gate, Peer candidate,
                                  LSDeviceInfo own, std::shared_ptr<const Clock> clock) {
    // A device whose fingerprint is a certificate hash is asked under that certificate.
    const auto certificate =
        verifiable(candidate) ? Certificate(candidate.fingerprint) : std::nullopt;
    auto answer =
        co_await probeDevice(client, gate, candidate.host, candidate.port, candidate.scheme, own,
                             TransferEngine::reprobeTimeout, certificate);
    auto strong = engine.lock();
    if (!strong)
        co_return;
    // A device hiding from us behind a refusal is still there; it leaves with the expiry.
    if (!answer.info) {
        if (!answer.answered)
            co_await strong->dropSilentPeer(std::move(candidate));
        co_return;
    }
    // Only the device that was asked about keeps its place: another one now at that address
    // means the one asked about has gone from it.
    const auto answered = discoveredPeer(*answer.info, candidate.host, candidate.port,
                                         candidate.scheme, clock->now());
    if (answered.fingerprint != candidate.fingerprint) {
        co_await strong->dropSilentPeer(std::move(candidate));
        co_return;
    }
    if (auto verified =
            verifiedPeer(*answer.info, answer.certificateVerified, candidate, clock->now()))
        co_await strong->recordVerified(std::move(*verified));
    else
        co_await strong->touchPeer(candidate.fingerprint);
}

// Checks a claimed identity against the certificate and records the device once it passes.
asio::awaitable<void> verifyPeer(std::weak_ptr<TransferEngine> engine,
                                 std::shared_ptr<LocalSendClient> client, Peer claim,
                                 std::shared_ptr<const Clock> clock, InFlightLimit::Slot) {
    auto verifiedAt =
        co_await confirmCertificate(client, claim, TransferEngine::reprobeTimeout, clock);
    auto strong = engine.lock();
    if (!verifiedAt || !strong)
        co_return;
    claim.identityVerifiedAt = verifiedAt;
    claim.lastSeen = *verifiedAt;
    co_await strong->recordVerified(std::move(claim));
}

// The fixed part of every probe of one scan.
struct ScanProbe {
    std::shared_ptr<LocalSendClient> client;
    std::shared_ptr<VisibilityGate> gate;
    std::shared_ptr<const Clock> clock;
    LSDeviceInfo own;
    std::int64_t port = 0;
    double timeout = 0;
};

asio::awaitable<std::optional<Peer>> probeAddress(ScanProbe probe, std::string address) {
    for (const auto scheme : probeSchemes) {
        auto answer = co_await probeDevice(probe.client, probe.gate, address, probe.port, scheme,
                                           probe.own, probe.timeout);
        if (!answer.info)
            continue;
        auto peer = discoveredPeer(*answer.info, address, probe.port, scheme, probe.clock->now());
        peer.identityVerifiedAt =
            co_await confirmCertificate(probe.client, peer, probe.timeout, probe.clock);
        co_return peer;
    }
    co_return std::nullopt;
}

// The targets of one scan, handed out in order to a fixed number of workers; each worker
// starts the next target as soon as its probe ends, so at most `window` run at once.
struct ScanRun {
    std::mutex mutex;
    std::vector<std::string> targets;
    std::size_t next = 0;
    std::size_t running = 0;
    std::vector<Peer> found;  // in the order the probes ended
    std::optional<Resume<std::monostate>> done;
};

asio::awaitable<void> scanWorker(std::shared_ptr<ScanRun> run, ScanProbe probe) {
    for (;;) {
        std::string target;
        {
            std::lock_guard lock(run->mutex);
            if (run->next >= run->targets.size())
                break;
            target = run->targets[run->next++];
        }
        auto peer = co_await probeAddress(probe, std::move(target));
        if (peer) {
            std::lock_guard lock(run->mutex);
            run->found.push_back(std::move(*peer));
        }
    }
    std::optional<Resume<std::monostate>> done;
    {
        std::lock_guard lock(run->mutex);
        if (--run->running == 0)
            done.swap(run->done);
    }
    if (done)
        (*done)(nullptr, std::monostate{});
}

asio::awaitable<std::vector<Peer>> runScan(Executor executor, std::vector<std::string> targets,
                                           ScanProbe probe, int window) {
    if (window <= 0 || targets.empty())
        co_return std::vector<Peer>{};
    auto run = std::make_shared<ScanRun>();
    run->targets = std::move(targets);
    const auto workers = std::min(run->targets.size(), static_cast<std::size_t>(window));
    run->running = workers;
    auto registrar = [run](Resume<std::monostate> resume) {
        std::unique_lock lock(run->mutex);
        if (run->running == 0) {
            lock.unlock();
            resume(nullptr, std::monostate{});
        } else {
            run->done = std::move(resume);
        }
    };
    for (std::size_t i = 0; i < workers; ++i)
        spawnDetached(executor, scanWorker(run, probe));
    co_await suspend<std::monostate>(std::move(registrar));
    std::lock_guard lock(run->mutex);
    co_return std::move(run->found);
}

std::vector<std::string> scanTargets(const std::vector<NetworkInterface>& interfaces) {
    std::vector<std::string> targets;
    for (const auto& interface : lan(interfaces)) {
        auto own = interface.scanTargets();
        targets.insert(targets.end(), own.begin(), own.end());
    }
    // Ascending as text, each address once.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

}  // namespace discovery_upkeep

double TransferEngine::refreshInterval() const {
    if (discoveryActive_)
        return config_.activeRefreshInterval;
    const double multiplier = powerSaving_ ? std::max(config_.powerSavingMultiplier, 1.0) : 1.0;
    return config_.backgroundRefreshInterval * multiplier;
}

asio::awaitable<void> TransferEngine::refresh() {
    co_await onActor(refreshOnStrand());
}

asio::awaitable<void> TransferEngine::refreshOnStrand() {
    updateStatus([](EngineStatus& s) { s.isSearching = true; });
    announce();
    reprobeNow(0);
    try {
        co_await config_.sleeper->sleep(Seconds(config_.scanDelay));
    } catch (...) {
        // An interrupted pause goes on at once.
    }
    announce();
    if (directory_.peers().empty() ||
        status_.multicast.kind == EngineStatus::Multicast::Kind::blocked || !discovery_)
        co_await scanOnStrand();
    updateStatus([](EngineStatus& s) { s.isSearching = false; });
}

asio::awaitable<void> TransferEngine::announceNow() {
    auto work = [this] { announce(); };
    co_await perform(std::move(work));
}

void TransferEngine::announce() {
    if (!discovery_ || !visibility_->shouldAnnounce())
        return;
    try {
        discovery_->send(identity_.info(true));
    } catch (const std::exception& error) {
        updateStatus(
            [&](EngineStatus& s) { s.multicast = EngineStatus::Multicast::blocked(error.what()); });
        return;
    }
    if (status_.multicast.kind == EngineStatus::Multicast::Kind::blocked)
        updateStatus([](EngineStatus& s) { s.multicast = EngineStatus::Multicast::active(); });
}

asio::awaitable<Peer> TransferEngine::addPeer(std::string host, std::int64_t port) {
    co_return co_await onActor(addPeerOnStrand(std::move(host), port));
}

asio::awaitable<Peer> TransferEngine::addPeerOnStrand(std::string host, std::int64_t port) {
    const auto normalized = HostAddress::normalize(host);
    const auto own = identity_.info(std::nullopt);
    std::vector<std::exception_ptr> errors;
    for (const auto scheme : discovery_upkeep::probeSchemes) {
        try {
            // The request runs off the actor; the answer comes back to it.
            auto reply = co_await asio::co_spawn(
                executor_,
                client_->register_(normalized, port, scheme, own, Seconds(addPeerTimeout)),
                asio::use_awaitable);
            auto peer = discovery_upkeep::discoveredPeer(reply, normalized, port, scheme, now());
            peer.identityVerifiedAt = co_await asio::co_spawn(
                executor_,
                discovery_upkeep::confirmCertificate(client_, peer, addPeerTimeout, config_.clock),
                asio::use_awaitable);
            // The user asked for this device by its address.
            if (directory_.upsert(peer, PeerDirectory::Admission::chosen))
                publishPeers();
            co_return peer;
        } catch (...) {
            errors.push_back(std::current_exception());
        }
    }
    std::rethrow_exception(ProbeError::preferred(errors));
}

asio::awaitable<void> TransferEngine::handleRegister(LSDeviceInfo info, std::string host) {
    auto work = [this, info = std::move(info), host = std::move(host)] {
        handleRegisterNow(info, host);
    };
    co_await perform(std::move(work));
}

void TransferEngine::handleRegisterNow(const LSDeviceInfo& info, const std::string& host) {
    if (info.fingerprint == identity_.fingerprint)
        return;
    auto peer = discovery_upkeep::discoveredPeer(info, host, discovery_upkeep::defaultPeerPort,
                                                 LSScheme::https, now());
    if (directory_.upsert(peer, admission(peer)))
        publishPeers();
    verifyClaim(peer);
}

void TransferEngine::verifyClaim(const Peer& claim) {
    if (!discovery_upkeep::verifiable(claim))
        return;
    // Only the claim the directory now holds, and only while nothing verified it.
    const auto stored = directory_.peers().find(claim.fingerprint);
    if (stored == directory_.peers().end() || stored->second.identityVerified() ||
        stored->second.host != claim.host || stored->second.port != claim.port)
        return;
    const auto at = now();
    auto recent = [&](Timestamp attempt) {
        return attempt <= at && at - attempt < Seconds(verifyInterval);
    };
    if (auto last = verifyAttempts_.find(claim.fingerprint);
        last != verifyAttempts_.end() && recent(last->second))
        return;
    // Skipped while too many run; the claim is asked when it is heard again.
    auto slot = InFlightLimit::tryTake(outgoingChecks_);
    if (!slot)
        return;
    if (verifyAttempts_.size() >= directory_.limits().maxPeers)
        std::erase_if(verifyAttempts_, [&](const auto& entry) { return !recent(entry.second); });
    verifyAttempts_[claim.fingerprint] = at;
    spawnDetached(executor_, discovery_upkeep::verifyPeer(weak_from_this(), client_, claim,
                                                          config_.clock, std::move(slot)));
}

asio::awaitable<void> TransferEngine::recordVerified(Peer peer) {
    auto work = [this, peer = std::move(peer)] {
        if (directory_.upsert(peer, admission(peer)))
            publishPeers();
    };
    co_await perform(std::move(work));
}

PeerDirectory::Admission TransferEngine::admission(const Peer& peer) const {
    return trust_->isTrusted(peer.fingerprint) ? PeerDirectory::Admission::vouched
                                               : PeerDirectory::Admission::bounded;
}

asio::awaitable<void> TransferEngine::handleAnnouncement(LSDeviceInfo info, std::string host) {
    auto work = [this, info = std::move(info), host = std::move(host)] {
        handleAnnouncementNow(info, host);
    };
    co_await perform(std::move(work));
}

void TransferEngine::handleAnnouncementNow(const LSDeviceInfo& info, const std::string& host) {
    if (info.fingerprint == identity_.fingerprint) {
        const auto heard = now();
        updateStatus([&](EngineStatus& s) { s.lastOwnEcho = heard; });
        return;
    }
    if (info.majorVersion() < 2)
        return;
    auto peer = discovery_upkeep::discoveredPeer(info, host, discovery_upkeep::defaultPeerPort,
                                                 LSScheme::https, now());
    if (directory_.upsert(peer, admission(peer)))
        publishPeers();
    // A device the directory turned away gets no answer either: a flood is not echoed.
    if (!directory_.peers().contains(peer.fingerprint))
        return;
    // The fingerprint as received, before the address stands in for a missing one.
    if (info.announce != true || !visibility_->shouldAnswerAnnouncement(info.fingerprint)) {
        verifyClaim(peer);
        return;
    }
    // The next announcement is answered when this one is not.
    auto slot = InFlightLimit::tryTake(outgoingChecks_);
    if (!slot)
        return;
    spawnDetached(executor_, discovery_upkeep::answerAnnouncement(weak_from_this(), client_, peer,
                                                                  identity_.info(std::nullopt),
                                                                  identity_.info(false), discovery_,
                                                                  config_.clock, std::move(slot)));
}

asio::awaitable<void> TransferEngine::reprobe(double olderThan) {
    auto work = [this, olderThan] { reprobeNow(olderThan); };
    co_await perform(std::move(work));
}

void TransferEngine::reprobeNow(double olderThan) {
    const auto candidates = directory_.stale(now() - Seconds(olderThan));
    if (candidates.empty())
        return;
    const auto own = identity_.info(std::nullopt);
    for (const auto& candidate : candidates)
        spawnDetached(executor_,
                      discovery_upkeep::reprobePeer(weak_from_this(), client_, visibility_,
                                                    candidate, own, config_.clock));
}

asio::awaitable<void> TransferEngine::dropSilentPeer(Peer asked) {
    auto work = [this, asked = std::move(asked)] {
        const auto& peers = directory_.peers();
        auto found = peers.find(asked.fingerprint);
        // Heard again, or somewhere else, while the probe ran: it is alive.
        if (found == peers.end() || found->second.lastSeen > asked.lastSeen ||
            found->second.host != asked.host || found->second.port != asked.port)
            return;
        directory_.remove(asked.fingerprint);
        publishPeers();
    };
    co_await perform(std::move(work));
}

asio::awaitable<void> TransferEngine::touchPeer(std::string fingerprint) {
    auto work = [this, fingerprint = std::move(fingerprint)] {
        directory_.touch(fingerprint, now());
    };
    co_await perform(std::move(work));
}

asio::awaitable<void> TransferEngine::scanSubnets() {
    co_await onActor(scanOnStrand());
}

asio::awaitable<void> TransferEngine::scanOnStrand() {
    auto targets = discovery_upkeep::scanTargets(interfaces_());
    if (targets.empty())
        co_return;
    discovery_upkeep::ScanProbe probe{client_,        visibility_,
                                      config_.clock,  identity_.info(std::nullopt),
                                      identity_.port, config_.scanTimeout};
    auto found = co_await discovery_upkeep::runScan(executor_, std::move(targets), std::move(probe),
                                                    config_.scanConcurrency);
    bool changed = false;
    for (const auto& peer : found)
        changed = directory_.upsert(peer, admission(peer)) || changed;
    if (changed)
        publishPeers();
}

void TransferEngine::restartRefreshLoop() {
    if (refreshLoop_)
        refreshLoop_->cancel();
    CancellationToken token;
    refreshLoop_ = token;
    // On the strand, so that a round wakes the engine's threads once for its timer rather than
    // once per hop between the pool and the strand.
    spawnDetached(strand(),
                  refreshLoop(weak_from_this(), refreshInterval(), config_.sleeper, token));
}

asio::awaitable<void> TransferEngine::refreshLoop(std::weak_ptr<TransferEngine> engine,
                                                  double interval, std::shared_ptr<Sleeper> sleeper,
                                                  CancellationToken token) {
    auto refresh = [](TransferEngine& strong) -> asio::awaitable<bool> {
        strong.tickNow();
        co_return true;
    };
    co_await tickWhileAlive(std::move(engine), Seconds(interval), std::move(sleeper),
                            std::move(token), refresh);
}

asio::awaitable<void> TransferEngine::tick() {
    auto work = [this] { tickNow(); };
    co_await perform(std::move(work));
}

void TransferEngine::tickNow() {
    announce();
    const double interval = refreshInterval();
    reprobeNow(1.5 * interval);
    if (!directory_.expire(now() - Seconds(3.5 * interval)).empty())
        publishPeers();
}

}  // namespace tidewick

#pragma once
// Stand-ins for the engine's transports, so its rules can be driven without a network: a
// server and a multicast channel that record what the engine asks of them, a client whose
// answers a test scripts per address and scheme, and a sleep preventer that records calls.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/engine/transfer_engine.h"
#include "kit/http/transport.h"
#include "kit/trust/trusted_device_store.h"
#include "kit/trust/visibility_gate.h"

namespace tidewick::testing {

// Opens no socket: a test plays an incoming request by calling the stored handler. The mutex is
// public because the fields are, and a test that reads them while the engine may still call in has
// to lock it itself.
class RecordingServer final : public HTTPServerTransport {
public:
    asio::awaitable<void> start(std::int64_t port, Handler handler) override {
        // Copied out under the lock and thrown after it. The attempt is recorded first, so a
        // failed start still counts in `starts` and still leaves its port and handler behind.
        std::optional<TransportError> failure;
        {
            std::lock_guard lock(mutex);
            ++starts;
            lastPort = port;
            this->handler = std::move(handler);
            failure = startFailure;
        }
        if (failure)
            throw *failure;
        // The only coroutine keyword in the body, and what makes it a coroutine. Nothing above
        // runs until the result is awaited, so a start() that is called but not awaited records
        // nothing.
        co_return;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }

    std::mutex mutex;
    int starts = 0;
    int stops = 0;
    // Negative until the first start, so a start on port 0 can be told from no start.
    std::int64_t lastPort = -1;
    Handler handler;
    std::optional<TransportError> startFailure;
};

class RecordingDiscovery final : public DiscoveryTransport {
public:
    void start(MessageHandler onMessage) override {
        std::lock_guard lock(mutex);
        ++starts;
        handler = std::move(onMessage);
        // Checked last, so a start that throws has already been counted and its handler kept.
        if (startFailure)
            throw std::runtime_error(*startFailure);
    }
    void send(const LSDeviceInfo& info) override {
        std::lock_guard lock(mutex);
        // Checked before recording, unlike in start(): `sent` holds only the infos whose send
        // succeeded.
        if (sendFailure)
            throw std::runtime_error(*sendFailure);
        sent.push_back(info);
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
    }
    // Returns a copy made under the lock, so a test can walk it while the engine goes on sending.
    std::vector<LSDeviceInfo> sentInfos() {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::mutex mutex;
    int starts = 0;
    int stops = 0;
    MessageHandler handler;
    std::vector<LSDeviceInfo> sent;
    std::optional<std::string> startFailure;
    std::optional<std::string> sendFailure;
};

// Answers register and info by a script keyed on host and scheme; everything not scripted is
// unreachable. Records every call as "register https 10.0.0.5:53317" and the like.
class ScriptedClient final : public LocalSendClient {
public:
    using Answer = std::function<LSDeviceInfo()>;  // throws to refuse

    // Scripting the same host and scheme again replaces the answer, though a request already
    // waiting keeps the one it copied. The port is not part of the key, and an empty Answer counts
    // as unscripted.
    void onRegister(const std::string& host, LSScheme scheme, Answer answer) {
        std::lock_guard lock(mutex_);
        registers_[{host, scheme}] = std::move(answer);
    }
    void onInfo(const std::string& host, LSScheme scheme, Answer answer) {
        std::lock_guard lock(mutex_);
        infos_[{host, scheme}] = std::move(answer);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<LSDeviceInfo> registeredInfos() {
        std::lock_guard lock(mutex_);
        return registeredInfos_;
    }
    // Forgets the call lines only; the infos in registeredInfos() stay.
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // While held, register and info requests wait, once recorded, until released.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        // The flag is cleared and the list taken in one locked step, so a request either joins the
        // list in time to be resumed here or sees the hold gone. Resuming waits until the lock is
        // dropped, since a resumed request may call this client again and the mutex is not
        // recursive.
        std::vector<Resume<std::monostate>> waiting;
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            waiting.swap(waiting_);
        }
        for (auto& resume : waiting)
            resume(nullptr, std::monostate{});
    }
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    // The certificate hash `host` presents over HTTPS. A host without one presents a certificate
    // that no fingerprint names, so every check against it fails.
    void presents(const std::string& host, std::string certificate) {
        std::lock_guard lock(mutex_);
        certificates_[host] = std::move(certificate);
    }

    asio::awaitable<CheckedInfo> registerChecked(std::string host, std::int64_t port,
                                                 LSScheme scheme, LSDeviceInfo info,
                                                 Seconds timeout,
                                                 std::string certificate) override {
        // Has to come before register_, which takes `host` by move. A refused certificate throws
        // here, so the call leaves only a "refused" line and its info is not recorded.
        const bool shown = checkCertificate("register", host, port, scheme, certificate);
        auto answer = co_await register_(std::move(host), port, scheme, std::move(info), timeout);
        // Checked needs both the certificate and the answer's own fingerprint to match. If the
        // host presents "abc" and "abc" was asked for, an answer naming "abc" is checked; one
        // naming "xyz" is still returned, but unchecked.
        co_return CheckedInfo{answer, shown && answer.fingerprint == certificate};
    }
    asio::awaitable<CheckedInfo> infoChecked(std::string host, std::int64_t port, LSScheme scheme,
                                             Seconds timeout, std::string certificate) override {
        const bool shown = checkCertificate("info", host, port, scheme, certificate);
        auto answer = co_await info(std::move(host), port, scheme, timeout);
        co_return CheckedInfo{answer, shown && answer.fingerprint == certificate};
    }

    asio::awaitable<LSDeviceInfo> register_(std::string host, std::int64_t port, LSScheme scheme,
                                            LSDeviceInfo info, Seconds) override {
        Answer answer;
        {
            // Recorded before the hold and before the script is consulted, so calls() also shows
            // requests that are still waiting or that end as unreachable.
            std::lock_guard lock(mutex_);
            calls_.push_back(describe("register", host, port, scheme));
            registeredInfos_.push_back(info);
            if (auto found = registers_.find({host, scheme}); found != registers_.end())
                answer = found->second;
        }
        // No lock is held across this wait, because the coroutine may resume on another thread and
        // a std::mutex must be unlocked by the thread that locked it. An unscripted host waits
        // here too and fails only after release().
        co_await waitWhileHeld();
        if (!answer)
            throw TransportError::unreachable();
        // Runs without the lock, so a scripted answer may itself use this client. Whatever it
        // throws reaches the caller that awaits the request.
        co_return answer();
    }
    // Works as register_ does but from its own script, so a host set up only with onRegister is
    // unreachable here.
    asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t port, LSScheme scheme,
                                       Seconds) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(describe("info", host, port, scheme));
            if (auto found = infos_.find({host, scheme}); found != infos_.end())
                answer = found->second;
        }
        co_await waitWhileHeld();
        if (!answer)
            throw TransportError::unreachable();
        co_return answer();
    }
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer&, LSPrepareUploadOffer,
                                                       std::optional<std::string>) override {
        throw TransportError::unreachable();
        // Not reached, but it makes the body a coroutine, so the error comes when the result is
        // awaited and not at the call.
        co_return PrepareUploadResult{};
    }
    asio::awaitable<void> upload(const Peer&, std::string, std::string, std::string,
                                 std::filesystem::path, Progress) override {
        throw TransportError::unreachable();
        co_return;
    }
    // Succeeds without leaving a line in calls().
    asio::awaitable<void> cancel(const Peer&, std::string) override { co_return; }

private:
    asio::awaitable<void> waitWhileHeld() {
        auto registrar = [this](Resume<std::monostate> resume) {
            // The flag is tested and the request queued under one lock, so release() can't slip in
            // between and leave the request waiting. When nothing is held, the lock is dropped
            // before resuming, because the request may go on to lock the same mutex.
            std::unique_lock lock(mutex_);
            if (held_) {
                waiting_.push_back(std::move(resume));
                return;
            }
            lock.unlock();
            resume(nullptr, std::monostate{});
        };
        co_await suspend<std::monostate>(std::move(registrar));
    }
    // Over HTTPS, fails as a TLS handshake with another certificate would; true when the
    // certificate asked for is the one the host presents.
    bool checkCertificate(const char* what, const std::string& host, std::int64_t port,
                          LSScheme scheme, const std::string& certificate) {
        // Plain HTTP shows no certificate: the request goes ahead, but its result can't count as
        // checked.
        if (scheme != LSScheme::https)
            return false;
        std::lock_guard lock(mutex_);
        const auto found = certificates_.find(host);
        if (found != certificates_.end() && found->second == certificate)
            return true;
        calls_.push_back(describe(what, host, port, scheme) + " refused");
        throw TransportError::tlsFailure("the device's certificate doesn't match its fingerprint");
    }
    static std::string describe(const char* what, const std::string& host, std::int64_t port,
                                LSScheme scheme) {
        return std::string(what) + " " + std::string(rawValue(scheme)) + " " + host + ":" +
               std::to_string(port);
    }
    std::mutex mutex_;
    std::map<std::pair<std::string, LSScheme>, Answer> registers_;
    std::map<std::pair<std::string, LSScheme>, Answer> infos_;
    std::map<std::string, std::string> certificates_;
    std::vector<std::string> calls_;
    std::vector<LSDeviceInfo> registeredInfos_;
    bool held_ = false;
    std::vector<Resume<std::monostate>> waiting_;
};

// Keeps each call in order, repeats included: true, true, false stays three entries, so a needless
// second call shows up.
class RecordingSleepPreventer final : public SleepPreventing {
public:
    void setPreventingSleep(bool prevent) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(prevent);
    }
    std::vector<bool> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> calls_;
};

// Port and scheme are fixed and equal those of testIdentity(). The extension block is left unset,
// so a test that wants a peer with one has to add it to the result.
inline LSDeviceInfo deviceInfo(std::string alias, std::string fingerprint,
                               std::optional<bool> announce = std::nullopt,
                               std::string version = "2.1") {
    LSDeviceInfo info;
    info.alias = std::move(alias);
    info.version = std::move(version);
    info.fingerprint = std::move(fingerprint);
    info.deviceModel = "Pixel";
    info.deviceType = LSDeviceType::mobile;
    info.port = 53317;
    info.scheme = LSScheme::https;
    info.announce = announce;
    return info;
}

// The values follow the field order of EngineIdentity, and the first three are all strings, so
// swapping them would still compile. A simulated peer needs a fingerprint other than the engine's
// "me" to stand for a different device.
inline EngineIdentity testIdentity(std::string fingerprint = "me") {
    return EngineIdentity{"Studio",
                          std::move(fingerprint),
                          "Mac",
                          LSDeviceType::desktop,
                          53317,
                          LSScheme::https,
                          TidewickInfo::make(1, "device-1",
                                             {TidewickFeature::resume, TidewickFeature::ranges,
                                              TidewickFeature::verify, TidewickFeature::tree,
                                              TidewickFeature::pairing})};
}

// One engine over recording transports, with time driven by hand.
struct EngineRig {
    explicit EngineRig(TransferEngine::Configuration config = {}, bool withDiscovery = true,
                       std::vector<NetworkInterface> lanInterfaces = {})
        : runtime(2), interfaces(std::move(lanInterfaces)) {
        // Both replace whatever the caller's configuration held. One ManualTime serves as clock
        // and sleeper, so the time the engine reads and the sleeps it waits on move together.
        config.clock = time;
        config.sleeper = time;
        config.scanDelay = 0;  // a search needs no pause unless a test wants one
        // Without discovery the pointer stays null and is handed to the engine that way, so such a
        // test must not touch `discovery`.
        if (withDiscovery)
            discovery = std::make_shared<RecordingDiscovery>();
        // The interface callback captures the rig itself, so the rig must stay where it was built
        // while the engine lives. It copies `interfaces` at each call, which lets a test change
        // the list later.
        engine = TransferEngine::make(
            runtime.executor(), testIdentity(), ReceiveSettings{}, trust, server, discovery, client,
            [this] { return interfaces; }, std::move(config));
    }
    ~EngineRig() {
        // Stopping the engine is a coroutine and needs a running executor to finish, so the
        // runtime may stop only afterwards.
        run(engine->stop());
        runtime.stop();
    }

    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime.executor(), std::move(work));
    }
    std::vector<std::string> peerFingerprints() {
        std::vector<std::string> result;
        for (const auto& peer : run(engine->currentPeers()))
            result.push_back(peer.fingerprint);
        return result;
    }

    Runtime runtime;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::shared_ptr<RecordingDiscovery> discovery;
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    std::vector<NetworkInterface> interfaces;
    std::shared_ptr<TransferEngine> engine;
};

// The next `count` events of a stream (fewer only when it ends).
inline std::vector<EngineEvent> takeEvents(Runtime& runtime, EventStream<EngineEvent>& stream,
                                           std::size_t count) {
    // Captures nothing and takes its inputs as parameters: a coroutine keeps its parameters in its
    // frame, while captures would live in the lambda object. The stream is passed by reference and
    // outlives the read because runBlocking waits for it.
    auto read = [](EventStream<EngineEvent>& source,
                   std::size_t count) -> asio::awaitable<std::vector<EngineEvent>> {
        std::vector<EngineEvent> events;
        // A stream that stays open but delivers too few events keeps this waiting, so ask only for
        // events that are sure to come. If `count` is 3 and the stream ends after two, those two
        // are returned.
        while (events.size() < count) {
            auto event = co_await source.next();
            if (!event)
                break;
            events.push_back(std::move(*event));
        }
        co_return events;
    };
    return runBlocking(runtime.executor(), read(stream, count));
}

}  // namespace tidewick::testing

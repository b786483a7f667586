#pragma once
// A whole engine on loopback HTTPS: its own TLS identity, the live server on a free port, the
// live client, the receiver saving into a folder of the test's, and no multicast channel, so
// two of them find each other by address and need no network namespace. The server is wrapped
// so a test can see every upload request that reached it and how it was answered.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/common/one_shot.h"
#include "kit/common/runtime.h"
#include "kit/engine/transfer_engine.h"
#include "kit/transport/http_server.h"
#include "kit/transport/localsend_client.h"
#include "kit/transport/tests/test_support.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick::testing {

// One upload request the server answered.
struct SeenUpload {
    std::int64_t offset = 0;  // the "offset" query value, 0 for a whole file
    std::int64_t length = 0;  // the announced body length
    int status = 0;
};

// The live server, with every upload request recorded once it was answered. Uploads from a
// chosen one on can be held before the receiver sees them, until the test lets them go.
class ObservedServer final : public HTTPServerTransport {
public:
    ObservedServer(const Executor& executor, std::shared_ptr<TLSContext> tls)
        : inner_(std::make_shared<NWHTTPServer>(executor, std::move(tls))) {}

    asio::awaitable<void> start(std::int64_t port, Handler handler) override {
        auto observed = [this, handler = std::move(handler)](
                            HTTPRequestHead head, HTTPBodyReader& body,
                            std::string host) -> asio::awaitable<HTTPResponse> {
            const bool upload = head.path() == "/api/localsend/v2/upload";
            SeenUpload seen;
            if (upload && arrived_.fetch_add(1) >= holdFrom_.load())
                co_await gate_->wait();
            if (upload) {
                const auto query = head.query();
                if (auto found = query.find("offset"); found != query.end())
                    seen.offset = std::stoll(found->second);
                seen.length = head.contentLength().value_or(0);
            }
            auto response = co_await handler(std::move(head), body, std::move(host));
            if (upload) {
                seen.status = response.status;
                std::lock_guard lock(mutex_);
                uploads_.push_back(seen);
            }
            co_return response;
        };
        co_await inner_->start(port, std::move(observed));
    }
    void stop() override { inner_->stop(); }
    asio::awaitable<void> listenerClosed() override { return inner_->listenerClosed(); }

    // Holds the upload requests from the `index`th (counted from 0) on.
    void holdUploadsFrom(int index) { holdFrom_ = index; }
    void releaseUploads() { gate_->complete({}); }
    int arrivedUploads() const { return arrived_; }

    std::vector<SeenUpload> uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::size_t storedUploads() const {
        std::lock_guard lock(mutex_);
        std::size_t stored = 0;
        for (const auto& upload : uploads_)
            stored += upload.status == 200;
        return stored;
    }

private:
    std::shared_ptr<NWHTTPServer> inner_;
    std::atomic<int> arrived_{0};
    std::atomic<int> holdFrom_{std::numeric_limits<int>::max()};
    std::shared_ptr<OneShot<>> gate_ = OneShot<>::make();
    mutable std::mutex mutex_;
    std::vector<SeenUpload> uploads_;
};

// The live client, whose finish requests can be held before they are sent, until the test
// lets them go: the receiver can be restarted between a file's last byte and its finish.
class FinishHoldingClient final : public LocalSendClient {
public:
    explicit FinishHoldingClient(std::shared_ptr<NWLocalSendClient> inner)
        : inner_(std::move(inner)) {}

    void holdFinishes() { holding_ = true; }
    void releaseFinishes() {
        holding_ = false;
        gate_->complete({});
    }
    int heldFinishes() const { return held_; }

    asio::awaitable<LSDeviceInfo> register_(std::string host, std::int64_t port, LSScheme scheme,
                                            LSDeviceInfo info, Seconds timeout) override {
        return inner_->register_(std::move(host), port, scheme, std::move(info), timeout);
    }
    asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t port, LSScheme scheme,
                                       Seconds timeout) override {
        return inner_->info(std::move(host), port, scheme, timeout);
    }
    asio::awaitable<CheckedInfo> registerChecked(std::string host, std::int64_t port,
                                                 LSScheme scheme, LSDeviceInfo info,
                                                 Seconds timeout,
                                                 std::string certificate) override {
        return inner_->registerChecked(std::move(host), port, scheme, std::move(info), timeout,
                                       std::move(certificate));
    }
    asio::awaitable<CheckedInfo> infoChecked(std::string host, std::int64_t port, LSScheme scheme,
                                             Seconds timeout, std::string certificate) override {
        return inner_->infoChecked(std::move(host), port, scheme, timeout, std::move(certificate));
    }
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer& peer,
                                                       LSPrepareUploadOffer request,
                                                       std::optional<std::string> pin) override {
        return inner_->prepareUpload(peer, std::move(request), std::move(pin));
    }
    asio::awaitable<void> upload(const Peer& peer, std::string sessionID, std::string fileID,
                                 std::string token, std::filesystem::path file,
                                 Progress progress) override {
        return inner_->upload(peer, std::move(sessionID), std::move(fileID), std::move(token),
                              std::move(file), std::move(progress));
    }
    asio::awaitable<void> cancel(const Peer& peer, std::string sessionID) override {
        return inner_->cancel(peer, std::move(sessionID));
    }
    asio::awaitable<RangeUploadResult> uploadRange(const Peer& peer, std::string sessionID,
                                                   std::string fileID, std::string token,
                                                   std::filesystem::path file, ByteRange range,
                                                   Progress progress) override {
        return inner_->uploadRange(peer, std::move(sessionID), std::move(fileID), std::move(token),
                                   std::move(file), range, std::move(progress));
    }
    asio::awaitable<RangeUploadResult> uploadRangeTapped(const Peer& peer, std::string sessionID,
                                                         std::string fileID, std::string token,
                                                         std::filesystem::path file,
                                                         ByteRange range, Progress progress,
                                                         ReadTap tap) override {
        return inner_->uploadRangeTapped(peer, std::move(sessionID), std::move(fileID),
                                         std::move(token), std::move(file), range,
                                         std::move(progress), std::move(tap));
    }
    asio::awaitable<FinishUploadResult> finishUpload(const Peer& peer, std::string sessionID,
                                                     std::string fileID, std::string token,
                                                     std::optional<std::string> sha256) override {
        if (holding_) {
            ++held_;
            co_await gate_->wait();
        }
        co_return co_await inner_->finishUpload(peer, std::move(sessionID), std::move(fileID),
                                                std::move(token), std::move(sha256));
    }

private:
    std::shared_ptr<NWLocalSendClient> inner_;
    std::atomic<bool> holding_{false};
    std::atomic<int> held_{0};
    std::shared_ptr<OneShot<>> gate_ = OneShot<>::make();
};

struct LoopbackEngine {
    LoopbackEngine(const std::filesystem::path& folder, const std::string& alias,
                   TransferEngine::Configuration config = {},
                   LocalSendReceiver::FreeSpace freeSpace = nullptr)
        : identity(TestIdentity::make(folder, alias)), inbox(folder / (alias + "-inbox")) {
        std::filesystem::create_directories(inbox);
        port = freeLoopbackPort();
        server = std::make_shared<ObservedServer>(
            runtime.executor(), TLSContext::server(identity.keyPEM, identity.certificateDER));
        client = std::make_shared<NWLocalSendClient>(runtime.executor());
        wire = std::make_shared<FinishHoldingClient>(client);
        config.scanDelay = 0;  // nobody to find: the first search need not pause
        if (freeSpace)
            config.receiver.freeSpace = std::move(freeSpace);
        ReceiveSettings settings;
        settings.saveFolder = inbox;
        EngineIdentity own{alias,
                           identity.fingerprint,
                           "Linux",
                           LSDeviceType::desktop,
                           port,
                           LSScheme::https,
                           TidewickInfo::make(1, alias + "-device",
                                              {TidewickFeature::resume, TidewickFeature::ranges,
                                               TidewickFeature::verify, TidewickFeature::tree})};
        engine = TransferEngine::make(
            runtime.executor(), std::move(own), std::move(settings),
            std::make_shared<TrustedDeviceStore>(), server, nullptr, wire,
            [] { return std::vector<NetworkInterface>{}; }, std::move(config));
        // Every offer is taken whole.
        run(engine->setRequestHandler(
            [](IncomingRequest request) -> asio::awaitable<IncomingDecision> {
                co_return IncomingDecision::acceptAll(request);
            }));
        run(engine->start());
    }
    ~LoopbackEngine() {
        run(engine->stop());
        runtime.stop();
    }
    LoopbackEngine(const LoopbackEngine&) = delete;
    LoopbackEngine& operator=(const LoopbackEngine&) = delete;

    template <typename T>
    T run(asio::awaitable<T> work) {
        return runBlocking(runtime.executor(), std::move(work));
    }
    // This engine as the other one finds it, by address.
    Peer peerFor(LoopbackEngine& sender) {
        return sender.run(sender.engine->addPeer("127.0.0.1", port));
    }

    std::optional<TransferSnapshot> snapshot(const Uuid& id) {
        return run(engine->store()->snapshot(id));
    }
    // Every transfer this engine holds, in the order they began.
    std::vector<TransferSnapshot> transfers() { return run(engine->store()->all()); }

    // Waits until `condition` holds, for up to `limit`.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The transfer once it reached a final state (nullopt when it did not within `limit`).
    std::optional<TransferSnapshot> ended(const Uuid& id,
                                          std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::optional<TransferSnapshot> last;
        auto done = [&] {
            last = snapshot(id);
            return last && !last->state.isActive();
        };
        if (!waitFor(done, limit))
            return std::nullopt;
        return last;
    }

    Runtime runtime{2};
    TestIdentity identity;
    std::filesystem::path inbox;
    std::uint16_t port = 0;
    std::shared_ptr<ObservedServer> server;
    std::shared_ptr<NWLocalSendClient> client;
    // What the engine sends through: `client`, with finishes that can be held.
    std::shared_ptr<FinishHoldingClient> wire;
    std::shared_ptr<TransferEngine> engine;
};

}  // namespace tidewick::testing

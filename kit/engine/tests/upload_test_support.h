/*
 * Fixtures for testing how the engine sends. SendRig builds an engine around a fake client, a
 * recording server and a clock the test moves, with no discovery and no network interfaces.
 * receivingPeer describes the other device, and acceptAll builds its usual answer to a
 * prepare-upload. A send then reaches the fake client, which records the call and awaits the
 * matching hook, and Gates lets such a hook wait by name until the test lets it go on.
 */
#pragma once
// A LocalSend client for the sending side's tests: each call is answered by a coroutine the
// test supplies (so it can hold a call open behind a gate), and every call is recorded.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/one_shot.h"
#include "kit/engine/tests/engine_test_support.h"
#include "kit/engine/transfer_engine.h"
#include "kit/foundations/file_io.h"
#include "kit/http/transport.h"
#include "kit/transport/tests/test_support.h"

namespace tidewick::testing {

// Used from the test's thread and the runtime's threads at once. The queues and records are
// guarded by mutex_ and the counters are atomic, but the hooks, such as onUpload, are read without
// a lock, so set them before a send can reach them.
class FakeUploadClient final : public LocalSendClient {
public:
    using PrepareAnswer =
        std::function<PrepareUploadResult(const LSPrepareUploadRequest&)>;  // throws to fail
    using UploadAnswer = std::function<asio::awaitable<void>(std::string fileID, Progress)>;
    using RangeAnswer = std::function<asio::awaitable<RangeUploadResult>(
        std::string fileID, ByteRange range, Progress)>;
    using FinishAnswer = std::function<asio::awaitable<FinishUploadResult>(
        std::string fileID, std::optional<std::string> sha256)>;

    // Answers the prepare-uploads in turn; the last one used answers every later one.
    void onPrepare(PrepareAnswer answer) {
        std::lock_guard lock(mutex_);
        prepares_.push_back(std::move(answer));
    }
    // The next prepare-upload waits for `gate` before it is answered, so a test sees the
    // engine while the ask is open.
    void holdNextPrepare(std::shared_ptr<OneShot<>> gate) {
        std::lock_guard lock(mutex_);
        // Each gate holds one prepare-upload, in queue order, so holding two calls takes two
        // gates.
        holds_.push_back(std::move(gate));
    }
    // By default an upload ends at once and reports no progress.
    UploadAnswer onUpload = [](std::string, Progress) -> asio::awaitable<void> { co_return; };
    // By default a range is stored whole: for 300 to 1000 it reports 700 bytes and answers that
    // the file is stored up to 1000.
    RangeAnswer onRange = [](std::string, ByteRange range,
                             Progress progress) -> asio::awaitable<RangeUploadResult> {
        progress(range.length());
        co_return RangeUploadStored{range.end};
    };
    // Answers true whatever digest arrives, so a test that needs another answer must replace this
    // hook.
    FinishAnswer onFinish = [](std::string,
                               std::optional<std::string>) -> asio::awaitable<FinishUploadResult> {
        co_return FinishUploadResult{true};
    };
    // Throws by default, so info() fails. A hook that returns normally lets info() answer with the
    // phone's details.
    std::function<void()> onInfo = [] { throw TransportError::unreachable(); };

    // Returns a copy made under the lock, so a test can look at it while the engine is still
    // sending.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<LSPrepareUploadRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The offers as the engine made them, kept: their entries must outlive the transfer's record.
    std::vector<LSPrepareUploadOffer> offers() {
        std::lock_guard lock(mutex_);
        return offers_;
    }
    std::vector<std::optional<std::string>> pins() {
        std::lock_guard lock(mutex_);
        return pins_;
    }
    // The highest number of uploads seen open at once since the client was made; it does not go
    // down again.
    int maxInFlight() const { return maxInFlight_; }

    asio::awaitable<LSDeviceInfo> register_(std::string, std::int64_t, LSScheme, LSDeviceInfo,
                                            Seconds) override {
        throw TransportError::unreachable();
        // Not reached, but the co_return makes this function a coroutine, so the error is thrown
        // when the result is awaited and not at the call itself.
        co_return LSDeviceInfo{};
    }
    asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t, LSScheme, Seconds) override {
        // Recorded before the hook runs, so an attempt that fails is listed too.
        record("info " + host);
        onInfo();
        co_return deviceInfo("Phone", "phone");
    }
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer&, LSPrepareUploadOffer offer,
                                                       std::optional<std::string> pin) override {
        // Taken before the offer is moved into offers_ below.
        auto request = offer.request();
        PrepareAnswer answer;
        std::shared_ptr<OneShot<>> hold;
        {
            // One lock covers all the records, so entry n of requests_, offers_ and pins_ belongs
            // to the same call. The block ends before the wait below: a mutex must not stay locked
            // while a coroutine is suspended, since it may resume on another thread.
            std::lock_guard lock(mutex_);
            calls_.push_back("prepare");
            if (!holds_.empty()) {
                hold = std::move(holds_.front());
                holds_.pop_front();
            }
            requests_.push_back(request);
            offers_.push_back(std::move(offer));
            pins_.push_back(pin);
            if (!prepares_.empty()) {
                // The answer is kept after it leaves the queue. With A and B queued, the calls get
                // A, B, B and so on.
                lastPrepare_ = prepares_.front();
                prepares_.pop_front();
            }
            answer = lastPrepare_;
        }
        // The call is already recorded and its answer chosen, so a test can see the open ask, and
        // an onPrepare made now serves only later calls.
        if (hold)
            co_await hold->wait();
        // No answer was ever queued, so the peer counts as unreachable.
        if (!answer)
            throw TransportError::unreachable();
        co_return answer(request);
    }
    asio::awaitable<void> upload(const Peer&, std::string, std::string fileID, std::string,
                                 std::filesystem::path, Progress progress) override {
        record("upload " + fileID);
        // Lives in the coroutine's frame, so the upload counts as open until the hook returns or
        // throws.
        Flight flight(*this);
        co_await onUpload(fileID, std::move(progress));
    }
    asio::awaitable<void> cancel(const Peer&, std::string sessionID) override {
        // Only recorded: uploads that are still open are not ended by it.
        record("cancel " + sessionID);
        co_return;
    }
    asio::awaitable<RangeUploadResult> uploadRange(const Peer&, std::string, std::string fileID,
                                                   std::string, std::filesystem::path,
                                                   ByteRange range, Progress progress) override {
        // Gives entries such as "range a 0-1000", where the end is the first byte not sent.
        record("range " + fileID + " " + std::to_string(range.start) + "-" +
               std::to_string(range.end));
        Flight flight(*this);
        co_return co_await onRange(fileID, range, std::move(progress));
    }
    // With `tapReads`, a tapped range shows its tap the file's bytes in small pieces, as the
    // real client does while it reads them, before the range is answered.
    std::atomic<bool> tapReads{false};
    // Awaited before a tapped range shows its bytes: one stream can be made slower than others.
    std::function<asio::awaitable<void>(ByteRange)> beforeTap;
    asio::awaitable<RangeUploadResult> uploadRangeTapped(const Peer& peer, std::string sessionID,
                                                         std::string fileID, std::string token,
                                                         std::filesystem::path file,
                                                         ByteRange range, Progress progress,
                                                         ReadTap tap) override {
        if (tapReads && tap) {
            if (beforeTap)
                co_await beforeTap(range);
            // Shared, because the tap gets the owner along with each view and can keep the bytes
            // beyond its call.
            const auto bytes = std::make_shared<const Bytes>(readRange(file, range));
            // Pieces of 300 bytes with a shorter last one: a range 0 to 700 is shown as 0-300,
            // 300-600 and 600-700. The range must lie within the file, as the pieces are cut by
            // the range's bounds.
            for (auto at = range.start; at < range.end; at += 300) {
                const auto end = std::min<std::int64_t>(at + 300, range.end);
                tap(at,
                    ByteView(*bytes).subspan(static_cast<std::size_t>(at - range.start),
                                             static_cast<std::size_t>(end - at)),
                    bytes);
            }
        }
        // Tapped or not, the range is recorded and counted as open from here on, so time spent in
        // beforeTap does not add to maxInFlight().
        co_return co_await uploadRange(peer, std::move(sessionID), std::move(fileID),
                                       std::move(token), std::move(file), range,
                                       std::move(progress));
    }
    asio::awaitable<FinishUploadResult> finishUpload(const Peer&, std::string, std::string fileID,
                                                     std::string,
                                                     std::optional<std::string> sha256) override {
        // Gives "finish a" followed by the digest, or by "-" when none was sent. It has to come
        // before the digest is moved into the hook.
        record("finish " + fileID + (sha256 ? " " + *sha256 : std::string(" -")));
        co_return co_await onFinish(fileID, std::move(sha256));
    }

private:
    static Bytes readRange(const std::filesystem::path& file, ByteRange range) {
        Bytes bytes(static_cast<std::size_t>(range.length()));
        FileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // Reads at an offset without moving a file position. A short read shrinks the buffer, and
        // an error or an offset at the end of the file leaves it empty.
        const auto got = ::pread(handle.fd(), bytes.data(), bytes.size(), range.start);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

    // Counts the uploads open at once.
    struct Flight {
        explicit Flight(FakeUploadClient& client) : client(client) {
            const int now = ++client.inFlight_;
            int seen = client.maxInFlight_;
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this count is stored or another thread has stored one at least as high: with
            // now 3 and seen 2, a 4 stored meanwhile ends it.
            while (now > seen && !client.maxInFlight_.compare_exchange_weak(seen, now)) {
            }
        }
        ~Flight() { --client.inFlight_; }
        FakeUploadClient& client;
    };
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::deque<PrepareAnswer> prepares_;
    std::deque<std::shared_ptr<OneShot<>>> holds_;
    PrepareAnswer lastPrepare_;
    std::vector<std::string> calls_;
    std::vector<LSPrepareUploadRequest> requests_;
    std::vector<LSPrepareUploadOffer> offers_;
    std::vector<std::optional<std::string>> pins_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
};

// An accepted answer giving every announced file a token "t-<id>", with the given features.
inline PrepareUploadResult acceptAll(
    const LSPrepareUploadRequest& request, const std::vector<TidewickFeature>& features = {},
    std::optional<TidewickSessionAnswer::ReceivedPairs> held = {}) {
    LSPrepareUploadResponse response;
    // The same ID for each call, so two transfers answered this way cannot be told apart by it.
    response.sessionId = "session-1";
    std::vector<LSUploadTokens::Entry> tokens;
    for (const auto& [id, file] : request.files)
        tokens.emplace_back(id, "t-" + id);
    response.files = LSUploadTokens::ofRead(std::move(tokens));
    // With no features and no held pairs the extension block is left out, as from a plain
    // LocalSend device. Held pairs that are present but empty still add it.
    if (!features.empty() || held)
        response.tidewick = TidewickSessionAnswer::make(1, features, std::move(held));
    return PrepareUploadAccepted{response};
}

// Several gates a fake call can wait behind, opened by the test.
class Gates {
public:
    asio::awaitable<void> wait(const std::string& name) {
        // The lock is held only inside get(), not during the wait, so open() can get in meanwhile.
        auto gate = get(name);
        co_await gate->wait();
    }
    void open(const std::string& name) { get(name)->complete({}); }

private:
    std::shared_ptr<OneShot<>> get(const std::string& name) {
        std::lock_guard lock(mutex_);
        // A new name gets a null entry here, filled just below. Whichever of wait and open comes
        // first makes the gate, and the other finds the same one.
        auto& gate = gates_[name];
        if (!gate)
            gate = OneShot<>::make();
        return gate;
    }
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<OneShot<>>> gates_;
};

// One engine that sends through a fake client, with time driven by hand.
struct SendRig {
    explicit SendRig(TransferEngine::Configuration config = {}) : runtime(2) {
        // Clock and sleeper share one ManualTime, so moving it drives both what the engine reads
        // and what it sleeps on. Values passed in config for these are replaced.
        config.clock = time;
        config.sleeper = time;
        config.scanDelay = 0;
        engine = TransferEngine::make(
            runtime.executor(), testIdentity(), ReceiveSettings{}, trust, server, nullptr, client,
            [] { return std::vector<NetworkInterface>{}; }, std::move(config));
    }
    ~SendRig() {
        // The engine must stop while the runtime's threads still run, because run() waits for work
        // done on them.
        run(engine->stop());
        runtime.stop();
    }
    template <typename T>
    T run(asio::awaitable<T> work) {
        // Blocks the caller until the work is done, so call it from the test's thread and not from
        // a coroutine on this runtime.
        return runBlocking(runtime.executor(), std::move(work));
    }
    std::optional<TransferSnapshot> snapshot(const Uuid& id) {
        return run(engine->store()->snapshot(id));
    }
    // Waits until the transfer is in a state of `kind`.
    bool reaches(const Uuid& id, TransferState::Kind kind) {
        // Each check takes a fresh snapshot, so a state that passes between two checks can be
        // missed; hold it open with a gate if it matters. An unknown transfer counts as not there
        // yet.
        return eventually([&] {
            auto current = snapshot(id);
            return current && current->state.kind == kind;
        });
    }

    // Declared first and so destroyed last, after the engine that runs on its executor.
    Runtime runtime;
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
    std::shared_ptr<TrustedDeviceStore> trust = std::make_shared<TrustedDeviceStore>();
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    std::shared_ptr<FakeUploadClient> client = std::make_shared<FakeUploadClient>();
    std::shared_ptr<TransferEngine> engine;
};

// A receiving peer; with `features` it speaks the extension.
inline Peer receivingPeer(const std::vector<TidewickFeature>& features = {}) {
    Peer peer;
    peer.fingerprint = "phone";
    peer.alias = "Phone";
    peer.host = "127.0.0.1";
    peer.port = 53317;
    peer.scheme = LSScheme::https;
    // Without features the block stays unset, and the engine sees a peer without the extension.
    if (!features.empty())
        peer.tidewick = TidewickInfo::make(1, "phone-id", features);
    return peer;
}

}  // namespace tidewick::testing

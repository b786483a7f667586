#pragma once
// The live LocalSend client: hand-written HTTP/1.1 requests over TCP or TLS, bodies from
// memory or streamed from a file, a deadline that restarts at every step (and one more for the
// answer as a whole, from its first byte), and the peer's certificate checked by fingerprint.
// The requests of a send (prepare, uploads, finish) keep their connection for the next one when
// the peer allows it; every other request has a connection of its own ("Connection: close").

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/foundations/peer.h"
#include "kit/http/transport.h"
#include "kit/transport/tls_stream.h"
#include "kit/trust/pairing_service.h"

namespace tidewick {

// The fingerprint of the certificate a peer presented, recorded during the handshake.
struct CertificateObservation {
    mutable std::mutex lock;
    std::optional<std::string> value;

    std::optional<std::string> read() const {
        std::lock_guard guard(lock);
        return value;
    }
};

// The deadline of one client exchange. Every step (lookup and connection, one send, the wait
// for the next bytes) gets the whole timeout; a step that runs out has `onExpiry` called on the
// strand to cut it short. The expiry names that step's failure a time-out and no other: it is
// cleared when the next step starts and when the step's work completed anyway.
class StepDeadline : public std::enable_shared_from_this<StepDeadline> {
public:
    StepDeadline(asio::strand<Executor> strand, std::shared_ptr<Sleeper> sleeper, Seconds timeout,
                 std::function<void()> onExpiry);

    // These run on the strand.
    void start();
    void finish(bool completed);
    bool expired() const { return expired_; }

private:
    static asio::awaitable<void> watch(std::weak_ptr<StepDeadline> weak,
                                       std::shared_ptr<Sleeper> sleeper, Seconds timeout,
                                       CancellationToken token, std::uint64_t step);

    asio::strand<Executor> strand_;
    std::shared_ptr<Sleeper> sleeper_;
    Seconds timeout_;
    std::function<void()> onExpiry_;
    CancellationToken running_;
    std::uint64_t step_ = 0;
    bool expired_ = false;
};

class NWLocalSendClient final : public LocalSendClient, public TidewickTransport {
public:
    // The request body of one exchange.
    struct Body {
        struct Data {
            Bytes bytes;
        };
        struct File {
            std::filesystem::path file;
            Progress progress;
        };
        struct FileRange {
            std::filesystem::path file;
            std::int64_t lower = 0;
            std::int64_t upper = 0;
            Progress progress;
            ReadTap tap{};
        };
        struct None {};
        std::variant<None, Data, File, FileRange> kind;
    };

    static inline const std::string identityChangedText =
        "this computer's identity changed. Pair again in Settings → Devices";

    explicit NWLocalSendClient(const Executor& executor);

    // Deadline steps, in seconds.
    double prepareTimeout = 300;
    double uploadStallTimeout = 30;
    double finishTimeout = 900;
    double cancelTimeout = 3;
    // Where the captive-portal probe asks "/hotspot-detect.html" (plain HTTP).
    std::string captivePortalHost = "captive.apple.com";
    std::int64_t captivePortalPort = 80;

    // Times every step's deadline.
    std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();
    // Turns a host name into addresses; blocking, so it runs on the BlockingIO pool, and a
    // lookup that outlasts the step's deadline is left to finish there unheard.
    using HostLookup = std::function<std::vector<asio::ip::address>(const std::string& host)>;
    HostLookup hostLookup = systemHostLookup;
    static std::vector<asio::ip::address> systemHostLookup(const std::string& host);

    // Set by the wiring before any call. The pinned fingerprint of a peer, or nothing.
    std::function<std::optional<std::string>(const std::string& peerFingerprint)> certificatePin;
    // Told the fingerprint of a pinned peer that presented another certificate or no TLS.
    std::function<void(const std::string& peerFingerprint)> onCertificateMismatch;
    // Signs a prepare-upload request for a peer.
    std::function<asio::awaitable<LSPrepareUploadOffer>(LSPrepareUploadOffer, const Peer&)>
        requestSigner;

    asio::awaitable<LSDeviceInfo> register_(std::string host, std::int64_t port, LSScheme scheme,
                                            LSDeviceInfo info, Seconds timeout) override;
    asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t port, LSScheme scheme,
                                       Seconds timeout) override;
    asio::awaitable<CheckedInfo> registerChecked(std::string host, std::int64_t port,
                                                 LSScheme scheme, LSDeviceInfo info,
                                                 Seconds timeout, std::string certificate) override;
    asio::awaitable<CheckedInfo> infoChecked(std::string host, std::int64_t port, LSScheme scheme,
                                             Seconds timeout, std::string certificate) override;
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer& peer,
                                                       LSPrepareUploadOffer request,
                                                       std::optional<std::string> pin) override;
    asio::awaitable<void> upload(const Peer& peer, std::string sessionID, std::string fileID,
                                 std::string token, std::filesystem::path file,
                                 Progress progress) override;
    asio::awaitable<void> cancel(const Peer& peer, std::string sessionID) override;
    asio::awaitable<RangeUploadResult> uploadRange(const Peer& peer, std::string sessionID,
                                                   std::string fileID, std::string token,
                                                   std::filesystem::path file, ByteRange range,
                                                   Progress progress) override;
    asio::awaitable<RangeUploadResult> uploadRangeTapped(const Peer& peer, std::string sessionID,
                                                         std::string fileID, std::string token,
                                                         std::filesystem::path file,
                                                         ByteRange range, Progress progress,
                                                         ReadTap tap) override;
    asio::awaitable<FinishUploadResult> finishUpload(const Peer& peer, std::string sessionID,
                                                     std::string fileID, std::string token,
                                                     std::optional<std::string> sha256) override;

    // The pairing routes' POST. Every status is returned with the certificate the peer showed;
    // a failed call whose peer showed another certificate than `expectedCertificate` fails as
    // PairingError identityMismatch instead of the transport's error.
    asio::awaitable<TidewickHTTPResult> tidewickPost(std::string host, std::int64_t port,
                                                     LSScheme scheme, std::string path, Bytes body,
                                                     std::optional<std::string> expectedCertificate,
                                                     double timeout) override;

    // True when the probe page says "Success", false when something else answered, nothing
    // when the host could not be reached.
    asio::awaitable<std::optional<bool>> probeCaptivePortal(Seconds timeout);

    // One request and its response. Every status is returned; judging it is the caller's.
    // Throws TransportError (or CancelledError when cancelled between file chunks). File bodies
    // are read on the BlockingIO pool, the next piece while the current one is sent.
    // With `keepAlive`, an idle connection to the same peer under the same certificate check
    // carries the request when one is kept, and the connection is kept afterwards when the
    // answer allows it. A kept connection that turns out closed before any answer came is
    // replaced by a fresh one for the same request, once.
    asio::awaitable<HTTPResponseParser::Response> exchange(
        std::string method, std::string host, std::int64_t port, LSScheme scheme, std::string path,
        std::map<std::string, std::string> query, Body body, double timeout,
        std::optional<std::string> expectedCertificate,
        std::shared_ptr<CertificateObservation> observation, bool keepAlive = false);

    // Idle connections kept per peer, and how long each is kept at most.
    static constexpr std::size_t keptPerPeer = 8;
    static constexpr std::chrono::seconds keptIdle{10};
    // For tests: the idle connections kept now.
    std::size_t keptConnectionCount() const;

    // The pieces of the request, exposed for the wire-format tests.
    static std::string encodeQuery(const std::map<std::string, std::string>& query);
    static std::string requestHead(const std::string& method, const std::string& host,
                                   std::int64_t port, const std::string& target, const Body& body,
                                   std::int64_t bodyLength, bool keepAlive = false);

    struct KeptConnections;

private:
    // A register request (with `own`) or an info request, held to `certificate` over HTTPS.
    asio::awaitable<CheckedInfo> askDevice(std::string host, std::int64_t port, LSScheme scheme,
                                           std::optional<LSDeviceInfo> own, Seconds timeout,
                                           std::optional<std::string> certificate);
    // Runs `operation(expected, observation)` under the peer's certificate rules.
    template <typename T, typename Operation>
    asio::awaitable<T> withCertificatePin(const Peer& peer, Operation operation);

    Executor executor_;
    std::shared_ptr<KeptConnections> kept_;
};

}  // namespace tidewick

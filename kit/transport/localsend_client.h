#pragma once
// The live LocalSend client: one fresh TCP or TLS connection per request, a hand-written
// HTTP/1.1 request ("Connection: close"), bodies from memory or streamed from a file, a
// deadline that restarts at every step, and the peer's certificate checked by fingerprint.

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

#include "kit/foundations/peer.h"
#include "kit/common/runtime.h"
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
        };
        struct None {};
        std::variant<None, Data, File, FileRange> kind;
    };

    static inline const std::string identityChangedText =
        "this Mac's identity changed. Pair again in Settings → Devices";

    explicit NWLocalSendClient(const Executor& executor);

    // Deadline steps, in seconds.
    double prepareTimeout = 300;
    double uploadStallTimeout = 30;
    double finishTimeout = 900;
    double cancelTimeout = 3;
    // Where the captive-portal probe asks "/hotspot-detect.html" (port 80, plain HTTP).
    std::string captivePortalHost = "captive.apple.com";

    // Set by the wiring before any call. The pinned fingerprint of a peer, or nothing.
    std::function<std::optional<std::string>(const std::string& peerFingerprint)> certificatePin;
    // Told the fingerprint of a pinned peer that presented another certificate or no TLS.
    std::function<void(const std::string& peerFingerprint)> onCertificateMismatch;
    // Signs a prepare-upload request for a peer.
    std::function<asio::awaitable<LSPrepareUploadRequest>(LSPrepareUploadRequest, const Peer&)>
        requestSigner;

    asio::awaitable<LSDeviceInfo> register_(std::string host, std::int64_t port, LSScheme scheme,
                                            LSDeviceInfo info, Seconds timeout) override;
    asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t port, LSScheme scheme,
                                       Seconds timeout) override;
    asio::awaitable<PrepareUploadResult> prepareUpload(const Peer& peer,
                                                       LSPrepareUploadRequest request,
                                                       std::optional<std::string> pin) override;
    asio::awaitable<void> upload(const Peer& peer, std::string sessionID, std::string fileID,
                                 std::string token, std::filesystem::path file,
                                 Progress progress) override;
    asio::awaitable<void> cancel(const Peer& peer, std::string sessionID) override;
    asio::awaitable<RangeUploadResult> uploadRange(const Peer& peer, std::string sessionID,
                                                   std::string fileID, std::string token,
                                                   std::filesystem::path file, ByteRange range,
                                                   Progress progress) override;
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
    // Throws TransportError (or CancelledError when cancelled between file chunks).
    asio::awaitable<HTTPResponseParser::Response> exchange(
        std::string method, std::string host, std::int64_t port, LSScheme scheme, std::string path,
        std::map<std::string, std::string> query, Body body, double timeout,
        std::optional<std::string> expectedCertificate,
        std::shared_ptr<CertificateObservation> observation);

    // The pieces of the request, exposed for the wire-format tests.
    static std::string encodeQuery(const std::map<std::string, std::string>& query);
    static std::string requestHead(const std::string& method, const std::string& host,
                                   std::int64_t port, const std::string& target, const Body& body,
                                   std::int64_t bodyLength);

private:
    // Runs `operation(expected, observation)` under the peer's certificate rules.
    template <typename T, typename Operation>
    asio::awaitable<T> withCertificatePin(const Peer& peer, Operation operation);

    Executor executor_;
};

}  // namespace tidewick

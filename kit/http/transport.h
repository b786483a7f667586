#pragma once
// The contracts through which the engine reaches the network (client, server, discovery), the
// values they give, and the one error the engine shows to users.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/http_body_reader.h"
#include "kit/http/http_request.h"
#include "kit/http/http_response.h"
#include "kit/http/localsend.h"

namespace tidewick {

struct Peer;

enum class TransportErrorKind {
    http,
    unreachable,
    tlsFailure,
    portInUse,
    other,
    timeout,
    invalidResponse,
    cancelled,
};

// what() is the text the user is shown.
class TransportError : public KindError<TransportErrorKind> {
public:
    // `message`: the text of the answer's JSON "message", kept to tell refusals apart.
    static TransportError http(int status, std::string message = {});
    static TransportError unreachable(std::string reason = {});
    static TransportError tlsFailure(std::string detail = {});
    static TransportError portInUse(std::int64_t port);
    static TransportError other(std::string text);
    static TransportError timeout();
    static TransportError invalidResponse();
    static TransportError cancelled();

    // The payload: the status of http, the port of portInUse.
    std::int64_t number() const { return number_; }
    // The payload text of unreachable, tlsFailure and other; the answer's message of http.
    const std::string& text() const { return text_; }

    friend bool operator==(const TransportError& a, const TransportError& b) {
        return a.kind() == b.kind() && a.number_ == b.number_ && a.text_ == b.text_;
    }

private:
    TransportError(TransportErrorKind kind, std::string message, std::int64_t number,
                   std::string text);
    std::int64_t number_ = 0;
    std::string text_;
};

struct PrepareUploadAccepted {
    LSPrepareUploadResponse response{};
    friend bool operator==(const PrepareUploadAccepted&, const PrepareUploadAccepted&) = default;
};
// The receiver answered 204: nothing needs to be sent.
struct PrepareUploadFinished {
    friend bool operator==(const PrepareUploadFinished&, const PrepareUploadFinished&) = default;
};
using PrepareUploadResult = std::variant<PrepareUploadAccepted, PrepareUploadFinished>;

struct RangeUploadStored {
    std::int64_t received = 0;
    friend bool operator==(const RangeUploadStored&, const RangeUploadStored&) = default;
};
struct RangeUploadInsufficientStorage {
    std::int64_t needBytes = 0;
    friend bool operator==(const RangeUploadInsufficientStorage&,
                           const RangeUploadInsufficientStorage&) = default;
};
using RangeUploadResult = std::variant<RangeUploadStored, RangeUploadInsufficientStorage>;

struct FinishUploadResult {
    bool verified = false;
    friend bool operator==(const FinishUploadResult&, const FinishUploadResult&) = default;
};

// The outgoing side: one call per LocalSend v2 request the kit makes. Every failure is a
// TransportError. Implementations must be safe to call concurrently.
class LocalSendClient {
public:
    using Seconds = std::chrono::duration<double>;
    // A running total of bytes sent; each report replaces the previous one. Any thread.
    using Progress = std::function<void(std::int64_t)>;
    // The bytes an upload read from the file at an offset, shown before they are sent. Any
    // thread, one piece at a time for each call. Holding `keeper` keeps `bytes` alive and
    // unchanged, so the tap may keep them without a copy.
    using ReadTap = std::function<void(std::int64_t offset, ByteView bytes,
                                       const std::shared_ptr<const void>& keeper)>;

    virtual ~LocalSendClient() = default;

    virtual asio::awaitable<LSDeviceInfo> register_(std::string host, std::int64_t port,
                                                    LSScheme scheme, LSDeviceInfo info,
                                                    Seconds timeout) = 0;
    virtual asio::awaitable<LSDeviceInfo> info(std::string host, std::int64_t port, LSScheme scheme,
                                               Seconds timeout) = 0;

    // A device's answer, and whether it came over HTTPS from a certificate whose hash is the
    // fingerprint in it: only then is that fingerprint the device's and not a claim.
    struct CheckedInfo {
        LSDeviceInfo info;
        bool certificateVerified = false;
    };
    // `register_` and `info` held to `certificate` (a certificate hash): over HTTPS a device
    // that presents another certificate fails the call with tlsFailure. The defaults check
    // nothing and verify nothing.
    virtual asio::awaitable<CheckedInfo> registerChecked(std::string host, std::int64_t port,
                                                         LSScheme scheme, LSDeviceInfo info,
                                                         Seconds timeout, std::string certificate);
    virtual asio::awaitable<CheckedInfo> infoChecked(std::string host, std::int64_t port,
                                                     LSScheme scheme, Seconds timeout,
                                                     std::string certificate);
    // 200 gives accepted, 204 finished; another status fails with http, an unreadable answer
    // with invalidResponse. The request's entries are read until the call returns.
    virtual asio::awaitable<PrepareUploadResult> prepareUpload(const Peer& peer,
                                                               LSPrepareUploadOffer request,
                                                               std::optional<std::string> pin) = 0;
    virtual asio::awaitable<void> upload(const Peer& peer, std::string sessionID,
                                         std::string fileID, std::string token,
                                         std::filesystem::path file, Progress progress) = 0;
    // Never fails: problems are swallowed.
    virtual asio::awaitable<void> cancel(const Peer& peer, std::string sessionID) = 0;

    // The resumable-upload extension. Without support both fail at once with
    // other("Resumable uploads aren't supported").
    virtual asio::awaitable<RangeUploadResult> uploadRange(const Peer& peer, std::string sessionID,
                                                           std::string fileID, std::string token,
                                                           std::filesystem::path file,
                                                           ByteRange range, Progress progress);
    // `uploadRange` that also shows `tap` every piece it reads. The default sends through
    // `uploadRange` and shows nothing, so a caller must not count on the tap.
    virtual asio::awaitable<RangeUploadResult> uploadRangeTapped(
        const Peer& peer, std::string sessionID, std::string fileID, std::string token,
        std::filesystem::path file, ByteRange range, Progress progress, ReadTap tap);
    virtual asio::awaitable<FinishUploadResult> finishUpload(const Peer& peer,
                                                             std::string sessionID,
                                                             std::string fileID, std::string token,
                                                             std::optional<std::string> sha256);
};

// The incoming side: an HTTP/1.1 server that hands every request to one handler.
class HTTPServerTransport {
public:
    // Called once per request, possibly for several requests at once. The body reader lives
    // until the handler's coroutine ends.
    using Handler = std::function<asio::awaitable<HTTPResponse>(
        HTTPRequestHead head, HTTPBodyReader& body, std::string remoteHost)>;

    virtual ~HTTPServerTransport() = default;
    // Returns once listening; a taken port fails with portInUse, anything else with other.
    virtual asio::awaitable<void> start(std::int64_t port, Handler handler) = 0;
    // Stops listening and closes open connections. Never fails.
    virtual void stop() = 0;
    // Returns once the listener a stop let go of is closed, so another listener may take its
    // port.
    virtual asio::awaitable<void> listenerClosed() { co_return; }
};

// The multicast side: announces this device and hears the others.
class DiscoveryTransport {
public:
    // Every announcement that decodes, with the sender's host; on the receiving thread.
    using MessageHandler = std::function<void(const LSDeviceInfo& info, const std::string& host)>;

    virtual ~DiscoveryTransport() = default;
    virtual void start(MessageHandler onMessage) = 0;
    virtual void send(const LSDeviceInfo& info) = 0;
    // Never fails.
    virtual void stop() = 0;
};

}  // namespace tidewick

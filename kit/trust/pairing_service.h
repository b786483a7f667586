#pragma once
// The one owner of pairing: this machine's pairing identity, the short-lived six-digit code,
// the three pairing routes (server side), pairing with, unpairing and checking other devices
// (client side), and the signing and verifying of upload requests between paired devices.
// A strand-confined actor: every operation runs on its strand; state may change while one of
// them waits on the network.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/common/event_hub.h"
#include "kit/foundations/pairing_code.h"
#include "kit/foundations/peer.h"
#include "kit/common/runtime.h"
#include "kit/common/timestamp.h"
#include "kit/http/http_body_reader.h"
#include "kit/http/http_request.h"
#include "kit/http/http_response.h"
#include "kit/http/localsend.h"
#include "kit/trust/attempt_limiter.h"
#include "kit/trust/pairing_messages.h"
#include "kit/trust/trusted_device_store.h"
#include "kit/trust/upload_authentication.h"

namespace tidewick {

struct EngineIdentity;

// The network path of the client side: one JSON POST to a peer. Gives every HTTP answer,
// whatever its status; throws when no answer came, PairingError(identityMismatch) when the
// peer presented a certificate other than `expectedCertificate`.
class TidewickTransport {
public:
    virtual ~TidewickTransport() = default;
    virtual asio::awaitable<TidewickHTTPResult> tidewickPost(
        std::string host, std::int64_t port, LSScheme scheme, std::string path, Bytes body,
        std::optional<std::string> expectedCertificate, double timeout) = 0;
};

class PairingService : public Actor {
public:
    using ClockFunction = std::function<Timestamp()>;
    using PairingError = tidewick::PairingError;

    struct Identity {
        std::string fingerprint;
        std::string alias;
        std::string deviceModel;
        LSDeviceType deviceType = LSDeviceType::desktop;
        std::int64_t port = 0;
        LSScheme scheme = LSScheme::https;
        std::string deviceID;

        bool operator==(const Identity&) const = default;
        // The engine's identity with the extension's device identifier; its block is not used.
        static Identity fromEngine(const EngineIdentity& engine, std::string deviceID);
        // This machine as it describes itself in pairing requests and answers.
        LSDeviceInfo deviceInfo() const;
    };

    struct Paired {
        TrustedDevice device;
        bool operator==(const Paired&) const = default;
    };
    struct UnpairedRemotely {
        std::string alias;
        bool operator==(const UnpairedRemotely&) const = default;
    };
    struct CodeClosed {
        bool operator==(const CodeClosed&) const = default;
    };
    using Event = std::variant<Paired, UnpairedRemotely, CodeClosed>;

    // The open code.
    struct CodeWindow {
        PairingCode value;
        Timestamp expiresAt;
        int failures = 0;
        bool operator==(const CodeWindow&) const = default;
    };
    struct OpenedCode {
        // Coroutine results must be default-constructible; a real one always replaces this.
        PairingCode code = *PairingCode::parse("000000");
        Timestamp expiresAt{};
    };

    static constexpr double codeLifetime = 120;
    static constexpr int maxWrongCodes = 10;
    static constexpr double checkInterval = 600;
    static constexpr std::size_t maxBodyBytes = 65'536;
    static constexpr double pairTimeout = 10;
    static constexpr double checkTimeout = 5;
    static constexpr double unpairTimeout = 5;

    PairingService(const Executor& executor, std::shared_ptr<TrustedDeviceStore> trust,
                   Identity identity, std::shared_ptr<TidewickTransport> transport,
                   ClockFunction clock = wallClockNow);

    EventHub<Event>& events() { return events_; }
    const std::shared_ptr<TrustedDeviceStore>& trust() const { return trust_; }

    asio::awaitable<void> setAlias(std::string alias);
    asio::awaitable<Identity> currentIdentity();
    asio::awaitable<OpenedCode> openPairing();
    asio::awaitable<void> closePairing();
    asio::awaitable<std::optional<PairingCode>> activeCode();
    asio::awaitable<bool> isPairingOpen();
    asio::awaitable<std::optional<CodeWindow>> liveCode();
    asio::awaitable<void> recordWrongCode();
    // Lets the open code serve as the PIN of a LocalSend transfer; trusts the sender on a match.
    asio::awaitable<bool> acceptCodeAsPIN(std::string pin, LSDeviceInfo info);
    // `request` is read until the call returns.
    asio::awaitable<UploadAuthentication::Result> verifySignedSender(
        const LSPrepareUploadRequest& request);
    asio::awaitable<LSPrepareUploadOffer> sign(LSPrepareUploadOffer request, Peer peer);

    // Serves the pairing routes; never fails. `body` must outlive the call.
    asio::awaitable<HTTPResponse> handle(HTTPRequestHead head, HTTPBodyReader& body,
                                         std::string remoteHost);

    // Pairs with a device that shows a code; throws PairingError.
    asio::awaitable<TrustedDevice> pair(Peer peer, PairingCode code);
    // Removes the device here and tells it when it can be reached; never fails.
    asio::awaitable<void> unpair(std::string fingerprint, std::optional<Peer> reachableAt);
    // Checks pairings with the discovered peers and delivers pending unpairings.
    asio::awaitable<void> reconcile(std::vector<Peer> peers);

    // Internal to the kit (tests reach them): the single route handlers and client steps.
    asio::awaitable<HTTPResponse> handlePair(PairRequest request, std::string remoteHost);
    asio::awaitable<HTTPResponse> handleCheck(PairCheckRequest request);
    asio::awaitable<HTTPResponse> handleUnpair(PairCheckRequest request);
    asio::awaitable<bool> notifyUnpaired(Peer peer, Bytes key);
    asio::awaitable<void> checkPairing(Peer peer, TrustedDevice device);

private:
    // Strand-only helpers; none suspends.
    std::optional<CodeWindow> liveCodeNow();
    void recordWrongCodeNow();
    HTTPResponse pairNow(const PairRequest& request, const std::string& host);
    HTTPResponse checkNow(const PairCheckRequest& request);
    HTTPResponse unpairNow(const PairCheckRequest& request);
    asio::awaitable<TrustedDevice> pairOnStrand(Peer peer, PairingCode code);
    asio::awaitable<void> unpairOnStrand(std::string fingerprint, std::optional<Peer> peer);
    asio::awaitable<bool> notifyOnStrand(Peer peer, Bytes key);
    asio::awaitable<void> reconcileOnStrand(std::vector<Peer> peers);
    asio::awaitable<void> checkOnStrand(Peer peer, TrustedDevice device);
    asio::awaitable<HTTPResponse> handleOnStrand(HTTPRequestHead head, HTTPBodyReader& body,
                                                 std::string remoteHost);

    EventHub<Event> events_;
    const std::shared_ptr<TrustedDeviceStore> trust_;
    Identity identity_;
    const std::shared_ptr<TidewickTransport> transport_;
    const ClockFunction clock_;
    std::optional<CodeWindow> code_;
    AttemptLimiter limiter_{5, 60};
    SeenNonces seenNonces_;
    std::map<std::string, Timestamp> lastChecked_;
};

}  // namespace tidewick

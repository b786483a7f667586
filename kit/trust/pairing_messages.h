#pragma once
// The pairing API: its routes and JSON bodies, and the texts both sides authenticate with
// HMAC-SHA256 to show that they know the pairing code or the pair key. Both sides must build
// these texts byte for byte alike: a label line, then the values, joined by line feeds.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/common/json.h"
#include "kit/foundations/pairing_code.h"
#include "kit/http/localsend.h"

namespace tidewick {

struct TidewickAPI {
    static constexpr std::string_view prefix = tidewickRoutePrefix;
    static constexpr int version = 1;
    static constexpr std::string_view pairPath = "/api/tidewick/v1/pair";
    static constexpr std::string_view checkPath = "/api/tidewick/v1/pair/check";
    static constexpr std::string_view unpairPath = "/api/tidewick/v1/pair/unpair";
};

// The first line of each authenticated message. Part of the protocol: every device must use
// the same six texts, so they never change.
struct AuthenticationLabel {
    static constexpr std::string_view pairRequest = "tidewick.pairrq";
    static constexpr std::string_view pairResponse = "tidewick.pairrsp";
    static constexpr std::string_view check = "tidewick.chk";
    static constexpr std::string_view checkResponse = "tidewick.chk.resp";
    static constexpr std::string_view unpair = "tidewick.unpr";
    static constexpr std::string_view upload = "tidewick.upld";
};
static_assert(AuthenticationLabel::pairRequest.size() == 15);
static_assert(AuthenticationLabel::pairResponse.size() == 16);
static_assert(AuthenticationLabel::check.size() == 12);
static_assert(AuthenticationLabel::checkResponse.size() == 17);
static_assert(AuthenticationLabel::unpair.size() == 13);
static_assert(AuthenticationLabel::upload.size() == 13);

// What a pairing POST gave back, whatever its status.
struct TidewickHTTPResult {
    int status = 0;
    Bytes body;
    std::optional<std::string> certificateFingerprint;  // of the certificate the peer presented
    bool operator==(const TidewickHTTPResult&) const = default;
};

struct PairRequest {
    LSDeviceInfo info;
    std::string observedFingerprint;
    std::string nonce;
    std::string proof;
    bool operator==(const PairRequest&) const = default;
};
void to_json(Json& json, const PairRequest& request);
void from_json(const Json& json, PairRequest& request);

struct PairResponse {
    LSDeviceInfo info;
    std::string key;  // standard base64 of the new pair key
    std::string proof;
    bool operator==(const PairResponse&) const = default;
};
void to_json(Json& json, const PairResponse& response);
void from_json(const Json& json, PairResponse& response);

// The body of a check and of an unpair request.
struct PairCheckRequest {
    std::string fingerprint;
    std::optional<std::string> alias;
    std::string nonce;
    std::string proof;
    bool operator==(const PairCheckRequest&) const = default;
};
void to_json(Json& json, const PairCheckRequest& request);
void from_json(const Json& json, PairCheckRequest& request);

struct PairCheckResponse {
    enum class State { paired, unpaired };
    State state = State::paired;
    std::string proof;
    bool operator==(const PairCheckResponse&) const = default;
};
std::string_view rawValue(PairCheckResponse::State state);
template <>
std::optional<PairCheckResponse::State> fromRaw<PairCheckResponse::State>(std::string_view text);
void to_json(Json& json, const PairCheckResponse& response);
void from_json(const Json& json, PairCheckResponse& response);

// The six message texts. "Responder" is the device serving the route, "requester" the one
// posting to it; for uploads the sender posts the prepare-upload request to the receiver.
std::string pairRequestMessage(std::string_view responderFingerprint,
                               std::string_view requesterFingerprint, std::string_view nonce);
std::string pairResponseMessage(std::string_view responderFingerprint,
                                std::string_view requesterFingerprint, std::string_view nonce,
                                std::string_view key);
std::string checkMessage(std::string_view requesterFingerprint,
                         std::string_view responderFingerprint, std::string_view nonce);
std::string checkResponseMessage(PairCheckResponse::State state,
                                 std::string_view responderFingerprint,
                                 std::string_view requesterFingerprint, std::string_view nonce);
std::string unpairMessage(std::string_view requesterFingerprint,
                          std::string_view responderFingerprint, std::string_view nonce);
std::string uploadAuthenticationMessage(std::string_view senderFingerprint,
                                        std::string_view receiverFingerprint,
                                        std::int64_t timestamp, std::string_view nonce,
                                        const std::map<std::string, LSFile>& files);
// The same of entries already in id order.
std::string uploadAuthenticationMessage(std::string_view senderFingerprint,
                                        std::string_view receiverFingerprint,
                                        std::int64_t timestamp, std::string_view nonce,
                                        std::span<const LSFile* const> files);
// SHA-256 (lower-case hex) of the files' "id|fileName|size|fileType|sha256" lines in id order.
std::string uploadFilesDigest(const std::map<std::string, LSFile>& files);
// The same of entries already in id order.
std::string uploadFilesDigestInOrder(std::span<const LSFile* const> files);

// The pairing code as an HMAC key: the UTF-8 bytes of its six digits.
Bytes codeKey(const PairingCode& code);
// The proof of `message` under `key`: HMAC-SHA256 in lower-case hex.
std::string makeProof(ByteView key, std::string_view message);
// Whether `received` (any letter case) is the proof of `message`, compared in constant time.
bool proofMatches(ByteView key, std::string_view message, std::string_view received);

enum class PairingErrorKind {
    transport,
    notTidewick,
    needsEncryption,
    wrongCode,
    tooManyAttempts,
    notPairing,
    identityMismatch,
    unavailable,
};

// A failed pairing, with the text the user is shown.
class PairingError : public KindError<PairingErrorKind> {
public:
    explicit PairingError(PairingErrorKind kind);
    static PairingError transport(std::string text);
    bool operator==(const PairingError& other) const {
        return kind() == other.kind() && message() == other.message();
    }

private:
    PairingError(PairingErrorKind kind, std::string text) : KindError(kind, std::move(text)) {}
};

}  // namespace tidewick

/*
 * Converts the pairing bodies to and from JSON and builds the texts whose HMAC shows that a device
 * knows the code or the pair key. A message function joins a label with its values, makeProof
 * authenticates that text, and proofMatches recomputes the proof on the receiving side. Upload
 * texts carry a digest of the file list instead of the list itself, so both sides must hash the
 * entries in the same order. PairingError turns a failure kind into the words shown to the user.
 */
#include "kit/trust/pairing_messages.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/common/raw_value.h"
#include "kit/common/sha256.h"
#include "kit/common/text.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {
namespace {

// Line feeds go between the lines only, with none at the end. An empty value still takes up its
// line, so the values after it keep their positions.
std::string joinLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    bool first = true;
    for (auto line : lines) {
        if (!first)
            text += '\n';
        text += line;
        first = false;
    }
    return text;
}

}  // namespace

void to_json(Json& json, const PairRequest& request) {
    // Starting from a new object drops whatever the target held before.
    json = Json::object();
    json["info"] = request.info;
    json["observedFingerprint"] = request.observedFingerprint;
    json["nonce"] = request.nonce;
    json["proof"] = request.proof;
}

void from_json(const Json& json, PairRequest& request) {
    request.info = required<LSDeviceInfo>(json, "info");
    request.observedFingerprint = required<std::string>(json, "observedFingerprint");
    request.nonce = required<std::string>(json, "nonce");
    request.proof = required<std::string>(json, "proof");
}

void to_json(Json& json, const PairResponse& response) {
    json = Json::object();
    json["info"] = response.info;
    json["key"] = response.key;
    json["proof"] = response.proof;
}

void from_json(const Json& json, PairResponse& response) {
    response.info = required<LSDeviceInfo>(json, "info");
    response.key = required<std::string>(json, "key");
    response.proof = required<std::string>(json, "proof");
}

void to_json(Json& json, const PairCheckRequest& request) {
    json = Json::object();
    json["fingerprint"] = request.fingerprint;
    // Neither checkMessage nor unpairMessage takes the alias, so adding or changing it leaves the
    // proof as it was.
    putOptional(json, "alias", request.alias);
    json["nonce"] = request.nonce;
    json["proof"] = request.proof;
}

void from_json(const Json& json, PairCheckRequest& request) {
    request.fingerprint = required<std::string>(json, "fingerprint");
    request.alias = optional<std::string>(json, "alias");
    request.nonce = required<std::string>(json, "nonce");
    request.proof = required<std::string>(json, "proof");
}

namespace {

// Writing and reading share this table, so they can't drift apart. The words also go into
// checkResponseMessage, so changing one alters the proofs as well as the JSON.
constexpr RawTable<PairCheckResponse::State, 2> kPairStates{{
    {PairCheckResponse::State::paired, "paired"},
    {PairCheckResponse::State::unpaired, "unpaired"},
}};

}  // namespace

std::string_view rawValue(PairCheckResponse::State state) {
    return raw_table::text(kPairStates, state, "unpaired");
}

template <>
std::optional<PairCheckResponse::State> fromRaw<PairCheckResponse::State>(std::string_view text) {
    return raw_table::match(kPairStates, text);
}

void to_json(Json& json, const PairCheckResponse& response) {
    json = Json::object();
    json["state"] = std::string(rawValue(response.state));
    json["proof"] = response.proof;
}

void from_json(const Json& json, PairCheckResponse& response) {
    auto text = required<std::string>(json, "state");
    auto state = fromRaw<PairCheckResponse::State>(text);
    // The state is checked before response is written to, so an unknown text throws and leaves
    // response untouched.
    if (!state)
        throw JsonError("Unknown pairing state \"" + text + "\"");
    response.state = *state;
    response.proof = required<std::string>(json, "proof");
}

std::string pairRequestMessage(std::string_view responderFingerprint,
                               std::string_view requesterFingerprint, std::string_view nonce) {
    // The order of the fingerprints is part of the protocol. The two pairing texts and the check
    // response put the responder first; check, unpair and upload put the requesting side first.
    // Swapping them on one side makes every proof fail.
    return joinLines(
        {AuthenticationLabel::pairRequest, responderFingerprint, requesterFingerprint, nonce});
}

std::string pairResponseMessage(std::string_view responderFingerprint,
                                std::string_view requesterFingerprint, std::string_view nonce,
                                std::string_view key) {
    // The new key is part of the text, so a response whose key was altered no longer matches its
    // proof.
    return joinLines({AuthenticationLabel::pairResponse, responderFingerprint, requesterFingerprint,
                      nonce, key});
}

std::string checkMessage(std::string_view requesterFingerprint,
                         std::string_view responderFingerprint, std::string_view nonce) {
    return joinLines(
        {AuthenticationLabel::check, requesterFingerprint, responderFingerprint, nonce});
}

std::string checkResponseMessage(PairCheckResponse::State state,
                                 std::string_view responderFingerprint,
                                 std::string_view requesterFingerprint, std::string_view nonce) {
    // With the state's word in the text, a proof made for one state doesn't fit the other.
    return joinLines({AuthenticationLabel::checkResponse, rawValue(state), responderFingerprint,
                      requesterFingerprint, nonce});
}

std::string unpairMessage(std::string_view requesterFingerprint,
                          std::string_view responderFingerprint, std::string_view nonce) {
    // The values and their order are those of checkMessage. Only the label differs, and it keeps
    // the proof of a check from passing as the proof of an unpair.
    return joinLines(
        {AuthenticationLabel::unpair, requesterFingerprint, responderFingerprint, nonce});
}

std::string uploadFilesDigest(const std::map<std::string, LSFile>& files) {
    // Entries are taken in id order; byte order of UTF-8 is code-point order. The map key is
    // only where an entry is filed: the line uses the entry's own id.
    std::vector<const LSFile*> entries;
    entries.reserve(files.size());
    for (const auto& [key, file] : files)
        entries.push_back(&file);
    // The map is ordered by its keys, which may differ from the ids: entries filed under a and b
    // with ids 2 and 1 must be hashed as 1, 2. A stable sort leaves entries with equal ids in key
    // order, so the digest stays repeatable.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LSFile* a, const LSFile* b) { return a->id < b->id; });
    return uploadFilesDigestInOrder(entries);
}

std::string uploadFilesDigestInOrder(std::span<const LSFile* const> files) {
    // Line by line into the hash: the text of every line at once would cost a large send a
    // hundred bytes or more per file.
    StreamingSHA256 hash;
    std::string line;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Every pointer in the span must be non-null and stay valid for the whole call.
        const auto& file = *files[i];
        line.clear();
        // The separator leads every entry but the first, which hashes the same bytes as joining
        // the lines would. An empty list gives the SHA-256 of empty text.
        if (i > 0)
            line += '\n';
        line += file.id;
        line += '|';
        line += file.fileName;
        line += '|';
        line += std::to_string(file.size);
        line += '|';
        line += file.fileType;
        line += '|';
        // A missing hash becomes empty text but keeps its separator: id 1, name a.txt, 5 bytes and
        // type text/plain give 1|a.txt|5|text/plain| with the bar at the end.
        line += file.sha256.value_or("");
        hash.update(asBytes(line));
    }
    return hash.finalizeHex();
}

namespace {

std::string uploadMessage(std::string_view senderFingerprint, std::string_view receiverFingerprint,
                          std::int64_t timestamp, std::string_view nonce, std::string digest) {
    // joinLines takes views, so the decimal text needs an owner that lives through the call.
    auto time = std::to_string(timestamp);
    return joinLines(
        {AuthenticationLabel::upload, senderFingerprint, receiverFingerprint, time, nonce, digest});
}

}  // namespace

std::string uploadAuthenticationMessage(std::string_view senderFingerprint,
                                        std::string_view receiverFingerprint,
                                        std::int64_t timestamp, std::string_view nonce,
                                        const std::map<std::string, LSFile>& files) {
    return uploadMessage(senderFingerprint, receiverFingerprint, timestamp, nonce,
                         uploadFilesDigest(files));
}

std::string uploadAuthenticationMessage(std::string_view senderFingerprint,
                                        std::string_view receiverFingerprint,
                                        std::int64_t timestamp, std::string_view nonce,
                                        std::span<const LSFile* const> files) {
    // Nothing is sorted on this path. Entries out of id order give a different digest, and so a
    // text that doesn't match the one built from the map.
    return uploadMessage(senderFingerprint, receiverFingerprint, timestamp, nonce,
                         uploadFilesDigestInOrder(files));
}

Bytes codeKey(const PairingCode& code) {
    return toBytes(code.digits());
}

std::string makeProof(ByteView key, std::string_view message) {
    return TrustCrypto::hmacHex(key, message);
}

// The proof is computed again and compared as text, so received is never decoded and malformed
// input needs no error path of its own.
bool proofMatches(ByteView key, std::string_view message, std::string_view received) {
    // Hex digits only ever differ in ASCII case; anything else fails the comparison anyway.
    return TrustCrypto::constantTimeEqual(makeProof(key, message), ascii::lowercased(received));
}

namespace {
std::string pairingErrorText(PairingErrorKind kind) {
    switch (kind) {
        case PairingErrorKind::transport:
            // A transport failure brings its own words through PairingError::transport; the
            // one-argument constructor would leave this kind with an empty message.
            return "";
        case PairingErrorKind::notTidewick:
            return "That device isn't running Tidewick. Send it something with the code as its "
                   "PIN instead.";
        case PairingErrorKind::needsEncryption:
            return "Turn on encryption on both computers to pair them.";
        case PairingErrorKind::wrongCode:
            return "That code didn't match. Check the code on the other computer.";
        case PairingErrorKind::tooManyAttempts:
            // The minute is fixed wording, not taken from a limiter's window, so a change to the
            // waiting time has to be repeated here.
            return "Too many wrong codes. Wait a minute and show a new code.";
        case PairingErrorKind::notPairing:
            return "The other computer isn't showing a code. Click Pair\u2026 on it first.";
        case PairingErrorKind::identityMismatch:
            return "The other computer's identity didn't match what it announced. Try again on a "
                   "network you trust.";
        case PairingErrorKind::unavailable:
            return "Pairing isn't available right now.";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}
}  // namespace

PairingError::PairingError(PairingErrorKind kind) : KindError(kind, pairingErrorText(kind)) {}

PairingError PairingError::transport(std::string text) {
    // The two-argument constructor bypasses the table of fixed texts and keeps the caller's text,
    // which also takes part in equality.
    return PairingError(PairingErrorKind::transport, std::move(text));
}

}  // namespace tidewick

/*
 * Pairs two machines through a short code and afterwards keeps both sides agreed on whether they
 * are still paired. The public coroutines hop onto the strand and hand over to the "Now" helpers,
 * which run to the end without suspending, or to the "OnStrand" coroutines, which may wait for the
 * network. A code from openPairing yields a key on both sides; proofs made with it protect the
 * exchange that delivers a random, longer-lived pair key. That pair key then proves later check
 * and unpair requests. An unpairing the peer has not yet heard of is delivered by reconcile or by
 * the peer's own check.
 */
#include "kit/trust/pairing_service.h"

#include <set>

#include "kit/common/ascii.h"
#include "kit/common/encoding.h"
#include "kit/engine/engine_identity.h"
#include "kit/foundations/host_address.h"
#include "kit/http/transport.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {
namespace {

// The answers of the pairing routes.
HTTPResponse messageAnswer(int status, std::string_view message) {
    return HTTPResponse::fromStatus(status, std::string(message));
}

HTTPResponse jsonAnswer(const Json& body) {
    return HTTPResponse::json(body, 200);
}

HTTPResponse emptyAnswer(int status) {
    return HTTPResponse::fromStatus(status);
}

// False when the peer sent no block at all. Callers rely on this: once it returns true, pairNow
// and reconcileOnStrand read through the optional without testing it again.
bool offersPairing(const std::optional<TidewickInfo>& block) {
    return block && block->supports(TidewickFeature::pairing);
}

// The pair key of a device paired by code exchange, when it decodes.
std::optional<Bytes> pairKeyOf(const std::optional<TrustedDevice>& device) {
    // A device trusted by PIN alone yields no key, so checkNow and unpairNow do not treat it as
    // paired.
    if (!device || device->verification != TrustVerification::tidewickPair)
        return std::nullopt;
    return device->pairKeyData();
}

// Turns malformed JSON into nullopt, which the routes answer with 400 and the client side treats
// as an unusable answer. Only JsonError is caught; other exceptions pass through.
template <typename T>
std::optional<T> decodeBody(const Bytes& body) {
    try {
        return decodeJson<T>(toString(body));
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

Bytes encodeBody(const Json& value) {
    return toBytes(writeJson(value, JsonStyle::sorted));
}

}  // namespace

PairingService::Identity PairingService::Identity::fromEngine(const EngineIdentity& engine,
                                                              std::string deviceID) {
    Identity identity;
    identity.fingerprint = engine.fingerprint;
    identity.alias = engine.alias;
    identity.deviceModel = engine.deviceModel;
    identity.deviceType = engine.deviceType;
    identity.port = engine.port;
    identity.scheme = engine.scheme;
    identity.deviceID = std::move(deviceID);
    return identity;
}

// Describes this machine for both directions of pairing. The extension block has to be filled in,
// because pairNow on the receiving side refuses a description whose block does not support
// pairing.
LSDeviceInfo PairingService::Identity::deviceInfo() const {
    LSDeviceInfo info;
    info.alias = alias;
    info.version = std::string(LSDefaults::protocolVersion);
    info.deviceModel = deviceModel;
    info.deviceType = deviceType;
    info.fingerprint = fingerprint;
    info.port = port;
    info.scheme = scheme;
    info.download = false;
    auto block = TidewickInfo::current();
    block.deviceID = deviceID;
    info.tidewick = std::move(block);
    return info;
}

// The transport may be null: pair then throws unavailable, notifying returns false and checking
// does nothing. The trust store is dereferenced without a test, so it must not be null.
PairingService::PairingService(const Executor& executor, std::shared_ptr<TrustedDeviceStore> trust,
                               Identity identity, std::shared_ptr<TidewickTransport> transport,
                               ClockFunction clock)
    : Actor(executor),
      trust_(std::move(trust)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      clock_(std::move(clock)) {}

// --- identity and the code window -------------------------------------------------------------

asio::awaitable<void> PairingService::setAlias(std::string alias) {
    // The coroutine reads its captures through the lambda object, not from its own frame. The
    // lambda is therefore a named local that lives until the co_await below has finished; the same
    // pattern is used throughout. Passing a temporary's coroutine out of this scope would leave
    // the captures dangling.
    auto work = [this, alias = std::move(alias)]() -> asio::awaitable<void> {
        identity_.alias = alias;
        co_return;
    };
    co_await onStrand(work());
}

asio::awaitable<PairingService::Identity> PairingService::currentIdentity() {
    auto work = [this]() -> asio::awaitable<Identity> { co_return identity_; };
    co_return co_await onStrand(work());
}

// Opens a new window and replaces one that is still open, with the failure count back at zero. The
// replaced code stops working at once and no CodeClosed is published for it.
asio::awaitable<PairingService::OpenedCode> PairingService::openPairing() {
    auto work = [this]() -> asio::awaitable<OpenedCode> {
        auto code = PairingCode::random();
        auto expiresAt = clock_() + Seconds(codeLifetime);
        code_ = CodeWindow{code, expiresAt, 0};
        co_return OpenedCode{code, expiresAt};
    };
    co_return co_await onStrand(work());
}

// Closes the window without an event. CodeClosed is published only when the code ends by expiry or
// by too many wrong attempts.
asio::awaitable<void> PairingService::closePairing() {
    auto work = [this]() -> asio::awaitable<void> {
        code_.reset();
        co_return;
    };
    co_await onStrand(work());
}

asio::awaitable<std::optional<PairingCode>> PairingService::activeCode() {
    auto work = [this]() -> asio::awaitable<std::optional<PairingCode>> {
        auto live = liveCodeNow();
        if (!live)
            co_return std::nullopt;
        co_return live->value;
    };
    co_return co_await onStrand(work());
}

asio::awaitable<bool> PairingService::isPairingOpen() {
    auto work = [this]() -> asio::awaitable<bool> { co_return liveCodeNow().has_value(); };
    co_return co_await onStrand(work());
}

asio::awaitable<std::optional<PairingService::CodeWindow>> PairingService::liveCode() {
    auto work = [this]() -> asio::awaitable<std::optional<CodeWindow>> { co_return liveCodeNow(); };
    co_return co_await onStrand(work());
}

asio::awaitable<void> PairingService::recordWrongCode() {
    auto work = [this]() -> asio::awaitable<void> {
        recordWrongCodeNow();
        co_return;
    };
    co_await onStrand(work());
}

// Returns the open code and closes it lazily: no timer runs, so an expired window is noticed, and
// CodeClosed published, only when someone asks. Even activeCode and isPairingOpen can therefore
// change state. The end is exclusive: a code opened at second 1000 expires at 1120 and is already
// closed when the clock reads exactly 1120.
std::optional<PairingService::CodeWindow> PairingService::liveCodeNow() {
    if (!code_)
        return std::nullopt;
    if (code_->expiresAt <= clock_()) {
        code_.reset();
        events_.publish(CodeClosed{});
        return std::nullopt;
    }
    return code_;
}

// Counts failures over all callers together, unlike the limiter, which counts by host. With
// maxWrongCodes at 10, the ninth failure leaves the code open and the tenth closes it. Without an
// open code there is nothing to count.
void PairingService::recordWrongCodeNow() {
    if (!code_)
        return;
    code_->failures += 1;
    if (code_->failures >= maxWrongCodes) {
        code_.reset();
        events_.publish(CodeClosed{});
    }
}

// Returns true only when the PIN equals the open code and the sender is then trusted. A missing
// code or an empty fingerprint returns false before the comparison, so neither counts as a wrong
// attempt.
asio::awaitable<bool> PairingService::acceptCodeAsPIN(std::string pin, LSDeviceInfo info) {
    auto work = [this, pin = std::move(pin), info = std::move(info)]() -> asio::awaitable<bool> {
        auto live = liveCodeNow();
        if (!live)
            co_return false;
        if (info.fingerprint.empty())
            co_return false;
        // Parsing brings the PIN into the same form as the stored digits. Text that does not parse
        // is compared as it came and, on a mismatch, counts as a wrong code too.
        auto parsed = PairingCode::parse(pin);
        std::string candidate = parsed ? parsed->digits() : pin;
        // The comparison takes constant time, so the duration does not tell how many leading
        // digits were right.
        if (!TrustCrypto::constantTimeEqual(candidate, live->value.digits())) {
            recordWrongCodeNow();
            co_return false;
        }
        // The code works once. It is cleared before the trust entry is written, and the caller
        // learns of the end through Paired, not CodeClosed.
        code_.reset();
        auto device = trust_->device(info.fingerprint);
        if (!device) {
            device = TrustedDevice{};
            device->fingerprint = info.fingerprint;
            device->alias = info.alias;
            device->deviceModel = info.deviceModel;
            device->deviceType = info.deviceType;
            device->addedAt = wallClockNow();
        }
        device->alias = info.alias;
        // Only an unverified entry is raised to pin. A device already paired by code exchange
        // keeps that stronger state, and with it the use of its pair key.
        if (device->verification == TrustVerification::none)
            device->verification = TrustVerification::pin;
        device->autoAccept = true;
        device->identityChanged = false;
        device->lastSeen = clock_();
        trust_->trust(*device);
        events_.publish(Paired{*device});
        co_return true;
    };
    co_return co_await onStrand(work());
}

// --- signed upload requests --------------------------------------------------------------------

asio::awaitable<UploadAuthentication::Result> PairingService::verifySignedSender(
    const LSPrepareUploadRequest& request) {
    // By reference: a copy would hold every announced file once more.
    auto work = [this, &request]() -> asio::awaitable<UploadAuthentication::Result> {
        // The nonces already seen are shared between calls, so the verification has to run on the
        // strand like other uses of this state.
        co_return verifyPairedSender(request, *trust_, identity_.fingerprint, clock_(),
                                     seenNonces_);
    };
    co_return co_await onStrand(work());
}

asio::awaitable<LSPrepareUploadOffer> PairingService::sign(LSPrepareUploadOffer request,
                                                           Peer peer) {
    // Mutable so that the request can be moved out of the closure instead of copied. The closure
    // can therefore run only once.
    auto work = [this, request = std::move(request),
                 peer = std::move(peer)]() mutable -> asio::awaitable<LSPrepareUploadOffer> {
        co_return signForPairedDevice(std::move(request), peer.fingerprint, peer.scheme, *trust_,
                                      clock_());
    };
    co_return co_await onStrand(work());
}

// --- server side ---------------------------------------------------------------------------------

asio::awaitable<HTTPResponse> PairingService::handle(HTTPRequestHead head, HTTPBodyReader& body,
                                                     std::string remoteHost) {
    co_return co_await onStrand(handleOnStrand(std::move(head), body, std::move(remoteHost)));
}

// Checks go from cheap to costly: method, path, then body. A GET to an unknown path thus gets 405,
// not 404. A body that cannot be collected within maxBodyBytes gets 400, as does one that does not
// decode.
asio::awaitable<HTTPResponse> PairingService::handleOnStrand(HTTPRequestHead head,
                                                             HTTPBodyReader& body,
                                                             std::string remoteHost) {
    // Normalised here and in handlePair, so the limiter sees the same key for a host whichever way
    // the request came in.
    auto host = HostAddress::normalize(remoteHost);
    // Refusals that need no body leave it unread; the server closes the connection after them.
    if (head.method != "POST")
        co_return emptyAnswer(405);
    const auto path = head.path();
    if (path != TidewickAPI::pairPath && path != TidewickAPI::checkPath &&
        path != TidewickAPI::unpairPath)
        co_return messageAnswer(404, "Not found");
    Bytes bytes;
    try {
        bytes = co_await body.collect(maxBodyBytes);
    } catch (const std::exception&) {
        co_return messageAnswer(400, "Invalid body");
    }
    // Nothing below suspends: one route's checks and updates run without interleaving.
    if (path == TidewickAPI::pairPath) {
        auto request = decodeBody<PairRequest>(bytes);
        if (!request)
            co_return messageAnswer(400, "Invalid body");
        co_return pairNow(*request, host);
    }
    if (path == TidewickAPI::checkPath) {
        auto request = decodeBody<PairCheckRequest>(bytes);
        if (!request)
            co_return messageAnswer(400, "Invalid body");
        co_return checkNow(*request);
    }
    auto request = decodeBody<PairCheckRequest>(bytes);  // the unpair path
    if (!request)
        co_return messageAnswer(400, "Invalid body");
    co_return unpairNow(*request);
}

asio::awaitable<HTTPResponse> PairingService::handlePair(PairRequest request,
                                                         std::string remoteHost) {
    auto work = [this, request = std::move(request),
                 host = HostAddress::normalize(remoteHost)]() -> asio::awaitable<HTTPResponse> {
        co_return pairNow(request, host);
    };
    co_return co_await onStrand(work());
}

asio::awaitable<HTTPResponse> PairingService::handleCheck(PairCheckRequest request) {
    auto work = [this, request = std::move(request)]() -> asio::awaitable<HTTPResponse> {
        co_return checkNow(request);
    };
    co_return co_await onStrand(work());
}

asio::awaitable<HTTPResponse> PairingService::handleUnpair(PairCheckRequest request) {
    auto work = [this, request = std::move(request)]() -> asio::awaitable<HTTPResponse> {
        co_return unpairNow(request);
    };
    co_return co_await onStrand(work());
}

// Answers a pairing request in a fixed order: blocked host, open code, device description, proof.
// Only a failed proof stage counts against the host and the code; a 429, 404 or 400 leaves both
// counters alone. A blocked host therefore cannot use up the attempts of the open code.
HTTPResponse PairingService::pairNow(const PairRequest& request, const std::string& host) {
    auto now = clock_();
    if (limiter_.isBlocked(host, now))
        return messageAnswer(429, "Too many attempts");
    auto live = liveCodeNow();
    if (!live)
        return messageAnswer(404, "Not pairing");

    const auto& info = request.info;
    // The new pair key travels in this answer's body: never hand one out over plain HTTP.
    if (identity_.scheme != LSScheme::https || info.fingerprint.empty() ||
        info.fingerprint == identity_.fingerprint || info.scheme != LSScheme::https ||
        !offersPairing(info.tidewick))
        return messageAnswer(400, "Invalid device");

    // The key comes from the code, so a matching proof shows that the sender knows the code
    // without sending it.
    auto key = codeKey(live->value);
    // The proof binds both fingerprints and the nonce. The argument order, answering machine first
    // and asking machine second, must stay the same as in pairOnStrand, or no proof matches.
    auto expected = pairRequestMessage(identity_.fingerprint, info.fingerprint, request.nonce);
    // The asking device reports the fingerprint it believes it is talking to. If that is not this
    // machine's, the request was meant for, or passed through, another one. All three failures
    // give the same answer, so the sender does not learn which one applied.
    bool failed = !ascii::equalsIgnoringCase(request.observedFingerprint, identity_.fingerprint) ||
                  request.nonce.empty() || !proofMatches(key, expected, request.proof);
    if (failed) {
        limiter_.recordFailure(host, now);
        recordWrongCodeNow();
        return messageAnswer(403, "Wrong code");
    }

    // The code is spent before the device is stored, so one code pairs one device. Clearing the
    // host's failures lets it pair again later without old attempts counting.
    code_.reset();
    limiter_.reset(host);
    // Independent of the code, so it stays hard to guess after the six digits are known. The 32
    // random bytes become 44 characters of base64, and it is this text that is stored, sent and
    // covered by the proof.
    auto pairKey = base64Encode(TrustCrypto::randomBytes(32));
    TrustedDevice device;
    device.fingerprint = info.fingerprint;
    device.alias = info.alias;
    device.deviceModel = info.deviceModel;
    device.deviceType = info.deviceType;
    device.addedAt = now;
    device.lastSeen = now;
    device.verification = TrustVerification::tidewickPair;
    device.autoAccept = true;
    if (!info.tidewick->deviceID.empty())
        device.tidewickDeviceID = info.tidewick->deviceID;
    device.pinnedCertificate = info.fingerprint;
    device.pairKey = pairKey;
    device.identityChanged = false;
    trust_->trust(device);
    events_.publish(Paired{device});

    PairResponse response;
    response.info = identity_.deviceInfo();
    response.key = pairKey;
    // Made with the code's key, not the new pair key: the asking device cannot trust the pair key
    // until this proof has vouched for it.
    response.proof = makeProof(
        key, pairResponseMessage(identity_.fingerprint, info.fingerprint, request.nonce, pairKey));
    return jsonAnswer(response);
}

// Tells a peer whether this machine still regards it as paired. A current pairing is looked up
// first, then the record of a pairing ended here; a peer with neither gets 404. Both positive
// answers need a valid proof and carry one in return.
HTTPResponse PairingService::checkNow(const PairCheckRequest& request) {
    using State = PairCheckResponse::State;
    auto message = checkMessage(request.fingerprint, identity_.fingerprint, request.nonce);
    auto answer = [&](State state, const Bytes& key) {
        PairCheckResponse response;
        response.state = state;
        // The state is part of the proven message, so changing "paired" to "unpaired" on the way
        // would make the proof fail.
        response.proof = makeProof(key, checkResponseMessage(state, identity_.fingerprint,
                                                             request.fingerprint, request.nonce));
        return jsonAnswer(response);
    };

    if (auto key = pairKeyOf(trust_->device(request.fingerprint))) {
        if (!proofMatches(*key, message, request.proof))
            return messageAnswer(403, "Bad proof");
        trust_->markSeen(request.fingerprint, request.alias, clock_());
        return answer(State::paired, *key);
    }
    if (auto record = trust_->unpairedRecord(request.fingerprint)) {
        if (auto key = base64Decode(record->pairKey)) {
            if (!proofMatches(*key, message, request.proof))
                return messageAnswer(403, "Bad proof");
            // The valid proof shows that the right peer asked, and this answer tells it of the
            // unpairing, so the pending record has done its work. A later check from the same peer
            // gets 404.
            trust_->discardUnpaired(request.fingerprint);
            return answer(State::unpaired, *key);
        }
    }
    return messageAnswer(404, "Unknown device");
}

// Ends a pairing at the peer's request. Without a usable pair key there is nothing to prove
// against, so a device trusted by PIN alone is answered like an unknown one.
HTTPResponse PairingService::unpairNow(const PairCheckRequest& request) {
    auto device = trust_->device(request.fingerprint);
    auto key = pairKeyOf(device);
    if (!key)
        return messageAnswer(404, "Unknown device");
    auto message = unpairMessage(request.fingerprint, identity_.fingerprint, request.nonce);
    if (!proofMatches(*key, message, request.proof))
        return messageAnswer(403, "Bad proof");
    // Uses forget where unpairOnStrand uses remove: the peer started this, so it needs no notice.
    // The alias for the event comes from the copy read earlier.
    trust_->forget(request.fingerprint);
    events_.publish(UnpairedRemotely{device->alias});
    return emptyAnswer(200);
}

// --- client side ---------------------------------------------------------------------------------

asio::awaitable<TrustedDevice> PairingService::pair(Peer peer, PairingCode code) {
    co_return co_await onStrand(pairOnStrand(std::move(peer), std::move(code)));
}

// Runs the asking side of the exchange that pairNow answers. Nothing is stored until status,
// certificate, fingerprint, key and proof have been checked, so a failure leaves the trust store
// as it was.
asio::awaitable<TrustedDevice> PairingService::pairOnStrand(Peer peer, PairingCode code) {
    using Kind = PairingErrorKind;
    if (!transport_)
        throw PairingError(Kind::unavailable);
    if (!offersPairing(peer.tidewick))
        throw PairingError(Kind::notTidewick);
    if (peer.scheme != LSScheme::https || identity_.scheme != LSScheme::https)
        throw PairingError(Kind::needsEncryption);

    // Taken once: the alias may change while the request is out, the exchange must not.
    const auto own = identity_;
    auto key = codeKey(code);
    auto nonce = TrustCrypto::nonce();
    PairRequest request;
    request.info = own.deviceInfo();
    request.observedFingerprint = peer.fingerprint;
    request.nonce = nonce;
    request.proof = makeProof(key, pairRequestMessage(peer.fingerprint, own.fingerprint, nonce));

    TidewickHTTPResult result;
    try {
        auto body = encodeBody(request);
        result = co_await transport_->tidewickPost(peer.host, peer.port, LSScheme::https,
                                                   std::string(TidewickAPI::pairPath),
                                                   std::move(body), peer.fingerprint, pairTimeout);
    } catch (const PairingError&) {
        // Rethrown unchanged so that callers can tell a mismatched certificate or a cancellation
        // from a plain network failure, which the last handler wraps.
        throw;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        throw PairingError::transport(error.what());
    }

    // Mirrors the statuses of pairNow. Its 400 has no case of its own and ends up as a transport
    // error.
    switch (result.status) {
        case 200:
            break;
        case 403:
            throw PairingError(Kind::wrongCode);
        case 404:
            throw PairingError(Kind::notPairing);
        case 429:
            throw PairingError(Kind::tooManyAttempts);
        default:
            throw PairingError::transport(TransportError::http(result.status).what());
    }
    if (result.certificateFingerprint &&
        !ascii::equalsIgnoringCase(*result.certificateFingerprint, peer.fingerprint))
        throw PairingError(Kind::identityMismatch);

    const std::string unexpected = "Unexpected answer from the device";
    auto response = decodeBody<PairResponse>(result.body);
    if (!response || response->info.fingerprint != peer.fingerprint)
        throw PairingError::transport(unexpected);
    auto pairKey = base64Decode(response->key);
    // Refuses a key too short to be of use. The answering side sends 32 bytes, well above the
    // limit of 16.
    if (!pairKey || pairKey->size() < 16)
        throw PairingError::transport(unexpected);
    auto expected = pairResponseMessage(peer.fingerprint, own.fingerprint, nonce, response->key);
    // A 200 alone proves nothing. The proof must come from someone who knows the code and must
    // cover this nonce and this key text, so an old answer or an exchanged key is turned down.
    if (!proofMatches(key, expected, response->proof))
        throw PairingError(Kind::identityMismatch);

    auto now = clock_();
    TrustedDevice device;
    device.fingerprint = peer.fingerprint;
    device.alias = response->info.alias;
    device.deviceModel = response->info.deviceModel;
    device.deviceType = response->info.deviceType;
    device.addedAt = now;
    device.lastSeen = now;
    device.verification = TrustVerification::tidewickPair;
    device.autoAccept = true;
    // The identifier from the answer is preferred; the one from discovery fills in only when the
    // answer has no block. reconcileOnStrand later compares it to recognise a changed identity.
    if (response->info.tidewick)
        device.tidewickDeviceID = response->info.tidewick->deviceID;
    else if (peer.tidewick)
        device.tidewickDeviceID = peer.tidewick->deviceID;
    device.pinnedCertificate = peer.fingerprint;
    device.pairKey = response->key;
    device.identityChanged = false;
    trust_->trust(device);
    events_.publish(Paired{device});
    co_return device;
}

asio::awaitable<void> PairingService::unpair(std::string fingerprint,
                                             std::optional<Peer> reachableAt) {
    co_await onStrand(unpairOnStrand(std::move(fingerprint), std::move(reachableAt)));
}

// Local trust ends first, before any network wait, so an unreachable peer cannot delay it. If the
// notice fails, no record is discarded and reconcileOnStrand can try again. The device is read
// before removal because its key is needed to prove the notice.
asio::awaitable<void> PairingService::unpairOnStrand(std::string fingerprint,
                                                     std::optional<Peer> peer) {
    auto device = trust_->device(fingerprint);
    if (!device)
        co_return;
    trust_->remove(fingerprint);
    auto key = pairKeyOf(device);
    // The fingerprint must match, or the notice and its proof would go to a different device.
    if (!key || !peer || peer->fingerprint != fingerprint)
        co_return;
    if (co_await notifyOnStrand(*peer, *key))
        trust_->discardUnpaired(fingerprint);
}

asio::awaitable<bool> PairingService::notifyUnpaired(Peer peer, Bytes key) {
    co_return co_await onStrand(notifyOnStrand(std::move(peer), std::move(key)));
}

// Returns true when the peer no longer needs telling, false when the caller should keep the
// unpairing pending.
asio::awaitable<bool> PairingService::notifyOnStrand(Peer peer, Bytes key) {
    if (!transport_)
        co_return false;
    auto nonce = TrustCrypto::nonce();
    PairCheckRequest request;
    request.fingerprint = identity_.fingerprint;
    request.alias = identity_.alias;
    request.nonce = nonce;
    request.proof = makeProof(key, unpairMessage(identity_.fingerprint, peer.fingerprint, nonce));
    try {
        auto body = encodeBody(request);
        auto result = co_await transport_->tidewickPost(
            peer.host, peer.port, LSScheme::https, std::string(TidewickAPI::unpairPath),
            std::move(body), peer.fingerprint, unpairTimeout);
        // A 404 also counts as delivered: unpairNow gives it when the peer holds no pairing with
        // this machine. A 403 or another status means the notice did not take effect.
        co_return result.status == 200 || result.status == 404;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<void> PairingService::checkPairing(Peer peer, TrustedDevice device) {
    co_await onStrand(checkOnStrand(std::move(peer), std::move(device)));
}

// Asks a paired peer whether it still holds the pairing. Local state follows only an answer proven
// with the pair key; failures to reach the peer merely affect when it is asked again.
asio::awaitable<void> PairingService::checkOnStrand(Peer peer, TrustedDevice device) {
    using State = PairCheckResponse::State;
    auto key = device.pairKeyData();
    if (!transport_ || !key || peer.scheme != LSScheme::https)
        co_return;
    // Copied because setAlias may run during the wait, while the answer must be checked against
    // the values that were sent.
    const auto own = identity_;
    auto nonce = TrustCrypto::nonce();
    PairCheckRequest request;
    request.fingerprint = own.fingerprint;
    request.alias = own.alias;
    request.nonce = nonce;
    request.proof = makeProof(*key, checkMessage(own.fingerprint, peer.fingerprint, nonce));

    TidewickHTTPResult result;
    try {
        auto body = encodeBody(request);
        result = co_await transport_->tidewickPost(
            peer.host, peer.port, LSScheme::https, std::string(TidewickAPI::checkPath),
            std::move(body), device.pinnedCertificate, checkTimeout);
    } catch (const PairingError& error) {
        // A different certificate marks the identity as changed and keeps the time of this check,
        // so the next one waits out the interval. Other pairing errors clear that time, so the
        // next pass asks again.
        if (error.kind() == PairingErrorKind::identityMismatch)
            trust_->markIdentityChanged(peer.fingerprint);
        else
            lastChecked_.erase(peer.fingerprint);
        co_return;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // Ask again on the very next pass.
        lastChecked_.erase(peer.fingerprint);
        co_return;
    }

    // Other statuses carry no proof, so even a 404 must not end the pairing. The check time stays,
    // and the peer is asked again only after checkInterval.
    if (result.status != 200)
        co_return;
    auto response = decodeBody<PairCheckResponse>(result.body);
    if (!response)
        co_return;
    // Built from the state the peer claims, with the peer's fingerprint first because it is the
    // answering side. A false state gives a different message and fails the comparison.
    auto expected = checkResponseMessage(response->state, peer.fingerprint, own.fingerprint, nonce);
    if (!proofMatches(*key, expected, response->proof))
        co_return;
    if (response->state == State::unpaired) {
        trust_->forget(peer.fingerprint);
        events_.publish(UnpairedRemotely{device.alias});
    } else {
        trust_->markSeen(peer.fingerprint, peer.alias, clock_());
    }
}

asio::awaitable<void> PairingService::reconcile(std::vector<Peer> peers) {
    co_await onStrand(reconcileOnStrand(std::move(peers)));
}

// Works through the peers one after another, waiting for each check or notice. Peers without
// pairing support are skipped; the rest are checked, told of a pending unpairing, or compared with
// known identifiers, in that order.
asio::awaitable<void> PairingService::reconcileOnStrand(std::vector<Peer> peers) {
    auto now = clock_();
    // Collected in full before the main loop, since the identity test below must know about peers
    // that come later in the list.
    std::set<std::string> present;
    for (const auto& peer : peers)
        present.insert(peer.fingerprint);

    for (const auto& peer : peers) {
        if (!offersPairing(peer.tidewick))
            continue;
        auto device = trust_->device(peer.fingerprint);
        if (device && device->verification == TrustVerification::tidewickPair) {
            auto last = lastChecked_.find(peer.fingerprint);
            // With an interval of 600, a difference of 599 skips the peer and one of 600 lets the
            // check run. A peer without an entry is checked at once.
            if (last != lastChecked_.end() && (now - last->second).count() < checkInterval)
                continue;
            // Set before the call for two reasons: a second reconcile that runs during the wait
            // sees it and does not ask again, and checkOnStrand can erase it after a failure.
            // Setting it afterwards would undo that erasure.
            lastChecked_[peer.fingerprint] = now;
            co_await checkOnStrand(peer, *device);
            continue;
        }
        if (auto record = trust_->unpairedRecord(peer.fingerprint)) {
            if (auto key = base64Decode(record->pairKey)) {
                if (co_await notifyOnStrand(peer, *key))
                    trust_->discardUnpaired(peer.fingerprint);
                // Applies after a failed notice too: the record stays for the next pass, and the
                // peer is not examined as a possible successor. Only an undecodable key falls
                // through.
                continue;
            }
        }
        // An unpaired peer may announce the identifier of a paired device under a new fingerprint.
        // If record A holds identifier X and is absent while peer B announces X, A is marked as
        // changed; if A is present, it is left alone.
        const auto& deviceID = peer.tidewick->deviceID;
        if (deviceID.empty())
            continue;
        for (const auto& record : trust_->all()) {
            // A paired device that is itself on the network right now has not changed identity:
            // another announcement of its identifier is a copy, not a successor.
            if (record.verification == TrustVerification::tidewickPair &&
                record.tidewickDeviceID == deviceID && record.fingerprint != peer.fingerprint &&
                !record.identityChanged && !present.contains(record.fingerprint))
                trust_->markIdentityChanged(record.fingerprint);
        }
    }
}

}  // namespace tidewick

/*
 * Signs prepare-upload requests for paired devices and checks them on arrival. On the sending side
 * signForPairedDevice looks up the pair key and hands it to sign, which computes a MAC over both
 * fingerprints, the time, the nonce and the files. On the receiving side verifyPairedSender finds
 * the key by the fingerprint the request claims, lets verify recompute the MAC, and only then
 * consults the replay memory and updates the store. The replay map belongs to the caller and is
 * changed here without a lock, so calls that share one map must not overlap.
 */
#include "kit/trust/upload_authentication.h"

#include <cmath>
#include <limits>

#include "kit/trust/pairing_messages.h"
#include "kit/trust/trust_crypto.h"
#include "kit/trust/trusted_device_store.h"

namespace tidewick {
namespace {

// Whole seconds since 1970, cut toward zero; saturates far outside any real clock.
std::int64_t unixTimestamp(Timestamp now) {
    // Truncation drops the fraction on both sides of zero: 1.9 becomes 1 and -1.9 becomes -1.
    double seconds = std::trunc(unixSeconds(now));
    // Casting a double outside the int64 range is undefined, so both ends are cut off first, just
    // inside 2^63 (about 9.22e18). The negated comparison also catches NaN, which ends up here as
    // the minimum.
    if (!(seconds > -9.2e18))
        return std::numeric_limits<std::int64_t>::min();
    if (!(seconds < 9.2e18))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

// The pair key of a device paired by code exchange, when it decodes.
std::optional<Bytes> pairedKey(const std::optional<TrustedDevice>& device) {
    // A device trusted in some other way yields no key even if its record carries one.
    if (!device || device->verification != TrustVerification::tidewickPair)
        return std::nullopt;
    return device->pairKeyData();
}

}  // namespace

template <typename Request>
Request UploadAuthentication::sign(Request request, ByteView key,
                                   std::string_view receiverFingerprint, Timestamp now,
                                   std::string nonce) {
    // The auth block lives inside the extension block, so without one there is nowhere to put it.
    if (!request.info.tidewick)
        return request;
    auto timestamp = unixTimestamp(now);
    // The message must be built before the nonce is moved into the block below. It uses the same
    // timestamp value that is sent, because the verifier rebuilds the message from the received
    // fields.
    auto message = uploadAuthenticationMessage(request.info.fingerprint, receiverFingerprint,
                                               timestamp, nonce, request.files);
    TidewickAuth auth;
    auth.timestamp = timestamp;
    auth.nonce = std::move(nonce);
    auth.mac = makeProof(key, message);
    // Replaces an auth block already present. Changing the fingerprint or the files after this
    // point makes the MAC fail.
    request.info.tidewick->auth = std::move(auth);
    return request;
}

// The template body is visible only in this source file, so another request type needs its own
// instantiation here to link.
template LSPrepareUploadRequest UploadAuthentication::sign(LSPrepareUploadRequest, ByteView,
                                                           std::string_view, Timestamp,
                                                           std::string);
template LSPrepareUploadOffer UploadAuthentication::sign(LSPrepareUploadOffer, ByteView,
                                                         std::string_view, Timestamp, std::string);

UploadAuthentication::Result UploadAuthentication::verify(const LSPrepareUploadRequest& request,
                                                          ByteView key,
                                                          std::string_view receiverFingerprint,
                                                          Timestamp now) {
    if (!request.info.tidewick || !request.info.tidewick->auth)
        return Result::absent;
    const auto& auth = *request.info.tidewick->auth;
    // The skew counts in both directions. With the clock at 1000, a timestamp of 700 or 1300 still
    // passes, while 699 or 1301 is refused.
    if (std::fabs(unixSeconds(now) - static_cast<double>(auth.timestamp)) > maxSkew)
        return Result::invalid;
    if (auth.nonce.empty())
        return Result::invalid;
    // The receiver's fingerprint comes from the verifier, not from the request, so a request
    // signed for another device does not match.
    auto message = uploadAuthenticationMessage(request.info.fingerprint, receiverFingerprint,
                                               auth.timestamp, auth.nonce, request.files);
    return proofMatches(key, message, auth.mac) ? Result::valid : Result::invalid;
}

std::string_view description(UploadAuthentication::Result result) {
    switch (result) {
        case UploadAuthentication::Result::absent:
            return "absent";
        case UploadAuthentication::Result::valid:
            return "valid";
        case UploadAuthentication::Result::invalid:
            return "invalid";
    }
    return "absent";
}

template <typename Request>
Request signForPairedDevice(Request request, std::string_view receiverFingerprint,
                            LSScheme receiverScheme, const TrustedDeviceStore& trust,
                            Timestamp now) {
    // Both conditions are tested before the store is asked, so a plain HTTP receiver costs no
    // lookup and no nonce.
    if (receiverScheme != LSScheme::https || !request.info.tidewick)
        return request;
    auto key = pairedKey(trust.device(receiverFingerprint));
    if (!key)
        return request;
    return UploadAuthentication::sign(std::move(request), *key, receiverFingerprint, now,
                                      TrustCrypto::nonce());
}

template LSPrepareUploadRequest signForPairedDevice(LSPrepareUploadRequest, std::string_view,
                                                    LSScheme, const TrustedDeviceStore&, Timestamp);
template LSPrepareUploadOffer signForPairedDevice(LSPrepareUploadOffer, std::string_view, LSScheme,
                                                  const TrustedDeviceStore&, Timestamp);

UploadAuthentication::Result verifyPairedSender(const LSPrepareUploadRequest& request,
                                                TrustedDeviceStore& trust,
                                                std::string_view ownFingerprint, Timestamp now,
                                                SeenNonces& seen) {
    using Result = UploadAuthentication::Result;
    if (!request.info.tidewick || !request.info.tidewick->auth)
        return Result::absent;
    // The claimed fingerprint merely selects a key; the MAC check below has to confirm it. A
    // sender without a usable pair key counts as absent, even when it sent an auth block.
    auto key = pairedKey(trust.device(request.info.fingerprint));
    if (!key)
        return Result::absent;
    // Checked before the replay map is touched, so a request with a wrong MAC can neither add
    // entries nor use up a nonce.
    if (UploadAuthentication::verify(request, *key, ownFingerprint, now) != Result::valid)
        return Result::invalid;

    std::erase_if(seen, [now](const auto& entry) {
        return (now - entry.second).count() >= UploadAuthentication::replayWindow;
    });
    // The sender is part of the key, so two devices that happen to pick the same nonce do not
    // block each other.
    auto replayKey = request.info.fingerprint + "|" + request.info.tidewick->auth->nonce;
    if (seen.contains(replayKey))
        return Result::invalid;
    seen.emplace(std::move(replayKey), now);
    // Reached only by a verified, first-time request, so an unproved one cannot change the stored
    // alias or time.
    trust.markSeen(request.info.fingerprint, request.info.alias, now);
    return Result::valid;
}

}  // namespace tidewick

/*
 * Turns the identity's fields into the device info that goes out to peers, and hashes the same
 * fields so that an identity can serve as a key or be checked for change. The hash has to stay in
 * step with the defaulted equality in the header: equal identities must give equal hashes.
 */
#include "kit/engine/engine_identity.h"

namespace tidewick {

LSDeviceInfo EngineIdentity::info(std::optional<bool> announce) const {
    LSDeviceInfo result;
    result.alias = alias;
    result.version = std::string(LSDefaults::protocolVersion);
    result.deviceModel = deviceModel;
    result.deviceType = deviceType;
    result.fingerprint = fingerprint;
    result.port = port;
    result.scheme = scheme;
    result.download = false;  // this engine serves no downloads
    result.announce = announce;
    result.tidewick = tidewick;
    return result;
}

}  // namespace tidewick

// A field may be left out here at the price of more collisions, but nothing may be mixed in that
// equality ignores, or equal identities would land in different buckets.
std::size_t std::hash<tidewick::EngineIdentity>::operator()(
    const tidewick::EngineIdentity& identity) const noexcept {
    using tidewick::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, identity.alias);
    hashCombine(seed, identity.fingerprint);
    hashCombine(seed, identity.deviceModel);
    hashCombine(seed, static_cast<int>(identity.deviceType));
    hashCombine(seed, identity.port);
    hashCombine(seed, static_cast<int>(identity.scheme));
    // Presence is mixed in before the content, so an absent block feeds a different sequence than
    // a present one with empty fields.
    hashCombine(seed, identity.tidewick.has_value());
    if (const auto& block = identity.tidewick) {
        hashCombine(seed, block->version);
        hashCombine(seed, block->deviceID);
        for (const auto& feature : block->features)
            hashCombine(seed, feature);
        hashCombine(seed, block->auth.has_value());
        if (block->auth) {
            hashCombine(seed, block->auth->timestamp);
            hashCombine(seed, block->auth->nonce);
            hashCombine(seed, block->auth->mac);
        }
    }
    return seed;
}

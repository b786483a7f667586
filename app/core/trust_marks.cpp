/*
 * Looks up a device's trust by fingerprint, and only once its identity is verified; an unverified
 * or unlisted device gets no marks.
 */
#include "app/core/trust_marks.h"

namespace tidewick::app {

TrustMarker::TrustMarker(const std::vector<TrustedDevice>& trusted) {
    verification_.reserve(trusted.size());
    for (const auto& device : trusted)
        verification_.try_emplace(device.fingerprint, device.verification);
}

TrustMarks TrustMarker::marks(const Peer& peer) const {
    if (!peer.identityVerified())
        return {};
    const auto found = verification_.find(peer.fingerprint);
    if (found == verification_.end())
        return {};
    // Being listed is enough for trusted; paired also needs the tidewickPair verification.
    return {true, found->second == TrustVerification::tidewickPair};
}

}  // namespace tidewick::app

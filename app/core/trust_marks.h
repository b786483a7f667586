#pragma once
// The trust a nearby device's row or card may show: the trusted star, "Paired" and a
// place among the paired computers first. A fingerprint is the device's own only once its
// certificate proved it; until then it is a claim that anyone on the network can repeat, and
// a claim alone shows no mark.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/foundations/peer.h"
#include "kit/trust/trusted_device.h"

namespace tidewick::app {

struct TrustMarks {
    bool trusted = false;  // the star
    bool paired = false;   // "Paired", and first on the board
};

class TrustMarker {
public:
    // The first trusted entry of a fingerprint decides its verification.
    explicit TrustMarker(const std::vector<TrustedDevice>& trusted);

    TrustMarks marks(const Peer& peer) const;

private:
    std::unordered_map<std::string, TrustVerification> verification_;
};

}  // namespace tidewick::app

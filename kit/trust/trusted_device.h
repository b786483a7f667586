#pragma once
// A device the user trusts, keyed by its fingerprint, as kept in "trusted-devices.json".

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/json.h"
#include "kit/common/timestamp.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"
#include "kit/trust/trust_verification.h"

namespace tidewick {

struct TrustedDevice {
    std::string fingerprint;
    std::string alias;
    std::optional<std::string> deviceModel;
    std::optional<LSDeviceType> deviceType;
    Timestamp addedAt;
    std::optional<Timestamp> lastSeen;
    TrustVerification verification = TrustVerification::none;
    bool autoAccept = false;
    std::optional<std::string> tidewickDeviceID;
    std::optional<std::string> pinnedCertificate;
    std::optional<std::string> pairKey;
    bool identityChanged = false;

    bool operator==(const TrustedDevice&) const = default;

    const std::string& id() const { return fingerprint; }
    bool isMyMac() const { return verification == TrustVerification::tidewickPair; }
    // Looks at the verification and the identity flag only, not at `autoAccept`.
    bool canAcceptAutomatically() const {
        return verification != TrustVerification::none && !identityChanged;
    }
    // `pairKey` decoded as strict standard base64; nullopt when absent or not base64.
    std::optional<Bytes> pairKeyData() const;
    std::string shortFingerprint() const { return shortFingerprint(fingerprint); }

    // "3fa94c0e…" gives "3FA9·4C0E": upper-cased, letters and digits only, at most eight,
    // split in two groups of four by a middle dot once there are more than four.
    static std::string shortFingerprint(std::string_view fingerprint);
};

// Written in declaration order; absent optionals left out; dates as seconds since 2001.
void to_json(Json& json, const TrustedDevice& device);
// A missing "addedAt" reads as the moment of reading.
void from_json(const Json& json, TrustedDevice& device);

}  // namespace tidewick

template <>
struct std::hash<tidewick::TrustedDevice> {
    std::size_t operator()(const tidewick::TrustedDevice& device) const noexcept {
        return std::hash<std::string>()(device.fingerprint);
    }
};

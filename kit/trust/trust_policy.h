#pragma once
// How the sender of an incoming request was verified, and whether a request is accepted
// without asking the user.

#include <optional>
#include <string_view>

#include "kit/receive/auto_accept_policy.h"
#include "kit/trust/trust_verification.h"

namespace tidewick {

// Ordered as declared: none < pin < tidewickPair.
enum class SenderVerification { none, pin, tidewickPair };

std::string_view rawValue(SenderVerification verification);
template <>
std::optional<SenderVerification> fromRaw<SenderVerification>(std::string_view text);

struct TrustPolicy {
    // The fields of a trusted-device record that the decision reads.
    struct DeviceTerms {
        bool autoAccept = false;
        TrustVerification verification = TrustVerification::none;
        bool identityChanged = false;
    };

    static bool shouldAutoAccept(AutoAcceptPolicy policy, const std::optional<DeviceTerms>& device,
                                 SenderVerification verification);

    // Any trusted-device record type with those three fields.
    template <typename Device>
    requires requires(const Device& d) {
        d.autoAccept;
        d.verification;
        d.identityChanged;
    }
    static bool shouldAutoAccept(AutoAcceptPolicy policy, const std::optional<Device>& device,
                                 SenderVerification verification) {
        std::optional<DeviceTerms> terms;
        if (device)
            terms = DeviceTerms{.autoAccept = device->autoAccept,
                                .verification = device->verification,
                                .identityChanged = device->identityChanged};
        return shouldAutoAccept(policy, terms, verification);
    }

    // The verification to record when the user chooses to always accept this sender.
    static std::optional<TrustVerification> alwaysAcceptVerification(
        SenderVerification verification);
};

}  // namespace tidewick

/*
 * Translates the two verification enums to and from their stored texts and decides whether a
 * request skips the user's prompt. The decision combines the user's policy, the stored terms of
 * the device and how this particular request was verified. alwaysAcceptVerification() works in the
 * other direction, turning a request's verification into the value to store.
 */
#include "kit/trust/trust_policy.h"

#include <string>

#include "kit/common/raw_value.h"

namespace tidewick {

namespace {

constexpr RawTable<TrustVerification, 3> kTrustVerifications{{
    {TrustVerification::none, "none"},
    {TrustVerification::pin, "pin"},
    {TrustVerification::tidewickPair, "tidewickPair"},
}};

constexpr RawTable<SenderVerification, 3> kSenderVerifications{{
    {SenderVerification::none, "none"},
    {SenderVerification::pin, "pin"},
    {SenderVerification::tidewickPair, "tidewickPair"},
}};

}  // namespace

std::string_view rawValue(TrustVerification verification) {
    return raw_table::text(kTrustVerifications, verification, "none");
}

template <>
std::optional<TrustVerification> fromRaw<TrustVerification>(std::string_view text) {
    return raw_table::match(kTrustVerifications, text);
}

void to_json(Json& json, TrustVerification verification) {
    rawToJson(json, verification);
}

void from_json(const Json& json, TrustVerification& verification) {
    verification = rawFromJson<TrustVerification>(json, "verification");
}

std::string_view rawValue(SenderVerification verification) {
    return raw_table::text(kSenderVerifications, verification, "none");
}

template <>
std::optional<SenderVerification> fromRaw<SenderVerification>(std::string_view text) {
    return raw_table::match(kSenderVerifications, text);
}

bool TrustPolicy::shouldAutoAccept(AutoAcceptPolicy policy,
                                   const std::optional<DeviceTerms>& device,
                                   SenderVerification verification) {
    // Comes first on purpose of the result: under this policy even unknown senders and devices
    // with a changed identity are accepted, as no later check runs.
    if (policy == AutoAcceptPolicy::everyone)
        return true;
    if (!device)
        return false;
    // Any one of these sends the request back to the user, including for paired devices.
    if (!device->autoAccept || device->verification == TrustVerification::none ||
        device->identityChanged)
        return false;
    // A paired device must prove the pairing on every request, whatever the setting.
    if (device->verification == TrustVerification::tidewickPair)
        return verification == SenderVerification::tidewickPair;
    // Only pin-verified devices get here. With `trustedDevices`, a sender verified by pin or by
    // pairing is accepted; one with `none` is not, even though its device is known.
    return verification != SenderVerification::none && policy == AutoAcceptPolicy::trustedDevices;
}

std::optional<TrustVerification> TrustPolicy::alwaysAcceptVerification(
    SenderVerification verification) {
    switch (verification) {
        case SenderVerification::none:
            // An unverified sender gives nothing to record, in line with shouldAutoAccept(), which
            // refuses devices stored with `none`.
            return std::nullopt;
        case SenderVerification::pin:
            return TrustVerification::pin;
        case SenderVerification::tidewickPair:
            return TrustVerification::tidewickPair;
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new enumerator is left out.
    return std::nullopt;
}

}  // namespace tidewick

#include "kit/trust/trust_policy.h"

#include <string>

namespace tidewick {

std::string_view rawValue(TrustVerification verification) {
    switch (verification) {
        case TrustVerification::none:
            return "none";
        case TrustVerification::pin:
            return "pin";
        case TrustVerification::tidewickPair:
            return "tidewickPair";
    }
    return "none";
}

template <>
std::optional<TrustVerification> fromRaw<TrustVerification>(std::string_view text) {
    for (auto v :
         {TrustVerification::none, TrustVerification::pin, TrustVerification::tidewickPair})
        if (rawValue(v) == text)
            return v;
    return std::nullopt;
}

void to_json(Json& json, TrustVerification verification) {
    json = std::string(rawValue(verification));
}

void from_json(const Json& json, TrustVerification& verification) {
    const auto text = jsonValue<std::string>(json);
    const auto parsed = fromRaw<TrustVerification>(text);
    if (!parsed)
        throw JsonError("Unknown verification \"" + text + "\"");
    verification = *parsed;
}

std::string_view rawValue(SenderVerification verification) {
    switch (verification) {
        case SenderVerification::none:
            return "none";
        case SenderVerification::pin:
            return "pin";
        case SenderVerification::tidewickPair:
            return "tidewickPair";
    }
    return "none";
}

template <>
std::optional<SenderVerification> fromRaw<SenderVerification>(std::string_view text) {
    for (auto v :
         {SenderVerification::none, SenderVerification::pin, SenderVerification::tidewickPair})
        if (rawValue(v) == text)
            return v;
    return std::nullopt;
}

bool TrustPolicy::shouldAutoAccept(AutoAcceptPolicy policy,
                                   const std::optional<DeviceTerms>& device,
                                   SenderVerification verification) {
    if (policy == AutoAcceptPolicy::everyone)
        return true;
    if (!device)
        return false;
    if (!device->autoAccept || device->verification == TrustVerification::none ||
        device->identityChanged)
        return false;
    // A paired device must prove the pairing on every request, whatever the setting.
    if (device->verification == TrustVerification::tidewickPair)
        return verification == SenderVerification::tidewickPair;
    return verification != SenderVerification::none && policy == AutoAcceptPolicy::trustedDevices;
}

std::optional<TrustVerification> TrustPolicy::alwaysAcceptVerification(
    SenderVerification verification) {
    switch (verification) {
        case SenderVerification::none:
            return std::nullopt;
        case SenderVerification::pin:
            return TrustVerification::pin;
        case SenderVerification::tidewickPair:
            return TrustVerification::tidewickPair;
    }
    return std::nullopt;
}

}  // namespace tidewick

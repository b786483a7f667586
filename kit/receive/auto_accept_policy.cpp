#include "kit/receive/auto_accept_policy.h"

#include <string>

namespace tidewick {

std::string_view rawValue(AutoAcceptPolicy policy) {
    switch (policy) {
        case AutoAcceptPolicy::off:
            return "off";
        case AutoAcceptPolicy::trustedDevices:
            return "trustedDevices";
        case AutoAcceptPolicy::everyone:
            return "everyone";
    }
    return "off";
}

template <>
std::optional<AutoAcceptPolicy> fromRaw<AutoAcceptPolicy>(std::string_view text) {
    for (auto policy : auto_accept_policy::allCases)
        if (rawValue(policy) == text)
            return policy;
    return std::nullopt;
}

void to_json(Json& json, AutoAcceptPolicy policy) {
    json = std::string(rawValue(policy));
}

void from_json(const Json& json, AutoAcceptPolicy& policy) {
    auto text = jsonValue<std::string>(json);
    auto parsed = fromRaw<AutoAcceptPolicy>(text);
    if (!parsed)
        throw JsonError("Unknown auto-accept policy \"" + text + "\"");
    policy = *parsed;
}

}  // namespace tidewick

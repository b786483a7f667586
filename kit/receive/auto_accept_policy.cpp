#include "kit/receive/auto_accept_policy.h"

#include <string>

namespace tidewick {

namespace {

constexpr RawTable<AutoAcceptPolicy, 3> kPolicies{{
    {AutoAcceptPolicy::off, "off"},
    {AutoAcceptPolicy::trustedDevices, "trustedDevices"},
    {AutoAcceptPolicy::everyone, "everyone"},
}};
static_assert(raw_table::cases(kPolicies) == auto_accept_policy::allCases);

}  // namespace

std::string_view rawValue(AutoAcceptPolicy policy) {
    return raw_table::text(kPolicies, policy, "off");
}

template <>
std::optional<AutoAcceptPolicy> fromRaw<AutoAcceptPolicy>(std::string_view text) {
    return raw_table::match(kPolicies, text);
}

void to_json(Json& json, AutoAcceptPolicy policy) {
    rawToJson(json, policy);
}

void from_json(const Json& json, AutoAcceptPolicy& policy) {
    policy = rawFromJson<AutoAcceptPolicy>(json, "auto-accept policy");
}

}  // namespace tidewick

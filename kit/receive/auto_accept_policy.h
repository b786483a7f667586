#pragma once
// Which incoming transfers are accepted without asking the user.

#include <optional>
#include <string_view>

#include "kit/foundations/json.h"

namespace tidewick {

enum class AutoAcceptPolicy { off, trustedDevices, everyone };

inline constexpr AutoAcceptPolicy kAllAutoAcceptPolicies[] = {
    AutoAcceptPolicy::off, AutoAcceptPolicy::trustedDevices, AutoAcceptPolicy::everyone};

std::string_view rawValue(AutoAcceptPolicy policy);

// Raw-value enumerations are read back with `fromRaw<E>(text)`: exact text, else nullopt.
template <typename E>
std::optional<E> fromRaw(std::string_view text);
template <>
std::optional<AutoAcceptPolicy> fromRaw<AutoAcceptPolicy>(std::string_view text);

void to_json(Json& json, AutoAcceptPolicy policy);
// An unknown text fails the record (JsonError).
void from_json(const Json& json, AutoAcceptPolicy& policy);

}  // namespace tidewick

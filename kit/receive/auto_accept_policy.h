#pragma once
// Which incoming transfers are accepted without asking the user.

#include <array>
#include <optional>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"

namespace tidewick {

enum class AutoAcceptPolicy { off, trustedDevices, everyone };

namespace auto_accept_policy {
inline constexpr std::array<AutoAcceptPolicy, 3> allCases = {
    AutoAcceptPolicy::off, AutoAcceptPolicy::trustedDevices, AutoAcceptPolicy::everyone};
}  // namespace auto_accept_policy

std::string_view rawValue(AutoAcceptPolicy policy);
template <>
std::optional<AutoAcceptPolicy> fromRaw<AutoAcceptPolicy>(std::string_view text);

void to_json(Json& json, AutoAcceptPolicy policy);
// An unknown text fails the record (JsonError).
void from_json(const Json& json, AutoAcceptPolicy& policy);

}  // namespace tidewick

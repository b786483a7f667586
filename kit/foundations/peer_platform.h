#pragma once
// The kind of device on the other end, the ways of sending that reach it, and which to prefer.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/foundations/transfer_route.h"

namespace tidewick {

enum class PeerPlatform { mac, iPhone, iPad, android, windows, linux, browser };

std::string_view rawValue(PeerPlatform platform);
template <>
std::optional<PeerPlatform> fromRaw<PeerPlatform>(std::string_view text);
template <>
std::span<const PeerPlatform> allCases<PeerPlatform>();

std::string_view displayName(PeerPlatform platform);
const std::vector<TransferRoute>& supportedRoutes(PeerPlatform platform);
// `hasTidewick`: the other device runs our receiver; `sameNetwork`: it shares our local network.
std::optional<TransferRoute> preferredRoute(PeerPlatform platform, bool hasTidewick,
                                            bool sameNetwork);

void to_json(Json& json, PeerPlatform platform);
void from_json(const Json& json, PeerPlatform& platform);  // JsonError on an unknown text

}  // namespace tidewick

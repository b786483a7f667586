#pragma once
// The way a transfer travels. History entries store it as its raw text.

#include <functional>
#include <optional>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"

namespace tidewick {

enum class TransferRoute {
    localNetwork,  // LocalSend v2 over the local network
    browserLink,   // a browser link served by this machine
    bluetooth,     // object push over Bluetooth
};

std::string_view rawValue(TransferRoute route);
template <>
std::optional<TransferRoute> fromRaw<TransferRoute>(std::string_view text);

void to_json(Json& json, TransferRoute route);
void from_json(const Json& json, TransferRoute& route);  // JsonError on an unknown text

}  // namespace tidewick

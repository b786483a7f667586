/*
 * Converts a transfer route to its fixed text and back through a single table, which keeps both
 * directions and the JSON form in step.
 */
#include "kit/foundations/transfer_route.h"

#include <string>

namespace tidewick {

namespace {

// Stored history holds these texts, so changing one makes older entries unreadable; a new route
// needs its own row and a larger size.
constexpr RawTable<TransferRoute, 3> kTransferRoutes{{
    {TransferRoute::localNetwork, "localNetwork"},
    {TransferRoute::browserLink, "browserLink"},
    {TransferRoute::bluetooth, "bluetooth"},
}};

}  // namespace

std::string_view rawValue(TransferRoute route) {
    return raw_table::text(kTransferRoutes, route);
}

template <>
std::optional<TransferRoute> fromRaw<TransferRoute>(std::string_view text) {
    return raw_table::match(kTransferRoutes, text);
}

void to_json(Json& json, TransferRoute route) {
    rawToJson(json, route);
}

void from_json(const Json& json, TransferRoute& route) {
    route = rawFromJson<TransferRoute>(json, "transfer route");
}

}  // namespace tidewick

#include "kit/foundations/transfer_route.h"

#include <string>

namespace tidewick {

std::string_view rawValue(TransferRoute route) {
    switch (route) {
        case TransferRoute::localNetwork:
            return "localNetwork";
        case TransferRoute::browserLink:
            return "browserLink";
        case TransferRoute::bluetooth:
            return "bluetooth";
    }
    return {};
}

template <>
std::optional<TransferRoute> fromRaw<TransferRoute>(std::string_view text) {
    for (auto route :
         {TransferRoute::localNetwork, TransferRoute::browserLink, TransferRoute::bluetooth}) {
        if (rawValue(route) == text)
            return route;
    }
    return std::nullopt;
}

void to_json(Json& json, TransferRoute route) {
    json = std::string(rawValue(route));
}

void from_json(const Json& json, TransferRoute& route) {
    auto text = jsonValue<std::string>(json);
    auto parsed = fromRaw<TransferRoute>(text);
    if (!parsed)
        throw JsonError("Unknown transfer route \"" + text + "\"");
    route = *parsed;
}

}  // namespace tidewick

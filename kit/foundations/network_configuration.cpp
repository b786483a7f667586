/*
 * Holds the rules for the user's network settings: which values are valid, how they are repaired,
 * how they travel to and from JSON, and how a typed address is split into host and port. Reading
 * JSON stores the values as they come, so a caller that needs them in range has to call
 * sanitized() afterwards. Interface kinds convert to and from text through one table, which the
 * JSON functions depend on too. Address parsing stands apart from the settings and takes its
 * default port from the caller.
 */
#include "kit/foundations/network_configuration.h"

#include <algorithm>
#include <vector>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/text.h"

namespace tidewick {
namespace {

// These texts are the stored form, so changing one makes settings already saved with it
// unreadable. The text shown to the user comes from displayName instead.
constexpr RawTable<InterfaceKind, 3> kInterfaceKinds{{
    {InterfaceKind::wifi, "wifi"},
    {InterfaceKind::ethernet, "ethernet"},
    {InterfaceKind::thunderboltBridge, "thunderboltBridge"},
}};
constexpr auto kInterfaceKindCases = raw_table::cases(kInterfaceKinds);

}  // namespace

std::string_view rawValue(InterfaceKind kind) {
    return raw_table::text(kInterfaceKinds, kind);
}

template <>
std::span<const InterfaceKind> allCases<InterfaceKind>() {
    return kInterfaceKindCases;
}

template <>
std::optional<InterfaceKind> fromRaw<InterfaceKind>(std::string_view text) {
    return raw_table::match(kInterfaceKinds, text);
}

std::string_view displayName(InterfaceKind kind) {
    switch (kind) {
        case InterfaceKind::wifi:
            return "Wi-Fi";
        case InterfaceKind::ethernet:
            return "Ethernet";
        case InterfaceKind::thunderboltBridge:
            return "Network Bridge";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

void to_json(Json& json, InterfaceKind kind) {
    rawToJson(json, kind);
}

void from_json(const Json& json, InterfaceKind& kind) {
    kind = rawFromJson<InterfaceKind>(json, "interface kind");
}

// The name is compared without regard to case and before the type, so "Bridge0" is a bridge even
// when no type is known. The type texts must match exactly; any other type leaves the interface
// unclassified.
std::optional<InterfaceKind> interface_kind::classify(std::string_view bsdName,
                                                      std::optional<std::string_view> type) {
    if (lowercased(bsdName).starts_with("bridge"))
        return InterfaceKind::thunderboltBridge;
    if (!type)
        return std::nullopt;
    if (*type == "Bridge")
        return InterfaceKind::thunderboltBridge;
    if (*type == "IEEE80211")
        return InterfaceKind::wifi;
    if (*type == "Ethernet")
        return InterfaceKind::ethernet;
    return std::nullopt;
}

bool NetworkConfiguration::isValidPort(std::int64_t port) {
    return port >= 1024 && port <= 65535;
}

// Accepts four decimal pieces of 0 to 255 whose first is 224 to 239, the IPv4 multicast range.
// Empty pieces are kept by the split, so "224.0.0" fails with three pieces and "224.0.0.1." with
// five.
bool NetworkConfiguration::isValidMulticastGroup(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == text.npos ? text.npos : dot - start));
        if (dot == text.npos)
            break;
        start = dot + 1;
    }
    if (pieces.size() != 4)
        return false;
    // -1 marks that no piece has been read yet. Parsed values are never negative, so only the
    // first piece is stored, even when it is 0.
    std::int64_t first = -1;
    for (const auto piece : pieces) {
        // Non-ASCII fails, so counting bytes counts the characters.
        if (piece.empty() || piece.size() > 3)
            return false;
        if (std::any_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) != 0; }))
            return false;
        auto value = parseInt64InRange(piece, 0, 255);
        if (!value)
            return false;
        if (first < 0)
            first = *value;
    }
    return first >= 224 && first <= 239;
}

NetworkConfiguration NetworkConfiguration::sanitized() const {
    NetworkConfiguration result = *this;
    if (!isValidPort(result.port))
        result.port = defaultPort;
    if (!isValidMulticastGroup(result.multicastGroup))
        result.multicastGroup = std::string(defaultMulticastGroup);
    // An empty set would allow no interface at all; it becomes absent, which means every
    // interface.
    if (result.allowedInterfaces && result.allowedInterfaces->empty())
        result.allowedInterfaces.reset();
    // NaN is out of every range: it takes the default rather than poisoning the timers.
    if (!(result.discoveryTimeout == result.discoveryTimeout))
        result.discoveryTimeout = defaultDiscoveryTimeout;
    // Clamping has to follow the NaN test, since NaN compares false with both bounds and would
    // pass through unchanged. A timeout of 0.2 becomes 0.5 and 9 becomes 5.
    result.discoveryTimeout =
        std::clamp(result.discoveryTimeout, minimumDiscoveryTimeout, maximumDiscoveryTimeout);
    return result;
}

void to_json(Json& json, const NetworkConfiguration& configuration) {
    json = Json::object();
    json["port"] = configuration.port;
    json["multicastGroup"] = configuration.multicastGroup;
    json["encryption"] = configuration.encryption;
    // The key is left out when no choice was made, and reading takes a missing key as absent
    // again. An empty set is written as an empty array, so the two stay distinct.
    if (configuration.allowedInterfaces) {
        Json kinds = Json::array();
        for (auto kind : *configuration.allowedInterfaces)
            kinds.push_back(kind);
        json["allowedInterfaces"] = std::move(kinds);
    }
    json["discoveryTimeout"] = configuration.discoveryTimeout;
}

void from_json(const Json& json, NetworkConfiguration& configuration) {
    configuration.port = required<std::int64_t>(json, "port");
    configuration.multicastGroup = required<std::string>(json, "multicastGroup");
    configuration.encryption = required<bool>(json, "encryption");
    // Going through a set drops duplicate kinds and fixes their order, so equal choices compare
    // equal however they were listed.
    if (auto kinds = optional<std::vector<InterfaceKind>>(json, "allowedInterfaces")) {
        configuration.allowedInterfaces = std::set<InterfaceKind>(kinds->begin(), kinds->end());
    } else {
        configuration.allowedInterfaces.reset();
    }
    configuration.discoveryTimeout = required<double>(json, "discoveryTimeout");
}

namespace {

// Wider than isValidPort, which starts at 1024: a typed address may name a low port such as 443 on
// another device.
std::optional<std::int64_t> portFromText(std::string_view text) {
    return parseInt64InRange(text, 1, 65535);
}

}  // namespace

std::optional<TypedAddress> AddressInput::parse(std::string_view input, std::int64_t defaultPort) {
    // `text` below only views this string, so it must live until the function returns; the results
    // copy their host out of it.
    const std::string trimmed = trimWhitespaceAndNewlines(input);
    std::string_view text = trimmed;
    if (ascii::startsWithIgnoringCase(text, "https://"))
        text.remove_prefix(8);
    if (ascii::startsWithIgnoringCase(text, "http://"))
        text.remove_prefix(7);
    text = text.substr(0, text.find('/'));
    if (text.empty())
        return std::nullopt;

    if (text.front() == '[') {
        if (const auto close = text.find(']'); close != text.npos) {
            const auto host = text.substr(1, close - 1);
            if (host.empty())
                return std::nullopt;
            // What follows the bracket must be nothing or a colon and port: "[fe80::1]:8080" gives
            // host "fe80::1" and port 8080, while "[fe80::1]8080" is refused.
            const auto rest = text.substr(close + 1);
            if (rest.empty())
                return TypedAddress{std::string(host), defaultPort};
            if (rest.front() != ':')
                return std::nullopt;
            auto port = portFromText(rest.substr(1));
            if (!port)
                return std::nullopt;
            return TypedAddress{std::string(host), *port};
        }
    }
    // Exactly one colon separates host and port. Two or more are taken as a bare IPv6 address, so
    // "fe80::1" stays whole and gets the default port.
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons == 1) {
        const auto colon = text.find(':');
        const auto host = text.substr(0, colon);
        if (host.empty())
            return std::nullopt;
        auto port = portFromText(text.substr(colon + 1));
        if (!port)
            return std::nullopt;
        return TypedAddress{std::string(host), *port};
    }
    if (text.find(' ') != text.npos)
        return std::nullopt;
    return TypedAddress{std::string(text), defaultPort};
}

}  // namespace tidewick

// Covers the same fields as ==, so equal configurations hash alike; a field added to the struct
// belongs here as well.
std::size_t std::hash<tidewick::NetworkConfiguration>::operator()(
    const tidewick::NetworkConfiguration& configuration) const noexcept {
    std::size_t seed = std::hash<std::int64_t>()(configuration.port);
    auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::string>()(configuration.multicastGroup));
    combine(configuration.encryption ? 1 : 0);
    if (configuration.allowedInterfaces) {
        // The set iterates in sorted order, so equal sets mix in the same sequence. Adding 3 keeps
        // the kinds at 3 to 5, apart from the 2 that stands for an absent set.
        for (auto kind : *configuration.allowedInterfaces)
            combine(static_cast<std::size_t>(kind) + 3);
    } else {
        combine(2);
    }
    combine(std::hash<double>()(configuration.discoveryTimeout));
    return seed;
}

#pragma once
// The user's network settings, the interface classes they may allow, and typed addresses.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"

namespace tidewick {

// The classes of interface a user may allow for discovery and transfers. On Linux the third is a
// network bridge (a "bridge" link in /sys/class/net, such as br0), shown as "Network Bridge";
// its stored value stays "thunderboltBridge", so settings stored before read the same.
enum class InterfaceKind { wifi, ethernet, thunderboltBridge };

std::string_view rawValue(InterfaceKind kind);
template <>
std::optional<InterfaceKind> fromRaw<InterfaceKind>(std::string_view text);
template <>
std::span<const InterfaceKind> allCases<InterfaceKind>();
std::string_view displayName(InterfaceKind kind);
void to_json(Json& json, InterfaceKind kind);
void from_json(const Json& json, InterfaceKind& kind);  // JsonError on an unknown text

namespace interface_kind {
// `type` is the interface-type text of the network configuration ("IEEE80211", "Ethernet",
// "Bridge"); names starting with "bridge" are bridges whatever the type.
std::optional<InterfaceKind> classify(std::string_view bsdName,
                                      std::optional<std::string_view> type);
// Every interface this machine lists, by name, with its class; unclassified ones are left out.
// Here the type comes from /sys/class/net (see network_interface.cpp).
std::map<std::string, InterfaceKind> currentClassification();
}  // namespace interface_kind

struct NetworkConfiguration {
    static constexpr std::int64_t defaultPort = 53317;
    static constexpr std::string_view defaultMulticastGroup = "224.0.0.167";
    static constexpr double defaultDiscoveryTimeout = 1.5;
    static constexpr double minimumDiscoveryTimeout = 0.5;  // discoveryTimeoutRange
    static constexpr double maximumDiscoveryTimeout = 5.0;

    std::int64_t port = defaultPort;
    std::string multicastGroup = std::string(defaultMulticastGroup);
    bool encryption = true;
    std::optional<std::set<InterfaceKind>> allowedInterfaces{};  // absent: every interface
    double discoveryTimeout = defaultDiscoveryTimeout;

    static NetworkConfiguration defaults() { return {}; }
    static bool isValidPort(std::int64_t port);
    static bool isValidMulticastGroup(std::string_view text);
    // A copy brought into range; never fails.
    NetworkConfiguration sanitized() const;

    friend bool operator==(const NetworkConfiguration&, const NetworkConfiguration&) = default;
};
void to_json(Json& json, const NetworkConfiguration& configuration);
void from_json(const Json& json, NetworkConfiguration& configuration);  // does not sanitise

// A host and port as the user typed them.
struct TypedAddress {
    std::string host;
    std::int64_t port = 0;
    friend bool operator==(const TypedAddress&, const TypedAddress&) = default;
};

namespace AddressInput {
// A bare host, "host:port", "[v6]" or "[v6]:port", or a pasted "http(s)://" address with a
// path. The host is given as typed; nullopt for anything that is none of these.
std::optional<TypedAddress> parse(std::string_view text, std::int64_t defaultPort);
}  // namespace AddressInput

}  // namespace tidewick

template <>
struct std::hash<tidewick::NetworkConfiguration> {
    std::size_t operator()(const tidewick::NetworkConfiguration& configuration) const noexcept;
};

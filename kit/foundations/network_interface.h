#pragma once
// This machine's IPv4 interface addresses, their rough kind, the allowed-class filter, and the
// addresses to sweep around each one.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/foundations/network_configuration.h"
#include "kit/common/raw_value.h"

struct ifaddrs;

namespace tidewick {

struct NetworkInterface {
    enum class Kind { lan, vpn, loopback, other };

    std::string name;     // as the system gives it, in its own letter case
    std::string address;  // dotted quad
    std::string netmask;  // dotted quad; "255.255.255.0" when the system gives none
    bool isUp = false;    // up and running
    bool supportsMulticast = false;

    // One record per IPv4 address, in the system's order; empty when the list cannot be read.
    static std::vector<NetworkInterface> current();
    // The same from a list the caller holds (the system's, or one built by hand).
    static std::vector<NetworkInterface> fromAddressList(const ifaddrs* list);

    Kind kind() const;
    // The addresses of this interface's network, widened to at most a /24, without the
    // interface's own address, ascending. Empty for /31, /32 or unparsable texts.
    std::vector<std::string> scanTargets() const;

    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

std::string_view rawValue(NetworkInterface::Kind kind);
template <>
std::optional<NetworkInterface::Kind> fromRaw<NetworkInterface::Kind>(std::string_view text);

// The interfaces that are up and of kind `lan`, in order.
std::vector<NetworkInterface> lan(const std::vector<NetworkInterface>& interfaces);
// Loopback, VPN and other interfaces pass; a local-network one passes when `classification`
// knows its name and its class is allowed.
std::vector<NetworkInterface> filtered(const std::vector<NetworkInterface>& interfaces,
                                       const std::set<InterfaceKind>& allowed,
                                       const std::map<std::string, InterfaceKind>& classification);

// The interface type the network configuration would report for a Linux interface, from its
// folder in /sys/class/net: "IEEE80211", "Bridge", "Ethernet", or nullopt.
std::optional<std::string> linuxInterfaceType(const std::string& name,
                                              const std::string& sysClassNet = "/sys/class/net");

}  // namespace tidewick

// Consistent with ==: every field counts.
template <>
struct std::hash<tidewick::NetworkInterface> {
    std::size_t operator()(const tidewick::NetworkInterface& value) const noexcept;
};

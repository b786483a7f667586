#pragma once
// The IPv4 addresses a browser link can listen on, best first, and the rule that admits a peer
// to a link on one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace tidewick {

struct BrowserLinkInterface {
    std::string name;     // the system's interface name
    std::string address;  // dotted decimal
    std::string netmask;  // dotted decimal

    std::string id() const { return name + "/" + address; }
    // The peer shares the interface's subnet, is this machine (127.0.0.1), or both the peer and
    // the interface are private.
    bool admits(std::string_view peer) const;

    friend bool operator==(const BrowserLinkInterface&, const BrowserLinkInterface&) = default;
};

namespace BrowserLinkInterfaces {

// The eligible interfaces of this machine, ranked; empty when they cannot be read.
std::vector<BrowserLinkInterface> current();
// The same from an address list the caller holds.
std::vector<BrowserLinkInterface> fromAddressList(const ifaddrs* list);
bool isEligible(std::string_view name, std::string_view address);
// Stable: equal scores keep the system's order for equal names, else names in Finder order.
std::vector<BrowserLinkInterface> ranked(std::vector<BrowserLinkInterface> interfaces);
// Dotted decimal (optionally IPv4-mapped, "::ffff:" in any case) to a number, first part most
// significant.
std::optional<std::uint32_t> ipv4(std::string_view text);
// 10/8, 172.16/12, 192.168/16 and the link-local 169.254/16.
bool isPrivate(std::uint32_t address);

}  // namespace BrowserLinkInterfaces

}  // namespace tidewick

template <>
struct std::hash<tidewick::BrowserLinkInterface> {
    std::size_t operator()(const tidewick::BrowserLinkInterface& value) const noexcept;
};

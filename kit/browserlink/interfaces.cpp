/*
 * Reads the machine's network interfaces, keeps the IPv4 addresses a link could listen on and puts
 * them in order of preference; a chosen one can then judge peers by address. The list goes through
 * the flag and family checks, then isEligible(), and ranked() sorts the rest by score(). The range
 * checks work on 32-bit numbers whose top byte is the first dotted part, and ipv4() makes these
 * from text. Nothing is kept between calls, so a change of network shows up with the next
 * current().
 */
#include "kit/browserlink/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "kit/common/ascii.h"
#include "kit/common/hash_combine.h"
#include "kit/common/text.h"

namespace tidewick {

namespace link_interfaces {

// Interfaces a phone on the same network cannot reach through: the product's list, then the
// Linux names it does not know (tunnels, VPN meshes, container and hypervisor links).
constexpr std::array<std::string_view, 30> excludedPrefixes = {
    "lo", "utun", "awdl", "llw", "gif", "stf", "anpi", "ipsec", "ppp", "vmnet", "docker", "veth",
    "br-", "virbr", "tailscale", "zt", "wg",
    // Linux
    "tun", "tap", "nordlynx", "lxcbr", "lxdbr", "podman", "cni", "flannel", "cali", "vxlan", "sit",
    "ip6tnl", "vboxnet"};

// Names of real network hardware: the product's "en", and Linux's Ethernet and Wi-Fi names.
constexpr std::array<std::string_view, 3> hardwarePrefixes = {"en", "eth", "wl"};

bool inRange(std::uint32_t address, std::uint32_t network, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == network;
}

bool isLinkLocal(std::uint32_t address) { return inRange(address, 0xA9FE0000, 16); }

// The cast holds for an AF_INET address. The text becomes an owned string, so it outlives the
// system's list.
std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

int score(const BrowserLinkInterface& interface) {
    int total = 0;
    for (auto prefix : hardwarePrefixes)
        if (interface.name.starts_with(prefix))
            total = 4;
    if (const auto address = BrowserLinkInterfaces::ipv4(interface.address))
        total += isLinkLocal(*address) ? 0 : (BrowserLinkInterfaces::isPrivate(*address) ? 3 : 1);
    return total;
}

}  // namespace link_interfaces

using namespace link_interfaces;

bool BrowserLinkInterface::admits(std::string_view peer) const {
    const auto peerAddress = BrowserLinkInterfaces::ipv4(peer);
    if (!peerAddress)
        return false;
    if (*peerAddress == 0x7F000001)
        return true;
    const auto own = BrowserLinkInterfaces::ipv4(address);
    const auto mask = BrowserLinkInterfaces::ipv4(netmask);
    if (!own || !mask)
        return false;
    if ((*own & *mask) == (*peerAddress & *mask))
        return true;
    return BrowserLinkInterfaces::isPrivate(*own) && BrowserLinkInterfaces::isPrivate(*peerAddress);
}

namespace BrowserLinkInterfaces {

std::optional<std::uint32_t> ipv4(std::string_view text) {
    if (text.size() >= 7 && ascii::lowercased(text.substr(0, 7)) == "::ffff:")
        text.remove_prefix(7);
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty test rejects empty text, "1..2" and a trailing dot. At most three digits keeps
        // the value below 1000, and leading zeros stay decimal, so "010" reads as 10.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int value = 0;
        for (char c : part)
            value = value * 10 + (c - '0');
        if (value > 255 || ++parts > 4)
            return std::nullopt;
        result = result << 8 | static_cast<std::uint32_t>(value);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts != 4)
        return std::nullopt;
    return result;
}

bool isPrivate(std::uint32_t address) {
    return inRange(address, 0x0A000000, 8) || inRange(address, 0xAC100000, 12) ||
           inRange(address, 0xC0A80000, 16) || isLinkLocal(address);
}

bool isEligible(std::string_view name, std::string_view address) {
    for (auto prefix : excludedPrefixes)
        if (name.starts_with(prefix))
            return false;
    const auto parsed = ipv4(address);
    if (!parsed)
        return false;
    return !inRange(*parsed, 0xE0000000, 4) && *parsed != 0 && !inRange(*parsed, 0x7F000000, 8) &&
           !inRange(*parsed, 0x64400000, 10);
}

std::vector<BrowserLinkInterface> ranked(std::vector<BrowserLinkInterface> interfaces) {
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const auto& a, const auto& b) {
        const int sa = score(a), sb = score(b);
        if (sa != sb)
            return sa > sb;
        if (a.name == b.name)
            return false;
        return localizedStandardCompare(a.name, b.name) < 0;
    });
    return interfaces;
}

// The caller keeps ownership of the list, and null gives an empty result. An interface with two
// IPv4 addresses has two entries here and can appear twice.
std::vector<BrowserLinkInterface> fromAddressList(const ifaddrs* list) {
    std::vector<BrowserLinkInterface> kept;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
            continue;
        BrowserLinkInterface interface{entry->ifa_name ? entry->ifa_name : "", dotted(entry->ifa_addr),
                                       dotted(entry->ifa_netmask)};
        if (isEligible(interface.name, interface.address))
            kept.push_back(std::move(interface));
    }
    return ranked(std::move(kept));
}

std::vector<BrowserLinkInterface> current() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // The result holds copies of the strings, so the system's list can be freed before returning.
    auto result = fromAddressList(list);
    ::freeifaddrs(list);
    return result;
}

}  // namespace BrowserLinkInterfaces

}  // namespace tidewick

// Combines the same three fields that operator== compares, so equal values hash alike.
std::size_t std::hash<tidewick::BrowserLinkInterface>::operator()(
    const tidewick::BrowserLinkInterface& value) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, value.name);
    tidewick::hashCombine(seed, value.address);
    tidewick::hashCombine(seed, value.netmask);
    return seed;
}

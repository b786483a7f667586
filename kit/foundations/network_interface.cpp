#include "kit/foundations/network_interface.h"

#include "kit/common/hash_combine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "kit/common/checked.h"
#include "kit/foundations/host_address.h"
#include "kit/common/text.h"

namespace tidewick {

namespace fs = std::filesystem;

namespace {

// Interface names by prefix, tested on the lower-cased name in this order. The first rows are
// the product's own lists; the rows marked Linux add this system's names, which the product's
// lists do not know.
struct NamePrefix {
    std::string_view prefix;
    NetworkInterface::Kind kind;
};
using K = NetworkInterface::Kind;
constexpr std::array kNamePrefixes = {
    // VPN and tunnel interfaces.
    NamePrefix{"utun", K::vpn},
    NamePrefix{"ipsec", K::vpn},
    NamePrefix{"ppp", K::vpn},
    NamePrefix{"tun", K::vpn},
    NamePrefix{"tap", K::vpn},
    NamePrefix{"wg", K::vpn},
    NamePrefix{"gpd", K::vpn},
    // Linux: mesh VPNs and their WireGuard devices.
    NamePrefix{"tailscale", K::vpn},
    NamePrefix{"zt", K::vpn},
    NamePrefix{"nordlynx", K::vpn},
    // Peer-to-peer links, IPv6 transition tunnels, container and virtual-machine bridges.
    NamePrefix{"awdl", K::other},
    NamePrefix{"llw", K::other},
    NamePrefix{"anpi", K::other},
    NamePrefix{"ap", K::other},
    NamePrefix{"gif", K::other},
    NamePrefix{"stf", K::other},
    NamePrefix{"docker", K::other},
    NamePrefix{"veth", K::other},
    NamePrefix{"virbr", K::other},
    // Linux: container networks, transition tunnels and hypervisor host links.
    NamePrefix{"br-", K::other},
    NamePrefix{"lxcbr", K::other},
    NamePrefix{"lxdbr", K::other},
    NamePrefix{"cni", K::other},
    NamePrefix{"flannel", K::other},
    NamePrefix{"cali", K::other},
    NamePrefix{"vxlan", K::other},
    NamePrefix{"podman", K::other},
    NamePrefix{"sit", K::other},
    NamePrefix{"ip6tnl", K::other},
    NamePrefix{"vboxnet", K::other},
    NamePrefix{"vmnet", K::other},
};

// Linux: names that say what the hardware is when sysfs shows no device behind the link (the
// veth "eth0" inside a container is the machine's network).
struct NameType {
    std::string_view prefix;
    std::string_view type;
};
constexpr std::array kLinuxNameTypes = {
    NameType{"eth", "Ethernet"},
    NameType{"en", "Ethernet"},
    NameType{"wl", "IEEE80211"},
};

std::string ipv4Text(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET)
        return {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    return dottedQuadString(ntohl(ipv4->sin_addr.s_addr));
}

// The scan-target reading of an IPv4 text: "."-separated, empty pieces dropped, four pieces,
// each an unsigned decimal (a sign allowed) below 256.
std::optional<std::uint32_t> parseIPv4(std::string_view text) {
    std::uint32_t value = 0;
    int pieces = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto dot = text.find('.', start);
        if (dot == text.npos)
            dot = text.size();
        const auto piece = text.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty())
            continue;
        auto number = parseUInt64(piece);
        if (!number || *number >= 256 || ++pieces > 4)
            return std::nullopt;
        value = (value << 8) | static_cast<std::uint32_t>(*number);
    }
    if (pieces != 4)
        return std::nullopt;
    return value;
}

constexpr RawTable<K, 4> kKinds{{
    {K::lan, "lan"},
    {K::vpn, "vpn"},
    {K::loopback, "loopback"},
    {K::other, "other"},
}};

std::string readFirstLine(const fs::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    return line;
}

}  // namespace

std::string_view rawValue(NetworkInterface::Kind kind) {
    return raw_table::text(kKinds, kind);
}

template <>
std::optional<NetworkInterface::Kind> fromRaw<NetworkInterface::Kind>(std::string_view text) {
    return raw_table::match(kKinds, text);
}

std::vector<NetworkInterface> NetworkInterface::fromAddressList(const ifaddrs* list) {
    std::vector<NetworkInterface> result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        NetworkInterface interface;
        interface.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        interface.address = ipv4Text(entry->ifa_addr);
        interface.netmask = ipv4Text(entry->ifa_netmask);
        if (interface.netmask.empty())
            interface.netmask = "255.255.255.0";
        const unsigned flags = entry->ifa_flags;
        // The system's own flag values (IFF_MULTICAST differs between systems).
        interface.isUp = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
        interface.supportsMulticast = (flags & IFF_MULTICAST) != 0;
        result.push_back(std::move(interface));
    }
    return result;
}

std::vector<NetworkInterface> NetworkInterface::current() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || list == nullptr)
        return {};
    auto result = fromAddressList(list);
    ::freeifaddrs(list);
    return result;
}

NetworkInterface::Kind NetworkInterface::kind() const {
    const std::string lower = lowercased(name);
    if (lower.starts_with("lo"))
        return K::loopback;
    for (const auto& row : kNamePrefixes) {
        if (lower.starts_with(row.prefix))
            return row.kind;
    }
    return K::lan;
}

std::vector<std::string> NetworkInterface::scanTargets() const {
    auto own = parseIPv4(address);
    auto mask = parseIPv4(netmask);
    if (!own || !mask)
        return {};
    // At most 254 hosts: the top 24 bits forced to ones (a /16 acts as a /24, a /25 stays).
    const std::uint32_t effective = *mask | 0xFFFFFF00u;
    const std::uint64_t network = *own & effective;
    const std::uint64_t broadcast = *own | ~effective;
    const std::uint64_t first = network + 1;
    std::vector<std::string> targets;
    if (first >= broadcast)
        return targets;
    targets.reserve(static_cast<std::size_t>(broadcast - first));
    for (std::uint64_t candidate = first; candidate < broadcast; ++candidate) {
        if (candidate != *own)
            targets.push_back(dottedQuadString(static_cast<std::uint32_t>(candidate)));
    }
    return targets;
}

std::vector<NetworkInterface> lan(const std::vector<NetworkInterface>& interfaces) {
    std::vector<NetworkInterface> result;
    for (const auto& interface : interfaces) {
        if (interface.isUp && interface.kind() == K::lan)
            result.push_back(interface);
    }
    return result;
}

std::vector<NetworkInterface> filtered(const std::vector<NetworkInterface>& interfaces,
                                       const std::set<InterfaceKind>& allowed,
                                       const std::map<std::string, InterfaceKind>& classification) {
    std::vector<NetworkInterface> result;
    for (const auto& interface : interfaces) {
        if (interface.kind() != K::lan) {
            result.push_back(interface);
            continue;
        }
        auto found = classification.find(interface.name);
        if (found != classification.end() && allowed.contains(found->second))
            result.push_back(interface);
    }
    return result;
}

std::optional<std::string> linuxInterfaceType(const std::string& name,
                                              const std::string& sysClassNet) {
    const fs::path folder = fs::path(sysClassNet) / name;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    if (fs::exists(folder / "wireless", error) || fs::exists(folder / "phy80211", error))
        return "IEEE80211";
    if (fs::exists(folder / "bridge", error))
        return "Bridge";
    if (fs::exists(folder / "tun_flags", error))
        return std::nullopt;  // tun and tap devices
    if (readFirstLine(folder / "type") != "1")
        return std::nullopt;  // not ARPHRD_ETHER
    // A link with a device behind it is hardware; a virtual one is Ethernet only by its name.
    if (fs::exists(folder / "device", error))
        return "Ethernet";
    const std::string lower = lowercased(name);
    for (const auto& row : kLinuxNameTypes) {
        if (lower.starts_with(row.prefix))
            return std::string(row.type);
    }
    return std::nullopt;
}

std::map<std::string, InterfaceKind> interface_kind::currentClassification() {
    std::map<std::string, InterfaceKind> result;
    std::error_code error;
    fs::directory_iterator entries("/sys/class/net", error);
    const fs::directory_iterator end;
    // An interface that vanishes while it is read ends the walk with what was found.
    for (; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const auto type = linuxInterfaceType(name);
        std::optional<std::string_view> typeView;
        if (type)
            typeView = *type;
        if (auto kind = classify(name, typeView))
            result.emplace(name, *kind);
    }
    return result;
}

}  // namespace tidewick

std::size_t std::hash<tidewick::NetworkInterface>::operator()(const tidewick::NetworkInterface& value) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, value.name);
    tidewick::hashCombine(seed, value.address);
    tidewick::hashCombine(seed, value.netmask);
    tidewick::hashCombine(seed, value.isUp);
    tidewick::hashCombine(seed, value.supportsMulticast);
    return seed;
}

/*
 * Checks how an interface record is classified by name, filtered, expanded into addresses to
 * sweep, read from the system's address list and hashed. Records are mostly built by hand, so
 * results do not hang on the machine; the exception is the end of FromAddressList, which reads the
 * real interfaces and needs a loopback address. Kind comes from the name alone, and both lan() and
 * filtered() build on it, so a change to the name table can shift what those two keep. The sweep
 * is checked twice, by fixed examples and against Python's own network arithmetic.
 */
#include "kit/foundations/network_interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <unordered_set>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "kit/foundations/host_address.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

using K = NetworkInterface::Kind;

// The defaults describe an interface that is up on a /24. Multicast is fixed to true here, so a
// case that needs it false has to build the record itself.
NetworkInterface interface(std::string name, std::string address = "192.168.1.20",
                           std::string netmask = "255.255.255.0", bool up = true) {
    return NetworkInterface{std::move(name), std::move(address), std::move(netmask), up, true};
}

TEST(NetworkInterface, KindByName) {
    // Near misses matter as much as the plain names: "br0" and "bridge0" are lan while "br-1a2b3c"
    // is other, so a bare "br" prefix must not be taken as other. "UTUN0" shows that upper case
    // does not change the result.
    const std::pair<std::string_view, K> cases[] = {
        {"en0", K::lan},
        {"lo0", K::loopback},
        {"lo", K::loopback},
        {"utun3", K::vpn},
        {"UTUN0", K::vpn},
        {"awdl0", K::other},
        {"llw0", K::other},
        {"bridge0", K::lan},
        {"ipsec0", K::vpn},
        {"ppp0", K::vpn},
        {"tun0", K::vpn},
        {"tap1", K::vpn},
        {"wg0", K::vpn},
        {"gpd0", K::vpn},
        {"anpi0", K::other},
        {"ap1", K::other},
        {"gif0", K::other},
        {"stf0", K::other},
        {"docker0", K::other},
        {"veth1a2b", K::other},
        {"virbr0", K::other},
        // Linux names
        {"eth0", K::lan},
        {"enp3s0", K::lan},
        {"wlp2s0", K::lan},
        {"tailscale0", K::vpn},
        {"ztabc", K::vpn},
        {"br-1a2b3c", K::other},
        {"lxcbr0", K::other},
        {"cni0", K::other},
        {"flannel.1", K::other},
        {"vboxnet0", K::other},
        {"sit0", K::other},
        {"br0", K::lan},
        {"long-name", K::loopback},  // a plain prefix test: "lo" starts it
    };
    for (auto [name, kind] : cases)
        EXPECT_EQ(interface(std::string(name)).kind(), kind) << name;
    // Each kind must survive the trip to its raw text and back. Reading raw text is
    // case-sensitive, unlike the name matching above, so "LAN" gives no kind.
    for (auto kind : {K::lan, K::vpn, K::loopback, K::other})
        EXPECT_EQ(fromRaw<K>(rawValue(kind)), kind);
    EXPECT_EQ(fromRaw<K>("LAN"), std::nullopt);
}

TEST(NetworkInterface, LanAndAllowedClassFilter) {
    auto en0 = interface("en0");
    auto en1 = interface("en1", "10.0.0.2");
    auto down = interface("en2", "10.0.1.2", "255.255.255.0", false);
    // At least one interface of each kind, plus a lan one that is down, so each reason for
    // dropping an entry is exercised.
    const std::vector<NetworkInterface> all = {en0,
                                               interface("lo0", "127.0.0.1", "255.0.0.0"),
                                               interface("utun3", "10.8.0.2"),
                                               interface("awdl0", "169.254.1.1"),
                                               en1,
                                               down};
    // lo0, utun3 and awdl0 fall out by kind and en2 because it is down. The vectors are compared
    // element by element, so input order must be kept too.
    EXPECT_EQ(lan(all), (std::vector{en0, en1}));

    auto names = [](const std::vector<NetworkInterface>& list) {
        std::vector<std::string> result;
        for (const auto& item : list)
            result.push_back(item.name);
        return result;
    };
    using V = std::vector<std::string>;
    // The allowed classes restrict lan-kind interfaces alone. With no classification en0, en1 and
    // en2 are unknown and dropped, while loopback, vpn and other entries pass whatever is allowed.
    EXPECT_EQ(names(filtered(all, {InterfaceKind::wifi}, {})), (V{"lo0", "utun3", "awdl0"}));
    const std::map<std::string, InterfaceKind> classes = {{"en0", InterfaceKind::wifi},
                                                          {"en1", InterfaceKind::ethernet},
                                                          {"en2", InterfaceKind::wifi}};
    EXPECT_EQ(names(filtered(all, {InterfaceKind::wifi}, classes)),
              (V{"en0", "lo0", "utun3", "awdl0", "en2"}));  // up or not
    EXPECT_EQ(names(filtered(all, {InterfaceKind::ethernet}, classes)),
              (V{"lo0", "utun3", "awdl0", "en1"}));
    // Class lookup uses the exact name: an entry for "EN0" does not cover "en0", which then counts
    // as unclassified and is dropped.
    const std::map<std::string, InterfaceKind> otherCase = {{"EN0", InterfaceKind::wifi}};
    EXPECT_EQ(names(filtered({en0}, {InterfaceKind::wifi}, otherCase)), V{});
}

TEST(NetworkInterface, ScanTargets) {
    // A /24 has 254 host addresses, .1 to .254; leaving out the interface's own gives 253.
    auto targets = interface("en0", "192.168.1.20").scanTargets();
    ASSERT_EQ(targets.size(), 253u);
    EXPECT_EQ(targets.front(), "192.168.1.1");
    EXPECT_EQ(targets.back(), "192.168.1.254");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "192.168.1.20"), 0);

    auto wide = interface("en0", "10.0.5.7", "255.255.0.0").scanTargets();
    ASSERT_EQ(wide.size(), 253u);
    EXPECT_EQ(wide.front(), "10.0.5.1");
    EXPECT_EQ(wide.back(), "10.0.5.254");

    EXPECT_EQ(interface("en0", "10.0.0.200", "255.255.255.128").scanTargets().size(), 125u);
    EXPECT_EQ(interface("en0", "10.0.0.1", "255.255.255.252").scanTargets(),
              std::vector<std::string>{"10.0.0.2"});
    // /31 and /32 have nothing between network and broadcast address. The other rows are
    // malformed: three octets, an octet above 255, a letter, empty text. They must give an empty
    // list rather than an error.
    for (auto [address, mask] :
         std::initializer_list<std::pair<const char*, const char*>>{{"10.0.0.1", "255.255.255.254"},
                                                                    {"10.0.0.1", "255.255.255.255"},
                                                                    {"10.0.0", "255.255.255.0"},
                                                                    {"10.0.0.1", "255.255.255.256"},
                                                                    {"10.0.0.x", "255.255.255.0"},
                                                                    {"", ""}}) {
        EXPECT_TRUE(interface("en0", address, mask).scanTargets().empty())
            << address << "/" << mask;
    }
    // Empty pieces are dropped and a sign is read.
    EXPECT_EQ(interface("en0", "10..0.0.+9", "255.255.255.0").scanTargets().size(), 253u);
}

// Random addresses and masks against Python's ipaddress, the mask widened to a /24 at most
// as the sweep does (/31 and /32 are left to the table above: Python lists hosts there).
TEST(NetworkInterface, ScanTargetsAgreeWithPython) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The fixed seed gives the same 200 cases on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<NetworkInterface> cases;
    std::ostringstream script;
    script << "import ipaddress\nfor a, p in [";
    for (int i = 0; i < 200; ++i) {
        const int prefix = 8 + static_cast<int>(random() % 23);  // /8 to /30
        // The prefix becomes a mask by shifting ones out to the left: /20 shifts by 12 and gives
        // 0xFFFFF000, that is 255.255.240.0.
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        const auto address = dottedQuadString(random());
        cases.push_back(interface("en0", address, dottedQuadString(mask)));
        // Python gets the prefix where our side gets the dotted mask. The comma after the last
        // tuple is legal in a Python list.
        script << "('" << address << "'," << prefix << "),";
    }
    // strict=False is needed because the address usually has host bits set, which ip_network would
    // otherwise refuse. One line is printed per case, in case order, which is how the results are
    // matched up below.
    script << "]:\n"
              "    net = ipaddress.ip_network(f'{a}/{max(p, 24)}', strict=False)\n"
              "    own = ipaddress.ip_address(a)\n"
              "    print(' '.join(str(h) for h in net.hosts() if h != own))\n";
    // The script travels inside double quotes on the command line, so it must keep to single
    // quotes and avoid characters the shell expands there.
    auto result = testing::runCommand("python3 -c \"" + script.str() + "\"");
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    for (const auto& item : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // Joined with single spaces just as Python prints them, so one string comparison covers
        // content, count and order.
        std::string ours;
        for (const auto& target : item.scanTargets())
            ours += (ours.empty() ? "" : " ") + target;
        EXPECT_EQ(ours, line) << item.address << "/" << item.netmask;
    }
}

TEST(NetworkInterface, FromAddressList) {
    auto ipv4 = [](const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &address.sin_addr);
        return address;
    };
    // The list entries below hold plain pointers to these locals, so they must stay alive until
    // fromAddressList has returned.
    sockaddr_in en0Address = ipv4("192.168.1.20"), en0Mask = ipv4("255.255.255.0");
    sockaddr_in noMaskAddress = ipv4("10.0.0.9"), secondAddress = ipv4("192.168.1.21");
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    char en0[] = "en0", en1[] = "en1", en2[] = "en2";
    ifaddrs e[5] = {};
    // Fields follow the glibc order: next, name, flags, address, netmask, broadcast or peer
    // address, data. Each entry points to the one after it and the last has a null next.
    e[0] = {&e[1],
            en0,
            IFF_UP | IFF_RUNNING | IFF_MULTICAST,
            reinterpret_cast<sockaddr*>(&en0Address),
            reinterpret_cast<sockaddr*>(&en0Mask),
            {},
            nullptr};
    // An IPv6 address produces no record.
    e[1] = {&e[2], en0, IFF_UP, reinterpret_cast<sockaddr*>(&v6), nullptr, {}, nullptr};
    e[2] = {&e[3], en1, IFF_UP, reinterpret_cast<sockaddr*>(&noMaskAddress), nullptr, {}, nullptr};
    // An entry may come without an address; it has to be skipped, not dereferenced.
    e[3] = {&e[4], en2, IFF_UP | IFF_RUNNING, nullptr, nullptr, {}, nullptr};
    // A second address on en0 becomes a record of its own. Its flags lack IFF_MULTICAST, so
    // multicast is false here though the first en0 record has it.
    e[4] = {nullptr,
            en0,
            IFF_UP | IFF_RUNNING,
            reinterpret_cast<sockaddr*>(&secondAddress),
            reinterpret_cast<sockaddr*>(&en0Mask),
            {},
            nullptr};
    EXPECT_EQ(NetworkInterface::fromAddressList(e),
              (std::vector<NetworkInterface>{
                  {"en0", "192.168.1.20", "255.255.255.0", true, true},
                  {"en1", "10.0.0.9", "255.255.255.0", false, false},  // up, not running
                  {"en0", "192.168.1.21", "255.255.255.0", true, false},
              }));
    EXPECT_TRUE(NetworkInterface::fromAddressList(nullptr).empty());
    // This machine always has its loopback address.
    auto current = NetworkInterface::current();
    EXPECT_TRUE(std::any_of(current.begin(), current.end(), [](const auto& item) {
        return item.kind() == K::loopback && item.address == "127.0.0.1";
    }));
}

}  // namespace
}  // namespace tidewick

namespace tidewick {
namespace {

TEST(NetworkInterfaceHash, EqualValuesHashAlikeAndEveryFieldCounts) {
    NetworkInterface lan{"eth0", "192.168.1.5", "255.255.255.0", true, true};
    std::hash<NetworkInterface> hash;
    EXPECT_EQ(hash(lan), hash(NetworkInterface{"eth0", "192.168.1.5", "255.255.255.0", true, true}));
    // One copy per field, each changed in that field alone, so a field left out of the hash shows
    // up as an equal value. A new field in the record needs a further copy here.
    std::vector<NetworkInterface> others(5, lan);
    others[0].name = "eth1";
    others[1].address = "192.168.1.6";
    others[2].netmask = "255.255.0.0";
    others[3].isUp = false;
    others[4].supportsMulticast = false;
    for (const auto& other : others)
        EXPECT_NE(hash(other), hash(lan)) << other.name << " " << other.address;
    // The repeated value collapses and the copy that differs just in isUp stays, leaving two. This
    // needs equality and hash to agree.
    std::unordered_set<NetworkInterface> set{lan, lan, others[3]};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tidewick

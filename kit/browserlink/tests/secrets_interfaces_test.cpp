/*
 * Checks the random tokens and PINs of a link, and the rules that pick a network interface and
 * decide which peers may reach it. Most interface tests use literal names and addresses, so their
 * results do not depend on the machine. One builds an address list by hand in the shape getifaddrs
 * returns, and the last compares the real list with the output of the ip tool.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <regex>

#include "kit/browserlink/interfaces.h"
#include "kit/browserlink/secrets.h"
#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

// The tokens are Base64 with "-" and "_" in place of "+" and "/". Each character carries 6 bits,
// so 24 bytes give 24 * 8 / 6 = 32 characters, and the 22 characters of a session id correspond to
// 16 bytes.
TEST(BrowserLinkSecretsTest, TokensAreUrlSafeWithoutPadding) {
    const std::regex alphabet("^[A-Za-z0-9_-]*$");
    const std::string token = BrowserLinkSecrets::token(BrowserLinkSecrets::tokenByteCount);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(std::regex_match(token, alphabet));
    EXPECT_NE(token, BrowserLinkSecrets::token(24));
    EXPECT_EQ(BrowserLinkSecrets::sessionID().size(), 22u);
    EXPECT_TRUE(std::regex_match(BrowserLinkSecrets::sessionID(), alphabet));
    EXPECT_EQ(BrowserLinkSecrets::token(0), "");

    // Two generators with the same seed must produce the same token, which shows that the bytes
    // come from the generator passed in. Three bytes fill four characters exactly.
    SeededRandom a(42), b(42);
    const std::string seeded = BrowserLinkSecrets::token(3, a);
    EXPECT_EQ(seeded, BrowserLinkSecrets::token(3, b));
    EXPECT_EQ(seeded.size(), 4u);
    // Lengths 1 to 39 cover each remainder modulo 3, and two of the three remainders would end in
    // "=" in padded Base64.
    for (std::size_t n = 1; n < 40; ++n)
        EXPECT_EQ(BrowserLinkSecrets::token(n, a).find('='), std::string::npos);
}

TEST(BrowserLinkSecretsTest, PinsHaveSixDigits) {
    const std::regex digits("^[0-9]{6}$");
    bool sawLeadingZero = false;
    for (int i = 0; i < 2000; ++i) {
        const std::string pin = BrowserLinkSecrets::pin();
        // The PIN is text and not a number, so leading zeros count among its six digits.
        ASSERT_TRUE(std::regex_match(pin, digits)) << pin;
        sawLeadingZero = sawLeadingZero || pin.front() == '0';
    }
    EXPECT_TRUE(sawLeadingZero);  // one in ten has one: missing it 2000 times is impossible
}

// Only the results are checked here, not the time taken. Texts of different length are unequal
// even when one is the start of the other, and two empty texts are equal.
TEST(BrowserLinkSecretsTest, ConstantTimeEquality) {
    EXPECT_TRUE(BrowserLinkSecrets::constantTimeEquals("abc123", std::string("abc123")));
    EXPECT_FALSE(BrowserLinkSecrets::constantTimeEquals("abc123", "abc124"));
    EXPECT_TRUE(BrowserLinkSecrets::constantTimeEquals("", ""));
    EXPECT_FALSE(BrowserLinkSecrets::constantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(BrowserLinkSecrets::constantTimeEquals("", "a"));
}

using Interface = BrowserLinkInterface;

TEST(BrowserLinkInterfacesTest, ParsesDottedAddressesStrictly) {
    EXPECT_EQ(BrowserLinkInterfaces::ipv4("192.168.1.20"), 0xC0A80114u);
    EXPECT_EQ(BrowserLinkInterfaces::ipv4("::FFFF:10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(BrowserLinkInterfaces::ipv4("::ffff:10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(BrowserLinkInterfaces::ipv4("0.0.0.0"), 0u);
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.0004", "1.2.3.256", "1..3.4", " 1.2.3.4", "1.2.3.4 ",
                            "", "a.b.c.d", "::1", "1.2.3.-4", "1.2.3.4."})
        EXPECT_EQ(BrowserLinkInterfaces::ipv4(bad), std::nullopt) << bad;
}

// Name and address must both pass: the first loop pairs tunnel, container and loopback names with
// a good address, the second pairs a good name with unusable addresses.
TEST(BrowserLinkInterfacesTest, EligibilityAndRanking) {
    for (const char* name : {"utun3", "awdl0", "llw0", "docker0", "tailscale0", "lo", "br-1a2b", "wg0", "tun0"})
        EXPECT_FALSE(BrowserLinkInterfaces::isEligible(name, "192.168.5.5")) << name;
    for (const char* address : {"100.64.1.1", "224.0.0.1", "0.0.0.0", "127.0.0.2", "nonsense"})
        EXPECT_FALSE(BrowserLinkInterfaces::isEligible("en0", address)) << address;
    EXPECT_TRUE(BrowserLinkInterfaces::isEligible("en0", "8.8.4.4"));

    const auto ranked = BrowserLinkInterfaces::ranked({
        {"bridge100", "192.168.2.1", "255.255.255.0"},
        {"en5", "169.254.3.4", "255.255.0.0"},
        {"en0", "192.168.1.20", "255.255.255.0"},
        {"en10", "10.0.0.2", "255.0.0.0"},
        {"en2", "10.0.0.3", "255.0.0.0"},
        {"en2", "10.0.0.1", "255.0.0.0"},
        {"wlp2s0", "192.168.9.9", "255.255.255.0"},
        {"x0", "8.8.8.8", "255.255.255.0"},
    });
    std::vector<std::string> order;
    for (const auto& interface : ranked)
        order.push_back(interface.id());
    EXPECT_EQ(order, (std::vector<std::string>{"en0/192.168.1.20", "en2/10.0.0.3", "en2/10.0.0.1", "en10/10.0.0.2",
                                               "wlp2s0/192.168.9.9", "en5/169.254.3.4", "bridge100/192.168.2.1",
                                               "x0/8.8.8.8"}));
}

TEST(BrowserLinkInterfacesTest, AdmitsPeers) {
    const Interface home{"en0", "192.168.1.20", "255.255.255.0"};
    for (const char* peer : {"192.168.1.99", "127.0.0.1", "10.1.2.3", "169.254.1.1", "::ffff:192.168.1.5"})
        EXPECT_TRUE(home.admits(peer)) << peer;
    for (const char* peer : {"8.8.8.8", "fe80::1", "::1", "127.0.0.2", ""})
        EXPECT_FALSE(home.admits(peer)) << peer;
    // With a public address, the subnet decides, so a private peer from elsewhere is refused. An
    // unreadable netmask admits not even a direct neighbour.
    const Interface publicNet{"en0", "203.0.113.5", "255.255.255.0"};
    EXPECT_TRUE(publicNet.admits("203.0.113.77"));
    EXPECT_FALSE(publicNet.admits("192.168.1.2"));
    EXPECT_FALSE((Interface{"en0", "192.168.1.20", "bad"}).admits("192.168.1.21"));
}

TEST(BrowserLinkInterfacesTest, ListsOnlyUpIPv4InterfacesWithNetmasks) {
    sockaddr_in addresses[4]{}, masks[4]{};
    ifaddrs entries[5]{};
    // Writable arrays, because ifa_name points to non-const characters.
    char names[5][16] = {"en0", "eth1", "docker0", "en9", "en3"};
    const char* texts[4] = {"192.168.1.20", "10.0.0.7", "172.17.0.1", "192.168.3.3"};
    for (int i = 0; i < 4; ++i) {
        addresses[i].sin_family = AF_INET;
        ::inet_pton(AF_INET, texts[i], &addresses[i].sin_addr);
        masks[i].sin_family = AF_INET;
        ::inet_pton(AF_INET, "255.255.255.0", &masks[i].sin_addr);
        entries[i].ifa_name = names[i];
        entries[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        entries[i].ifa_netmask = reinterpret_cast<sockaddr*>(&masks[i]);
        entries[i].ifa_flags = IFF_UP | IFF_RUNNING;
        // Links each entry to its successor. The loop stops before the fifth, whose next pointer
        // stays null and ends the list.
        entries[i].ifa_next = &entries[i + 1];
    }
    entries[3].ifa_flags = IFF_UP;  // not running
    // getifaddrs may return entries whose address is null, so the code under test has to check the
    // pointer before reading a family from it.
    entries[4].ifa_name = names[4];  // no address at all
    entries[4].ifa_flags = IFF_UP | IFF_RUNNING;
    const auto listed = BrowserLinkInterfaces::fromAddressList(entries);
    // Two of five remain: docker0 is dropped by name, en9 because it is not running, and en3
    // because it has no address.
    EXPECT_EQ(listed, (std::vector<Interface>{{"en0", "192.168.1.20", "255.255.255.0"},
                                             {"eth1", "10.0.0.7", "255.255.255.0"}}));
}

TEST(BrowserLinkInterfacesTest, CurrentAddressesAreThisMachines) {
    const std::string all = testing::commandOutput("ip -4 -o addr 2>/dev/null");
    for (const auto& interface : BrowserLinkInterfaces::current()) {
        EXPECT_FALSE(interface.name.starts_with("lo") || interface.name.starts_with("docker")) << interface.name;
        // The comparison is left out where the ip tool gives no output.
        if (!all.empty()) {
            EXPECT_NE(all.find(interface.address + "/"), std::string::npos) << interface.id();
        }
    }
}

}  // namespace
}  // namespace tidewick

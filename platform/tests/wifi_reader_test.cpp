/*
 * Feeds hand-built netlink attributes to the Wi-Fi parsers, so they can be tested without a
 * wireless card. Small builders wrap values as attributes and nest them the way nl80211 does; the
 * tests then compare the parsed fields, including for messages that are cut short. The last test
 * alone asks the real system.
 */
#include "platform/wifi_reader.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tidewick::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length field counts header and payload but not the padding, while the buffer is rounded up
// to 4 bytes. A 2-byte payload gives a length of 4 + 2 = 6 in a buffer of 8, with the rest zero.
Bytes attribute(std::uint16_t type, const Bytes& payload) {
    Bytes out(NLA_ALIGN(NLA_HDRLEN + payload.size()), 0);
    nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
    std::memcpy(out.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(out.data() + NLA_HDRLEN, payload.data(), payload.size());
    return out;
}

// Copies the value in the machine's own byte order, which netlink uses for these integers.
template <typename T>
Bytes raw(T value) {
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A station message as the kernel nests it: STA_INFO { TX_BITRATE { rates } }.
Bytes station(const Bytes& rates) {
    auto bitrate = attribute(NL80211_STA_INFO_TX_BITRATE, rates);
    // The signal attribute stands before the bitrate, so the reader has to step over it. Its
    // single byte also tests the padding: the length says 5, but the next attribute starts at 8.
    auto info =
        attribute(NL80211_ATTR_STA_INFO,
                  concat({attribute(NL80211_STA_INFO_SIGNAL, raw<std::int8_t>(-40)), bitrate}));
    return concat({attribute(NL80211_ATTR_IFINDEX, raw<std::uint32_t>(3)), info});
}

TEST(WiFiReader, ReadsTheTransmitRateOutOfNestedAttributes) {
    struct Case {
        const char* name;
        Bytes message;
        std::optional<double> rate;
    };
    // Rates come in units of 100 kbit/s and are expected in Mbit/s: 8667 becomes 866.7 and 540
    // becomes 54.0. In the first case the 16-bit field would give 100.0, which shows which one was
    // used. The three bytes of the truncated case are shorter than an attribute header.
    const Case cases[] = {
        {"32-bit rate wins",
         station(concat({attribute(NL80211_RATE_INFO_BITRATE, raw<std::uint16_t>(1000)),
                         attribute(NL80211_RATE_INFO_BITRATE32, raw<std::uint32_t>(8667))})),
         866.7},
        {"16-bit rate only", station(attribute(NL80211_RATE_INFO_BITRATE, raw<std::uint16_t>(540))),
         54.0},
        {"no rate", station(attribute(NL80211_RATE_INFO_MCS, raw<std::uint8_t>(7))), std::nullopt},
        {"no station info", attribute(NL80211_ATTR_IFINDEX, raw<std::uint32_t>(3)), std::nullopt},
        {"truncated", Bytes{0xff, 0x00, 0x01}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stationTransmitRate(c.message), c.rate);
    }
    // A length that claims more than is there ends the walk instead of reading past it.
    auto lying = station(attribute(NL80211_RATE_INFO_BITRATE, raw<std::uint16_t>(540)));
    // The message is 32 bytes: 8 for the interface index and 24 for the station info. After the
    // cut the station info still claims 24 bytes, but only 20 are left.
    lying.resize(lying.size() - 4);
    EXPECT_EQ(stationTransmitRate(lying), std::nullopt);
}

// Interface names travel with a closing zero byte, SSIDs without one, so the caller chooses.
Bytes text(const std::string& value, bool terminated) {
    Bytes out(value.begin(), value.end());
    if (terminated)
        out.push_back(0);
    return out;
}

// The kernel's answer to a GET_INTERFACE dump as `iw dev` receives it, attributes in its order.
Bytes interfaceAnswer(const std::optional<std::string>& ssid) {
    auto answer =
        concat({attribute(NL80211_ATTR_IFINDEX, raw<std::uint32_t>(3)),
                attribute(NL80211_ATTR_IFNAME, text("wlp2s0", true)),
                attribute(NL80211_ATTR_WIPHY, raw<std::uint32_t>(0)),
                attribute(NL80211_ATTR_IFTYPE, raw<std::uint32_t>(NL80211_IFTYPE_STATION)),
                attribute(NL80211_ATTR_WDEV, raw<std::uint64_t>(1)),
                attribute(NL80211_ATTR_MAC, Bytes{0x3c, 0x22, 0xfb, 0x10, 0x20, 0x30}),
                attribute(NL80211_ATTR_GENERATION, raw<std::uint32_t>(7))});
    // Nullopt leaves the attribute out altogether, while an empty string adds one that has a
    // header and no payload.
    if (ssid)
        answer = concat({answer, attribute(NL80211_ATTR_SSID, text(*ssid, false))});
    // The frequency follows the SSID, so finding it shows that the reader goes on past the name.
    return concat({answer, attribute(NL80211_ATTR_WIPHY_FREQ, raw<std::uint32_t>(5180)),
                   attribute(NL80211_ATTR_4ADDR, raw<std::uint8_t>(0))});
}

TEST(WiFiReader, ReadsTheNetworksNameOutOfTheInterfaceAnswer) {
    // The two escaped bytes are one UTF-8 character, which has to come through unchanged.
    const auto found = wifiInterface(interfaceAnswer("Harbour Caf\xc3\xa9 5G"));
    EXPECT_EQ(found.index, 3u);
    EXPECT_EQ(found.name, "wlp2s0");
    EXPECT_EQ(found.type, std::optional<std::uint32_t>(NL80211_IFTYPE_STATION));
    EXPECT_EQ(found.frequency, std::optional<std::uint32_t>(5180));
    EXPECT_EQ(found.ssid, std::optional<std::string>("Harbour Caf\xc3\xa9 5G"));
    // Not associated (no SSID), a hidden network's empty one, and one longer than 32 bytes.
    EXPECT_EQ(wifiInterface(interfaceAnswer(std::nullopt)).ssid, std::nullopt);
    EXPECT_EQ(wifiInterface(interfaceAnswer("")).ssid, std::nullopt);
    EXPECT_EQ(wifiInterface(interfaceAnswer(std::string(33, 'x'))).ssid, std::nullopt);
    // A truncated answer keeps what came before the cut.
    auto cut = interfaceAnswer("Harbour");
    // Twenty bytes hold exactly the index (8) and the interface name (4 + 7, padded to 12), so the
    // cut falls between two attributes and the SSID is gone.
    cut.resize(20);
    EXPECT_EQ(wifiInterface(cut).index, 3u);
    EXPECT_EQ(wifiInterface(cut).ssid, std::nullopt);
}

TEST(WiFiReader, AMachineWithoutWiFiReadsNothing) {
    bool hasWireless = false;
    std::error_code error;
    // With the error_code overload, a missing /sys/class/net gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error))
        hasWireless |= std::filesystem::exists(entry.path() / "wireless");
    // Called before the skip, so the real query runs on machines with Wi-Fi too, although its
    // result is checked only on those without.
    auto reading = readWiFi();
    if (hasWireless)
        GTEST_SKIP() << "this machine has a Wi-Fi interface";
    EXPECT_FALSE(reading.has_value());
}

}  // namespace
}  // namespace tidewick::platform

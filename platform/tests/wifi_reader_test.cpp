#include "platform/wifi_reader.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace tidewick::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes attribute(std::uint16_t type, const Bytes& payload) {
    Bytes out(NLA_ALIGN(NLA_HDRLEN + payload.size()), 0);
    nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + NLA_HDRLEN, payload.data(), payload.size());
    return out;
}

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
    lying.resize(lying.size() - 4);
    EXPECT_EQ(stationTransmitRate(lying), std::nullopt);
}

TEST(WiFiReader, AMachineWithoutWiFiReadsNothing) {
    bool hasWireless = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error))
        hasWireless |= std::filesystem::exists(entry.path() / "wireless");
    auto reading = readWiFi();
    if (hasWireless)
        GTEST_SKIP() << "this machine has a Wi-Fi interface";
    EXPECT_FALSE(reading.has_value());
}

}  // namespace
}  // namespace tidewick::platform

#pragma once
// What the kernel says about the Wi-Fi link, read over nl80211 (generic netlink, raw socket, no
// root needed): the first station interface, whether it is up, the network's name, its channel
// frequency and the transmit rate to its access point.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tidewick::platform {

struct WiFiReading {
    bool powerOn = false;                       // the interface is up
    std::optional<double> transmitRateMbps;     // as the driver reports it
    std::optional<std::uint32_t> frequencyMHz;  // of the current channel
    std::optional<std::string> ssid;            // the network's name while associated
};

// One interface of an NL80211_CMD_NEW_INTERFACE answer (the attributes after the generic
// netlink header).
struct WiFiInterface {
    std::uint32_t index = 0;
    std::string name;
    std::optional<std::uint32_t> type;  // NL80211_IFTYPE_*
    std::optional<std::uint32_t> frequency;
    std::optional<std::string> ssid;  // empty names are none
};
WiFiInterface wifiInterface(std::span<const std::uint8_t> attributes);

// Nothing when the machine has no Wi-Fi interface (or no nl80211 at all).
std::optional<WiFiReading> readWiFi();

// The transmit bit rate (Mbit/s) inside one NL80211_CMD_NEW_STATION message's attributes
// (the payload after the generic netlink header); nothing when it holds none.
std::optional<double> stationTransmitRate(std::span<const std::uint8_t> attributes);

}  // namespace tidewick::platform

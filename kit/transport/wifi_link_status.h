#pragma once
// The current Wi-Fi link: its transmit rate and band, and whether a faster band would help.

#include <optional>

#include "platform/wifi_reader.h"

namespace tidewick {

enum class WiFiBand { ghz2_4, ghz5, ghz6 };

struct WiFiLinkStatus {
    std::optional<double> transmitRateMbps;  // absent when no positive rate is reported
    std::optional<WiFiBand> band;            // absent when unknown

    static constexpr double slowRateMbps = 200;

    bool operator==(const WiFiLinkStatus&) const = default;

    // Reads the kernel; nothing without a powered Wi-Fi interface or with nothing known.
    static std::optional<WiFiLinkStatus> current();
    // The same rule applied to one reading of the kernel.
    static std::optional<WiFiLinkStatus> fromReading(
        const std::optional<platform::WiFiReading>& reading);
    // The band of a channel frequency; unknown outside the three bands.
    static std::optional<WiFiBand> bandOfFrequency(unsigned frequencyMHz);

    bool recommendsFasterBand() const;
};

}  // namespace tidewick

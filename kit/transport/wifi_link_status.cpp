/*
 * Turns a reading of the Wi-Fi hardware into an optional rate and band, and judges from them
 * whether a faster band is worth suggesting. fromReading does the filtering and has
 * bandOfFrequency map the frequency, so the verdict depends on nothing but the two stored values.
 */
#include "kit/transport/wifi_link_status.h"

namespace tidewick {

std::optional<WiFiLinkStatus> WiFiLinkStatus::current() {
    return fromReading(platform::readWiFi());
}

std::optional<WiFiBand> WiFiLinkStatus::bandOfFrequency(unsigned frequencyMHz) {
    if (frequencyMHz >= 2400 && frequencyMHz <= 2500)
        return WiFiBand::ghz2_4;
    if (frequencyMHz >= 4900 && frequencyMHz <= 5900)
        return WiFiBand::ghz5;
    if (frequencyMHz >= 5925 && frequencyMHz <= 7125)
        return WiFiBand::ghz6;
    return std::nullopt;
}

std::optional<WiFiLinkStatus> WiFiLinkStatus::fromReading(
    const std::optional<platform::WiFiReading>& reading) {
    if (!reading || !reading->powerOn)
        return std::nullopt;
    std::optional<double> rate;
    if (reading->transmitRateMbps && *reading->transmitRateMbps > 0)
        rate = reading->transmitRateMbps;
    std::optional<WiFiBand> band;
    if (reading->frequencyMHz)
        band = bandOfFrequency(*reading->frequencyMHz);
    if (!band && !rate)
        return std::nullopt;
    return WiFiLinkStatus{rate, band};
}

bool WiFiLinkStatus::recommendsFasterBand() const {
    // A known band decides alone, so 5 GHz at 50 Mbps gives false. The rate counts only without a
    // band: 150 gives true, 200 gives false.
    if (band)
        return *band == WiFiBand::ghz2_4;
    return transmitRateMbps && *transmitRateMbps > 0 && *transmitRateMbps < slowRateMbps;
}

}  // namespace tidewick

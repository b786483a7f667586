#include "kit/automation/known_devices.h"

#include <set>

namespace tidewick {

std::vector<DeviceCandidate> knownDevices(const std::vector<TrustedDevice>& trusted,
                                          const std::vector<FavouriteDevice>& favourites,
                                          const std::vector<SharedHistoryEntry>& history) {
    std::vector<DeviceCandidate> known;
    std::set<std::string> seen;
    auto add = [&](const std::string& fingerprint, const std::string& alias) {
        if (!fingerprint.empty() && seen.insert(fingerprint).second)
            known.push_back({fingerprint, alias, std::nullopt});
    };
    for (const auto& device : trusted)
        add(device.fingerprint, device.alias);
    for (const auto& favourite : favourites)
        if (favourite.fingerprint)
            add(*favourite.fingerprint, favourite.alias);
    // History comes newest first: a device known under several names keeps its latest. Only
    // what arrived counts: a send that was declined or failed proves nothing about the device.
    for (const auto& entry : history) {
        const auto& record = *entry;
        if (record.direction == TransferDirection::outgoing &&
            (record.status == HistoryStatus::completed || record.status == HistoryStatus::partial))
            add(record.peerFingerprint, record.peerAlias);
    }
    return known;
}

}  // namespace tidewick

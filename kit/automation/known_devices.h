#pragma once
// The devices this computer knows, for telling them from strangers that use their names:
// trusted devices, favourites whose fingerprint is known, and devices that History says were
// sent something.

#include <vector>

#include "kit/automation/device_matcher.h"
#include "kit/automation/history_entry.h"
#include "kit/foundations/favourites.h"
#include "kit/trust/trusted_device.h"

namespace tidewick {

// Each fingerprint once; `history` newest first, as History keeps it.
std::vector<DeviceCandidate> knownDevices(const std::vector<TrustedDevice>& trusted,
                                          const std::vector<FavouriteDevice>& favourites,
                                          const std::vector<SharedHistoryEntry>& history);

}  // namespace tidewick

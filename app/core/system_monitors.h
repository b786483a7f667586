#pragma once
// The network path and the power state as the application model wants them: Qt's network
// information (NetworkManager behind it) for the kind of network, and power-profiles-daemon's
// "power-saver" profile for low-power mode. Either is silent where the service is missing;
// without NetworkManager the network comes from the machine's own interfaces, read again when
// the kernel tells of a change to them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_model.h"
#include "kit/foundations/network_interface.h"

namespace tidewick::app {

// The network of the first up local-network interface: Wi-Fi where `typeOf` says the
// interface is a radio ("IEEE80211"), else wired and named after the interface; none without
// one.
AppModel::NetworkKind networkFromInterfaces(
    const std::vector<NetworkInterface>& interfaces,
    const std::function<std::optional<std::string>(const std::string&)>& typeOf);

// Installs both for the model's lifetime; reports the current values at once.
void installSystemMonitors(AppModel& model);

}  // namespace tidewick::app

#pragma once
// The network path and the power state as the application model wants them: NetworkManager's
// primary connection for the kind of network and the name a person knows it by, and
// power-profiles-daemon's "power-saver" profile for low-power mode. Either is silent where the
// service is missing; without NetworkManager the kind comes from Qt's network information or
// the machine's own interfaces (read again when the kernel tells of a change to them), and the
// Wi-Fi network's name from the kernel. A kernel interface name is never a network's name.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>

#include "app/core/app_model.h"
#include "kit/foundations/network_interface.h"

namespace tidewick::app {

// The network of the first up local-network interface: Wi-Fi where `typeOf` says the
// interface is a radio ("IEEE80211"), named by `wifiName`, else wired; none without one.
AppModel::NetworkKind networkFromInterfaces(
    const std::vector<NetworkInterface>& interfaces,
    const std::function<std::optional<std::string>(const std::string&)>& typeOf,
    const std::function<std::optional<std::string>()>& wifiName);

// NetworkManager's primary connection on `bus`: Wi-Fi named by its access point's SSID (else by
// the connection), wired named by the connection ("Wired connection 1"), other, or none.
// Nothing when NetworkManager does not answer.
std::optional<AppModel::NetworkKind> networkManagerNetwork(const QDBusConnection& bus);

// Installs both for the model's lifetime; reports the current values at once.
void installSystemMonitors(AppModel& model);

}  // namespace tidewick::app

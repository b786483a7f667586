#pragma once
// The network path and the power state as the application model wants them: Qt's network
// information (NetworkManager behind it) for the kind of network, and power-profiles-daemon's
// "power-saver" profile for low-power mode. Either is silent where the service is missing.

namespace tidewick::app {

class AppModel;

// Installs both for the model's lifetime; reports the current values at once.
void installSystemMonitors(AppModel& model);

}  // namespace tidewick::app

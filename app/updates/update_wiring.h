#pragma once
// The updater in the running application: started while the application is built, with the
// feed of this build, its window made when it first has something to show.

#include <functional>

class QQmlEngine;

namespace tidewick::app {

struct UpdateWiring {
    // Whether the application shows in the launcher (else it lives in the tray).
    std::function<bool()> hasRegularActivationPolicy;
    // Brings the application forward before a check the user asked for.
    std::function<void()> activateApplication;
};

void installUpdates(QQmlEngine& engine, UpdateWiring wiring);

}  // namespace tidewick::app

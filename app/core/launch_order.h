#pragma once
// The fixed order in which the application's long-lived services come up. Each step is given
// by the program; a test gives recording steps and checks the order.

#include <functional>
#include <string>
#include <vector>

namespace tidewick::app {

struct LaunchSteps {
    std::function<void()> createModel;    // the application model, not yet started
    std::function<void()> declareScenes;  // the windows' components; none shown
    // Whether the scenes could be made (the main window exists); when not, nothing more runs.
    std::function<bool()> scenesReady;
    std::function<void()> prepareActivationPolicy;  // whether the main window stays hidden
    std::function<void()> applyTheme;
    std::function<void()> startNotifier;
    std::function<void()> installStatusItem;
    std::function<void()> startModel;  // builds and starts the engine
    std::function<void()> attachMainWindow;
};

// Runs the steps in the order above, ending after the scenes when they are not ready; gives
// the names of the steps that ran, in order.
std::vector<std::string> runLaunch(const LaunchSteps& steps);

}  // namespace tidewick::app

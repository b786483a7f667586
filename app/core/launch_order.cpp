#include "app/core/launch_order.h"

namespace tidewick::app {

std::vector<std::string> runLaunch(const LaunchSteps& steps) {
    // The notifier hooks into the request presenter before the engine can deliver a request,
    // and the activation policy is decided before the main window can appear.
    const std::pair<const char*, const std::function<void()>*> order[] = {
        {"createModel", &steps.createModel},
        {"declareScenes", &steps.declareScenes},
        {"prepareActivationPolicy", &steps.prepareActivationPolicy},
        {"applyTheme", &steps.applyTheme},
        {"startNotifier", &steps.startNotifier},
        {"installStatusItem", &steps.installStatusItem},
        {"startModel", &steps.startModel},
        {"attachMainWindow", &steps.attachMainWindow},
    };
    std::vector<std::string> ran;
    for (const auto& [name, step] : order) {
        if (*step) {
            (*step)();
            ran.emplace_back(name);
        }
        if (step == &steps.declareScenes && steps.scenesReady && !steps.scenesReady())
            break;
    }
    return ran;
}

}  // namespace tidewick::app

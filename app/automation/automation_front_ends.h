#pragma once
// Everything that drives transfers from outside the windows, built and started once launch
// has finished: the automation centre, the control socket, the hand-off controller, the session
// bus object and the command-line tool's installer.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/url_handler.h"

namespace tidewick::app {

class AppModel;
class AutomationBus;
class AutomationCenter;
class CLIInstaller;
class ControlChannel;
class HandoffController;
class ScriptedActions;

class AutomationFrontEnds {
public:
    using PresentSendPicker =
        std::function<void(SendPickerRequest, std::optional<std::filesystem::path> cleanup)>;

    AutomationFrontEnds(AppModel& model, PresentSendPicker presentSendPicker,
                        std::function<void(const QString&, const QString&)> presentAlert,
                        std::function<void()> activate);
    ~AutomationFrontEnds();

    // The launch hook: ended transfers recorded, outbox purged, control socket, hand-off,
    // session bus. Once.
    void start();
    // When the application quits: the control socket goes (its file removed).
    void stop();

    AutomationCenter& center() { return *center_; }
    // The installer, for the Automation settings page.
    QObject* installer();

private:
    std::unique_ptr<AutomationCenter> center_;
    std::unique_ptr<HandoffController> handoff_;
    std::unique_ptr<ScriptedActions> actions_;
    std::unique_ptr<AutomationBus> bus_;
    std::unique_ptr<ControlChannel> control_;
    std::unique_ptr<CLIInstaller> installer_;
    std::function<void()> activate_;
    bool started_ = false;
};

}  // namespace tidewick::app

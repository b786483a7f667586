/*
 * Builds the automation objects around one AutomationCenter and opens them to the outside in a
 * separate step. The constructor only creates and connects them; start() then tells the centre
 * that launch is over and opens the control socket, the hand-off and the session bus, in that
 * order. History passes both ways: transfer snapshots are recorded, and the stored history is read
 * back through the model's host. stop() closes the control socket alone, and the destructor also
 * takes the object off the bus.
 */
#include "app/automation/automation_front_ends.h"

#include <QDBusConnection>
#include <QDir>

#include <cstdio>
#include <cstdlib>

#include "app/automation/automation_bus.h"
#include "app/automation/automation_center.h"
#include "app/automation/cli_installer.h"
#include "app/automation/control_handlers.h"
#include "app/automation/handoff_controller.h"
#include "app/automation/scripted_actions.h"
#include "app/history/history_controller.h"
#include "kit/foundations/paths.h"

namespace tidewick::app {

AutomationFrontEnds::AutomationFrontEnds(AppModel& model,
                                         PresentSendPicker presentSendPicker,
                                         std::function<void(const QString&, const QString&)> presentAlert,
                                         std::function<void()> activate)
    : activate_(std::move(activate)) {
    AutomationCenter::Options options;
    options.outbox = TidewickPaths::automationOutbox();
    options.homeDirectory = QDir::homePath().toStdString();
    options.temporaryDirectory = QDir::tempPath().toStdString();
    options.presentSendPicker = std::move(presentSendPicker);
    options.presentAlert = std::move(presentAlert);
    // History records a transfer again whenever it ends differently, a retry's new counts too.
    options.recordHistory = [](const TransferSnapshot& snapshot) {
        HistoryController::shared().record(snapshot);
    };
    // Reads the history at each call, so the host gets the current entries and not those from
    // construction time.
    auto history = [] { return HistoryController::shared().snapshot(); };
    center_ =
        std::make_unique<AutomationCenter>(modelAutomationHost(model, history), std::move(options));
    handoff_ = std::make_unique<HandoffController>(*center_, TidewickPaths::groupContainer());
    handoff_->setActivate(activate_);
    // The capture is a plain pointer, so handoff_ must stay in place for as long as the centre can
    // call this.
    center_->setRememberedDevices([handoff = handoff_.get()] { return handoff->lastSnapshot(); });
    actions_ = std::make_unique<ScriptedActions>(*center_, handoff_.get());
    bus_ = std::make_unique<AutomationBus>(*center_, *actions_, activate_);
    control_ = std::make_unique<ControlChannel>(*center_);
    installer_ = std::make_unique<CLIInstaller>(CLIInstaller::standardOptions());
}

AutomationFrontEnds::~AutomationFrontEnds() {
    stop();
    if (bus_)
        QDBusConnection::sessionBus().unregisterObject(AutomationBus::objectPath);
}

QObject* AutomationFrontEnds::installer() {
    return installer_.get();
}

void AutomationFrontEnds::start() {
    if (started_)
        return;
    // Nothing resets this flag, so a start() after stop() does nothing.
    started_ = true;
    center_->didFinishLaunching();
    control_->start(TidewickPaths::controlSocket());
    handoff_->start();
    if (!bus_->registerOn(QDBusConnection::sessionBus()))
        std::fputs("tidewick-app: the automation actions are not on the session bus\n", stderr);
}

void AutomationFrontEnds::stop() {
    if (control_)
        control_->stop();
}

}  // namespace tidewick::app

/*
 * Works out which menu items can be used from four flags (engine running, onboarding finished,
 * main window focused, transfers shown) and carries out the chosen command. state() gathers the
 * flags and menuState() turns them into item states. The same getters serve the menu's bindings
 * and the guards in the actions, so both follow one rule. Model changes and focus changes both end
 * in changed(), which makes bindings read the getters again.
 */
#include "app/core/menu_commands.h"

#include <QCoreApplication>

#include "app/core/app_model.h"
#include "app/core/request_queue.h"
#include "app/core/window_coordinator.h"

namespace tidewick::app {

// Depends on its argument alone. Sending text needs only the running engine, while the transfer
// hub and the two help sheets need only finished onboarding, so they stay available with the
// engine stopped.
MenuState menuState(const MenuInputs& in) {
    MenuState state;
    const bool ready = in.isRunning && in.onboardingFinished;
    state.pickFiles = ready;
    state.addByIP = ready;
    state.sendText = in.isRunning;
    state.sendOrReceive = in.onboardingFinished;
    state.searchAgain = in.isRunning && in.mainWindowFocused;
    state.toggleTransfers = in.mainWindowFocused && in.onboardingFinished;
    state.setUpDevice = in.onboardingFinished;
    state.cantSeeDevice = in.onboardingFinished;
    state.transfersTitle = in.showTransfers
                               ? QCoreApplication::translate("TidewickCommands", "Hide Transfers")
                               : QCoreApplication::translate("TidewickCommands", "Show Transfers");
    return state;
}

TidewickCommands::TidewickCommands(AppModel& model, WindowCoordinator& windows, QObject* parent)
    : QObject(parent), model_(model), windows_(windows) {
    connect(&model, &AppModel::changed, this, &TidewickCommands::changed);
}

// Computed afresh on each read, so nothing can go stale, but the onboarding callback runs for
// every getter and should stay cheap. Without that callback onboarding counts as finished.
MenuState TidewickCommands::state() const {
    return menuState({model_.isRunning(), onboardingFinished ? onboardingFinished() : true,
                      mainWindowFocused_, model_.showTransfers()});
}

void TidewickCommands::setMainWindowFocused(bool focused) {
    // Repeated reports of the same focus emit nothing, which spares the bindings a needless
    // update.
    if (std::exchange(mainWindowFocused_, focused) != focused)
        emit changed();
}

// Every action checks its own enabled state: a shortcut may arrive while the item is off.

void TidewickCommands::about() {
    windows_.showAbout();
}

void TidewickCommands::pickFiles() {
    if (!pickFilesEnabled())
        return;
    // A set presenter replaces both steps below, so the main window is not brought up here.
    if (presentFilePicker) {
        presentFilePicker();
        return;
    }
    windows_.showMain();
    model_.chooseFiles(std::nullopt);
}

void TidewickCommands::addByIP() {
    if (!addByIPEnabled())
        return;
    windows_.showMain();
    model_.sheet = AppModel::Sheet::addByAddress;
    // The sheet is assigned directly, so the model's signal is emitted by hand; this object relays
    // it as its own changed().
    emit model_.changed();
}

void TidewickCommands::sendText() {
    // The enabled check also covers a missing panel; calling an empty std::function would throw
    // std::bad_function_call.
    if (sendTextEnabled())
        presentSendTextPanel();
}

void TidewickCommands::sendOrReceive() {
    if (sendOrReceiveEnabled())
        presentTransferHub();
}

void TidewickCommands::searchAgain() {
    if (searchAgainEnabled())
        model_.refresh();
}

void TidewickCommands::toggleTransfers() {
    if (toggleTransfersEnabled())
        model_.setShowTransfers(!model_.showTransfers());
}

void TidewickCommands::setUpDevice() {
    if (!setUpDeviceEnabled())
        return;
    windows_.showMain();
    model_.sheet = AppModel::Sheet::setUpDevice;
    emit model_.changed();
}

void TidewickCommands::showWaitingRequest() {
    // With another kind of request presenter the cast gives null and the command does nothing.
    if (auto* queue = dynamic_cast<RequestQueue*>(&model_.requests()))
        queue->present();
}

void TidewickCommands::cantSeeDevice() {
    if (!cantSeeDeviceEnabled())
        return;
    windows_.showMain();
    model_.sheet = AppModel::Sheet::troubleshooter;
    emit model_.changed();
}

void TidewickCommands::checkForUpdates() {
    if (checkForUpdatesEnabled())
        checkForUpdatesAction();
}

void TidewickCommands::quit() {
    model_.stopForQuit();
    QCoreApplication::quit();
}

}  // namespace tidewick::app

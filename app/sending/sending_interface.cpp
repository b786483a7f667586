/*
 * Builds the objects behind sending and hands their entry points to the menu and the device
 * boards. The install function creates pickers, text panels and chooser first, then stores
 * closures over them in the commands and boards, and last attaches paste handling to the shared
 * tray. Those closures hold raw pointers into the returned object, so the caller must keep it
 * alive for as long as a command or board can call them.
 */
#include "app/sending/sending_interface.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickWindow>

#include "app/core/app_model.h"
#include "app/core/file_chooser.h"
#include "app/core/menu_commands.h"
#include "app/mainwindow/device_board_presenter.h"
#include "app/sending/paste_monitor.h"
#include "app/sending/send_picker.h"
#include "app/sending/send_text_panel.h"
#include "app/sending/send_tray.h"
#include "kit/engine/outgoing_text.h"

namespace tidewick::app {

SendingInterface::SendingInterface() = default;
// Defined here because the header only forward-declares the picker and panel types, and unique_ptr
// needs them complete to delete them.
SendingInterface::~SendingInterface() = default;

void SendingInterface::presentSendPicker(SendPickerRequest request) {
    if (pickers)
        pickers->present(std::move(request));
}

void SendingInterface::enqueueSendPicker(SendPickerRequest request,
                                         std::optional<std::filesystem::path> cleanup) {
    if (pickers)
        pickers->enqueue(std::move(request), std::move(cleanup));
}

std::unique_ptr<SendingInterface> installSendingInterface(QQmlEngine& engine, AppModel& model,
                                                          QQuickWindow& mainWindow,
                                                          TidewickCommands& commands) {
    auto sending = std::make_unique<SendingInterface>();
    auto clipboard = []() -> const QMimeData* { return QGuiApplication::clipboard()->mimeData(); };
    sending->pickers = std::make_unique<SendPickerPanels>(engine, model, engineDelivery(model));
    sending->textPanels = std::make_unique<SendTextPanels>(engine, clipboard);
    sending->chooser = desktopFileChooser();

    auto* texts = sending->textPanels.get();
    // Turns null when the model is destroyed, so a command that outlives it does nothing.
    QPointer<AppModel> guard(&model);
    commands.presentSendTextPanel = [texts, guard] {
        if (guard)
            texts->present(*guard, std::nullopt);
    };
    auto* installed = sending.get();
    commands.presentFilePicker = [installed] {
        pickFilesForPicker(*installed->chooser, *installed->pickers);
    };
    emit commands.changed();
    // Reaches only boards already below the window at this moment. A board passes its own peers
    // where the menu passes nullopt.
    for (auto* board : mainWindow.findChildren<DeviceBoardPresenter*>())
        board->presentSendTextPanel = [texts, guard](const std::vector<Peer>& peers) {
            if (guard)
                texts->present(*guard, peers);
        };

    PasteMonitor::Options paste;
    paste.clipboard = clipboard;
    paste.outbox = [] { return OutgoingText::defaultDirectory(); };
    paste.onboardingFinished = commands.onboardingFinished;
    sending->paste = new PasteMonitor(mainWindow, model, SendTray::shared(), paste);
    return sending;
}

}  // namespace tidewick::app

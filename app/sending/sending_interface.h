#pragma once
// The sending interface in the running application: the send picker, the send-text panel, Ctrl+V
// into the tray of the main window, and the menu's and the board's ways to open them.

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/core/url_handler.h"

class QQmlEngine;
class QQuickWindow;

namespace tidewick::app {

class AppModel;
class FileChooser;
class PasteMonitor;
class SendPickerPanels;
class SendTextPanels;
class TidewickCommands;

struct SendingInterface {
    std::unique_ptr<SendPickerPanels> pickers;
    std::unique_ptr<SendTextPanels> textPanels;
    PasteMonitor* paste = nullptr;  // owned by the main window
    // Pick Files…'s chooser: the desktop's, through its portal.
    std::shared_ptr<FileChooser> chooser;

    SendingInterface();
    ~SendingInterface();
    void presentSendPicker(SendPickerRequest request);
    // For requests from other programs: each waits its turn instead of replacing an open picker.
    // A `cleanup` item goes with the request (see SendPickerPanels).
    void enqueueSendPicker(SendPickerRequest request,
                           std::optional<std::filesystem::path> cleanup = std::nullopt);
};

std::unique_ptr<SendingInterface> installSendingInterface(QQmlEngine& engine, AppModel& model,
                                                          QQuickWindow& mainWindow,
                                                          TidewickCommands& commands);

}  // namespace tidewick::app

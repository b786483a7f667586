#pragma once
// What the application does with a URL of its scheme (from a link, a script or another start
// of the program) and with files it is asked to open: show the history window, or offer the
// existing files (or a text) in the send picker, where the user chooses before anything is
// sent. Nothing here sends, runs or reads a file.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick::app {

struct SendPickerRequest {
    std::vector<std::filesystem::path> files;
    std::optional<std::string> text;
    std::optional<std::string> device;
    friend bool operator==(const SendPickerRequest&, const SendPickerRequest&) = default;
};

// A path that may be offered for sending: it exists as a regular file or a folder, and this
// user can read it (and list the folder).
bool offerablePath(const std::filesystem::path& path);

class TidewickURLHandling {
public:
    std::function<void(const QString& identifier)> openWindow;
    std::function<void(SendPickerRequest)> presentSendPicker;
    std::function<void(const QString& title, const QString& message)> presentAlert;

    void handle(std::string_view url);
    // The arguments of a start of the program: URLs of the scheme are handled one by one; file
    // paths (relative ones against `workingDirectory`) and local file URLs are offered together.
    // Options ("-…") and URLs of other schemes are ignored.
    void handleArguments(const QStringList& arguments, const QString& workingDirectory);

private:
    void offer(const std::vector<std::filesystem::path>& paths, std::optional<std::string> text,
               std::optional<std::string> device, const QString& message);
};

}  // namespace tidewick::app

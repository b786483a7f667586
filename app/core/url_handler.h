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
    // Where it came from; from anywhere but this application the picker lists every item with
    // its full path. `outside`: the person's own hand-off from another program (the file
    // manager's "Send with Tidewick", the program's arguments, the session bus's Open); the
    // picker selects as for this application's own requests. `link`: a tidewick: link, which a
    // web page can open; no device is selected for the person, not even the only one nearby.
    // `handoff`: the share program, which keeps the device chosen there.
    enum class Source { application, outside, link, handoff };
    Source source = Source::application;
    friend bool operator==(const SendPickerRequest&, const SendPickerRequest&) = default;
};

// A path that may be offered for sending: it exists as a regular file or a folder, and this
// user can read it (and list the folder).
bool offerablePath(const std::filesystem::path& path);
// What a request from outside may offer, in its order: each path resolved to its real full
// path (`..` and symbolic links followed), repeats merged, and only offerable regular files and
// folders that belong to this user and lie outside /proc, /sys and /dev.
std::vector<std::filesystem::path> offeredItems(const std::vector<std::filesystem::path>& paths);

class TidewickURLHandling {
public:
    std::function<void(const QString& identifier)> openWindow;
    std::function<void(SendPickerRequest)> presentSendPicker;
    std::function<void(const QString& title, const QString& message)> presentAlert;
    // Choosing files to send (File > Pick Files…), for a start that asks to send but names none.
    std::function<void()> pickFiles;

    void handle(std::string_view url);
    // The arguments of a start of the program: URLs of the scheme are handled one by one; file
    // paths (relative ones against `workingDirectory`) and local file URLs are offered together.
    // `--send` with no files or URLs asks for files to send instead. Other options ("-…") and
    // URLs of other schemes are ignored. False when the arguments asked for nothing.
    bool handleArguments(const QStringList& arguments, const QString& workingDirectory);

private:
    void offer(SendPickerRequest::Source source, const std::vector<std::filesystem::path>& paths,
               std::optional<std::string> text, std::optional<std::string> device,
               const QString& message);
};

}  // namespace tidewick::app

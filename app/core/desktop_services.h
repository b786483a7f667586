#pragma once
// What the application asks of the desktop: the clipboard, showing files in the file manager,
// opening files with their default application, and warning alerts. Tests record the calls.

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tidewick::app {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    virtual void copyText(const QString& text) = 0;
    // One file-manager window with the files selected.
    virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
    virtual void open(const std::filesystem::path& file) = 0;
    virtual void alert(const QString& title, const QString& message) = 0;
};

// Hands a file or folder link to the desktop's opener, and calls `failed` (on the main thread)
// when the desktop has nothing that opens it.
using DesktopOpener = std::function<void(const QUrl& link, std::function<void()> failed)>;
// The desktop's opener ("xdg-open"): it failed when it cannot be started or ends with a failure
// status. An opener that runs the chosen application itself runs as long as it does; only its
// failure is waited for.
void openWithDesktopOpener(const QUrl& link, std::function<void()> failed);
// The one opener of the process; the desktop's until another is installed (tests).
void installDesktopOpener(DesktopOpener opener);

// The real desktop: QClipboard; org.freedesktop.FileManager1.ShowItems, else the folder of
// the first file through the desktop's opener; the file's default application through the
// opener; the alert through the installed alert sink (app/core/alerts.h). Where the desktop has
// nothing that opens the file or the folder, an alert says so.
class SystemDesktopServices final : public DesktopServices {
public:
    SystemDesktopServices() = default;
    // The file manager is asked on this bus instead of the session bus.
    explicit SystemDesktopServices(QDBusConnection bus) : bus_(std::move(bus)) {}
    void copyText(const QString& text) override;
    void reveal(const std::vector<std::filesystem::path>& files) override;
    void open(const std::filesystem::path& file) override;
    void alert(const QString& title, const QString& message) override;

private:
    std::optional<QDBusConnection> bus_;
};

// Whether a received file may be opened without a further click: only plain data (images,
// audio, video, PDF, plain text) by its content, and never a file marked executable. Anything
// else could run code when its default application starts it.
bool safeToOpenAutomatically(const std::filesystem::path& file);

// Received files opened for the user: up to 10, each only when it is safe to open (the rest
// are shown in the file manager); more than 10 are all shown instead.
void openReceivedFiles(DesktopServices& desktop, const std::vector<std::filesystem::path>& files);

}  // namespace tidewick::app

#pragma once
// Choosing files or folders: the desktop's file chooser through the XDG desktop portal
// (org.freedesktop.portal.FileChooser), and Qt's own file dialog where no portal answers. One
// layer serves the application model's file picker and the settings' folder chooser; tests put
// in choosers of their own.

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace tidewick::app {

struct ChooserRequest {
    QString title;
    bool folders = false;  // folders instead of files
    bool multiple = false;
    QString acceptLabel;  // empty: the chooser's own
    // Where it opens (for a folder: the folder chosen now); empty: where the last choice was
    // made.
    std::filesystem::path startFolder;
};

struct ChooserAnswer {
    std::vector<std::filesystem::path> paths;  // empty: cancelled, or no chooser
    QString error;                             // why no chooser could be shown, else empty
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // `done` runs once, on the main thread.
    virtual void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) = 0;
};

// "Couldn't open the folder chooser." or "Couldn't open the file chooser.".
QString chooserMissingText(const ChooserRequest& request);

// The folder a chooser opens in: the request's where it is a folder, else the folder the last
// choice was made in where it still is one, else the home folder.
std::filesystem::path chooserStartFolder(const std::filesystem::path& requested,
                                         const std::filesystem::path& lastUsed,
                                         const std::filesystem::path& home);

// org.freedesktop.portal.FileChooser.OpenFile, modal; local files only.
class PortalFileChooser final : public FileChooser {
public:
    explicit PortalFileChooser(QDBusConnection bus = QDBusConnection::sessionBus())
        : bus_(std::move(bus)) {}
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override;

private:
    QDBusConnection bus_;
};

// Qt's own file dialog (widgets, not the platform's), application-modal, in the colours of the
// theme and scheme the application's windows show. It opens where chooserStartFolder says,
// remembering the folder of the last choice for the whole process.
class DialogFileChooser final : public FileChooser {
public:
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override;
};

// Asks the first chooser, and the second when the first cannot be shown.
class FallbackFileChooser final : public FileChooser {
public:
    FallbackFileChooser(std::shared_ptr<FileChooser> first, std::shared_ptr<FileChooser> second)
        : first_(std::move(first)), second_(std::move(second)) {}
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override;

private:
    std::shared_ptr<FileChooser> first_;
    std::shared_ptr<FileChooser> second_;
};

// The portal on `bus`, else Qt's dialog.
std::shared_ptr<FileChooser> desktopFileChooser(
    QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace tidewick::app

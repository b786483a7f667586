#pragma once
// Choosing one folder: the panel the Receiving settings page and the onboarding's folder step
// open. The real chooser is the desktop's (the portal's file chooser, or Qt's own dialog where
// the portal is missing); tests put in a chooser of their own.

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/file_chooser.h"

namespace tidewick::app {

struct FolderChoice {
    std::optional<std::filesystem::path> folder;  // nullopt: cancelled or failed
    QString error;                                // why no chooser could be shown, else empty
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // One folder, creating folders allowed, with the prompt "Choose" and the message as its
    // title, opening at `current` (the folder chosen now; empty: where the last choice was
    // made). `done` runs once on the main thread.
    virtual void choose(const QString& message, const std::filesystem::path& current,
                        std::function<void(FolderChoice)> done) = 0;
};

// One folder from a file chooser: directory on, multiple off.
class FileFolderChooser final : public FolderChooser {
public:
    explicit FileFolderChooser(std::shared_ptr<FileChooser> chooser)
        : chooser_(std::move(chooser)) {}
    void choose(const QString& message, const std::filesystem::path& current,
                std::function<void(FolderChoice)> done) override;

private:
    std::shared_ptr<FileChooser> chooser_;
};

// The desktop's folder chooser: the portal on `bus`, else Qt's own dialog.
class PortalFolderChooser final : public FolderChooser {
public:
    explicit PortalFolderChooser(QDBusConnection bus = QDBusConnection::sessionBus())
        : chooser_(desktopFileChooser(std::move(bus))) {}
    void choose(const QString& message, const std::filesystem::path& current,
                std::function<void(FolderChoice)> done) override {
        chooser_.choose(message, current, std::move(done));
    }

private:
    FileFolderChooser chooser_;
};

// The chooser of this process (the desktop's until a test replaces it).
FolderChooser& sharedFolderChooser();
void setSharedFolderChooser(std::shared_ptr<FolderChooser> chooser);

// Opens the shared chooser.
void chooseFolder(const QString& message, const std::filesystem::path& current,
                  std::function<void(FolderChoice)> done);

}  // namespace tidewick::app

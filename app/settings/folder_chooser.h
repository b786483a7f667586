#pragma once
// Choosing one folder: the panel the Receiving settings page and the onboarding's folder step
// open. The real chooser is the desktop's file chooser through the XDG desktop portal; tests put
// in a chooser of their own.

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tidewick::app {

struct FolderChoice {
    std::optional<std::filesystem::path> folder;  // nullopt: cancelled or failed
    QString error;                                // why no chooser could be shown, else empty
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // One folder, creating folders allowed, with the prompt "Choose" and the message as its
    // title. `done` runs once on the main thread.
    virtual void choose(const QString& message, std::function<void(FolderChoice)> done) = 0;
};

// org.freedesktop.portal.FileChooser.OpenFile with directory on, multiple off, modal.
class PortalFolderChooser final : public FolderChooser {
public:
    explicit PortalFolderChooser(QDBusConnection bus = QDBusConnection::sessionBus())
        : bus_(std::move(bus)) {}
    void choose(const QString& message, std::function<void(FolderChoice)> done) override;

private:
    QDBusConnection bus_;
};

// The chooser of this process (the portal until a test replaces it).
FolderChooser& sharedFolderChooser();
void setSharedFolderChooser(std::shared_ptr<FolderChooser> chooser);

// Opens the shared chooser.
void chooseFolder(const QString& message, std::function<void(FolderChoice)> done);

}  // namespace tidewick::app

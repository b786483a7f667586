/*
 * Passes a folder request to one process-wide chooser and narrows the file chooser's list of paths
 * to at most one folder. The chooser sits in a function-local static, which setSharedFolderChooser
 * can replace.
 */
#include "app/settings/folder_chooser.h"

#include <utility>

namespace tidewick::app {
namespace {

std::shared_ptr<FolderChooser>& sharedFolderChooserSlot() {
    static std::shared_ptr<FolderChooser> chooser = std::make_shared<PortalFolderChooser>();
    return chooser;
}

}  // namespace

void FileFolderChooser::choose(const QString& message, const std::filesystem::path& current,
                               std::function<void(FolderChoice)> done) {
    ChooserRequest request;
    request.title = message;
    request.startFolder = current;
    request.folders = true;
    request.acceptLabel = QStringLiteral("Choose");
    chooser_->choose(request, [done = std::move(done)](ChooserAnswer answer) {
        FolderChoice choice;
        choice.error = std::move(answer.error);
        // No paths, as after a cancel, leave the folder unset; of several, the first is taken.
        if (!answer.paths.empty())
            choice.folder = answer.paths.front();
        done(std::move(choice));
    });
}

FolderChooser& sharedFolderChooser() {
    return *sharedFolderChooserSlot();
}

void setSharedFolderChooser(std::shared_ptr<FolderChooser> chooser) {
    // A null pointer is ignored, since sharedFolderChooser dereferences whatever the slot holds.
    if (chooser)
        sharedFolderChooserSlot() = std::move(chooser);
}

void chooseFolder(const QString& message, const std::filesystem::path& current,
                  std::function<void(FolderChoice)> done) {
    sharedFolderChooser().choose(message, current, std::move(done));
}

}  // namespace tidewick::app

#pragma once
// The media rule applied to a finished incoming transfer: received photos and videos stay where
// they were saved, open in the desktop's viewer, or are imported into the photo library (a
// still and a movie with one base name as one Live Photo). The library here is a folder under
// the desktop's pictures folder; an import copies into it in batches of 25, each all or nothing,
// and falls back to single items (and a Live Photo to its halves) when a batch fails. Imported
// files can go to the freedesktop trash afterwards, never deleted outright.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/app_model.h"
#include "app/core/desktop_services.h"
#include "app/core/preferences.h"
#include "kit/receive/after_receive_planner.h"

namespace tidewick::app {

class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;
    // Whether the application may add to the library.
    virtual bool access() = 0;
    // One change block: every item is added, or none is. May run on a worker thread.
    virtual bool add(const std::vector<PhotosImportItem>& items) = 0;
};

// The library folder: default `<pictures>/Tidewick` (the XDG pictures folder). Access means the
// folder exists or can be made, and is writable. A batch is copied into a private folder inside
// the library first and then renamed into place; any failure removes what it added.
class FolderPhotoLibrary final : public PhotoLibrary {
public:
    explicit FolderPhotoLibrary(std::filesystem::path folder = defaultFolder());
    static std::filesystem::path defaultFolder();
    const std::filesystem::path& folder() const { return folder_; }
    bool access() override;
    bool add(const std::vector<PhotosImportItem>& items) override;

private:
    std::filesystem::path folder_;
};

struct ImportOutcome {
    std::vector<std::filesystem::path> imported;  // in the order the library took them
    std::vector<std::filesystem::path> failed;
    int blocks = 0;  // change blocks run
};
// Batches of 25; a failed batch item by item; a failed Live Photo as its still and its movie.
ImportOutcome importItems(PhotoLibrary& library, const std::vector<PhotosImportItem>& items);

// "Couldn't import “a.mov” into the pictures folder" or "Couldn't import 3 files into the pictures folder".
QString importFailureTitle(const std::vector<std::filesystem::path>& failed);

// Moves files to the freedesktop trash; the ones that could not be moved are given back.
std::vector<std::filesystem::path> moveToTrash(const std::vector<std::filesystem::path>& files);

class MediaReceiveController : public QObject {
    Q_OBJECT

public:
    struct Options {
        MediaReceivePreferences* preferences = nullptr;
        std::shared_ptr<PhotoLibrary> library;
        std::shared_ptr<DesktopServices> desktop;
        std::function<std::vector<std::filesystem::path>(const std::vector<std::filesystem::path>&)>
            trash = moveToTrash;
        // The history's mark for files now in the library (none until the history exists).
        std::function<void(const Uuid&, const std::set<std::string>&)> markImported;
        // Imports run on a worker thread; tests may run them in place.
        bool importInPlace = false;
    };

    explicit MediaReceiveController(Options options, QObject* parent = nullptr);
    static MediaReceiveController& shared();

    // Applies the rule; gives the files left for the after-receive action. Never waits.
    std::vector<std::filesystem::path> handleFinished(const TransferSnapshot& snapshot);
    void importIntoPhotos(std::vector<PhotosImportItem> items, Uuid transferID,
                          bool trashAfterImport);
    // Up to 10 files open in their viewer; more are shown in the file manager.
    void openFiles(const std::vector<std::filesystem::path>& files);
    bool ensurePhotosAccess() { return options_.library && options_.library->access(); }
    int importsRunning() const { return running_; }

signals:
    // After an import has ended (and its trash step and alert are done).
    void importFinished(const tidewick::app::ImportOutcome& outcome);

private:
    void finishImport(const ImportOutcome& outcome, const std::vector<PhotosImportItem>& items,
                      const Uuid& transferID, bool trashAfterImport);

    Options options_;
    int running_ = 0;
};

// The application's media follow-up for the model (AppEnvironment::media).
MediaFollowUp mediaFollowUp();

// The settings rows' model: the rule picker and the trash toggle. Choosing the import rule
// checks library access first and keeps the old rule when it is refused.
class MediaRuleSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString rule READ rule NOTIFY changed)
    Q_PROPERTY(bool showsTrashToggle READ showsTrashToggle NOTIFY changed)
    Q_PROPERTY(bool trashAfterImport READ trashAfterImport WRITE setTrashAfterImport NOTIFY changed)
    Q_PROPERTY(QString libraryFolder READ libraryFolder CONSTANT)

public:
    explicit MediaRuleSettingsModel(QObject* parent = nullptr);
    // Where the rows read and write; the application's shared preferences by default.
    void setPreferences(MediaReceivePreferences* preferences);
    // How access is checked and how a refusal is told; by default the shared controller's
    // library and the application's alert.
    std::function<bool()> checkAccess;
    std::function<void(const QString&, const QString&)> alert;

    QString rule() const;
    bool showsTrashToggle() const;
    bool trashAfterImport() const;
    void setTrashAfterImport(bool on);
    QString libraryFolder() const;
    Q_INVOKABLE void choose(const QString& rule);

signals:
    void changed();

private:
    QPointer<MediaReceivePreferences> preferences_;
    QMetaObject::Connection connection_;
};

}  // namespace tidewick::app

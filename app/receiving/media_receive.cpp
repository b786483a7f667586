/*
 * Applies the user's media rule to the files of a finished transfer: some are opened, some are
 * copied into a picture folder, and the rest are handed back to the caller. An import starts on
 * the controller's thread, does its copying on a pool thread, and returns through the
 * application's event loop, where the history mark, trash step, alert and signal follow in that
 * order. The folder library makes each block of items all or nothing, which lets a failed block be
 * retried in smaller pieces without leaving duplicates. The settings model at the end stores the
 * import rule once the library folder has proved writable.
 */
#include "app/receiving/media_receive.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <unistd.h>

#include <system_error>

#include "app/core/alerts.h"
#include "app/history/history_controller.h"
#include "app/receiving/trash.h"

namespace tidewick::app {
namespace fs = std::filesystem;

// MARK: The library folder

FolderPhotoLibrary::FolderPhotoLibrary(fs::path folder) : folder_(std::move(folder)) {}

fs::path FolderPhotoLibrary::defaultFolder() {
    auto pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt gives an empty string when it cannot determine the location; the home folder then stands
    // in.
    if (pictures.isEmpty())
        pictures = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
                   QStringLiteral("/Pictures");
    return fs::path(pictures.toStdString()) / "Tidewick";
}

bool FolderPhotoLibrary::access() {
    std::error_code error;
    // The error is not examined here because the next line decides: whatever went wrong, the
    // folder must now exist as a directory. Adding entries to a directory takes both write and
    // search permission.
    fs::create_directories(folder_, error);
    return fs::is_directory(folder_, error) && ::access(folder_.c_str(), W_OK | X_OK) == 0;
}

namespace {

// A name not yet taken in the library nor by the batch, the same stem for every file of one
// item (a Live Photo's still and movie keep one base name).
std::string freeStem(const fs::path& folder, const PhotosImportItem& item,
                     const std::set<fs::path>& claimed) {
    // The item must have at least one file, since the first one supplies the stem.
    const auto urls = item.urls();
    const auto stem = urls.front().stem().string();
    // The first try has no number and the next ends in " 2". If IMG_1.mov is taken, a still and
    // movie named IMG_1 both become "IMG_1 2", even though IMG_1.heic was free.
    for (int n = 1;; ++n) {
        const auto candidate = n == 1 ? stem : stem + " " + std::to_string(n);
        bool taken = false;
        for (const auto& url : urls) {
            const auto target = folder / (candidate + url.extension().string());
            // Files of this batch are still in the staging folder at this point, so the disk check
            // alone would miss names that earlier items have taken.
            taken = taken || claimed.contains(target) || fs::exists(target);
        }
        if (!taken)
            return candidate;
    }
}

}  // namespace

bool FolderPhotoLibrary::add(const std::vector<PhotosImportItem>& items) {
    if (!access())
        return false;
    // The staging folder lies inside the library so that both are on one file system, which the
    // hard links below require. mkdtemp writes the real name over the X characters in `pattern`.
    std::string pattern = (folder_ / ".import-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    const fs::path staging(pattern);
    std::error_code error;
    std::vector<std::pair<fs::path, fs::path>> moves;  // staged -> final
    bool ok = true;
    std::set<fs::path> claimed;
    for (const auto& item : items) {
        if (!ok)
            break;
        const auto stem = freeStem(folder_, item, claimed);
        for (const auto& url : item.urls()) {
            const auto name = stem + url.extension().string();
            const auto staged = staging / name;
            // A missing file or a directory fails the whole batch. Nothing has reached its final
            // name yet, so dropping the staging folder is enough to undo the copies.
            if (!fs::is_regular_file(url, error) ||
                !fs::copy_file(url, staged, fs::copy_options::none, error)) {
                ok = false;
                break;
            }
            claimed.insert(folder_ / name);
            moves.emplace_back(staged, folder_ / name);
        }
    }
    // Holds just the names this call has created, so the rollback cannot remove a file that
    // someone else put there.
    std::vector<fs::path> placed;
    // After a failed copy the loop runs over an empty list, and nothing is placed.
    for (const auto& [staged, target] : ok ? moves : decltype(moves){}) {
        // No overwrite: link then unlink, so a file that appeared meanwhile is kept.
        if (::link(staged.c_str(), target.c_str()) != 0) {
            ok = false;
            break;
        }
        placed.push_back(target);
    }
    if (!ok)
        for (const auto& target : placed)
            fs::remove(target, error);
    // This removes the staged names. Files already placed keep their data through the second link.
    fs::remove_all(staging, error);
    return ok;
}

// MARK: Import

ImportOutcome importItems(PhotoLibrary& library, const std::vector<PhotosImportItem>& items) {
    // Both lists hold the paths of the received files, not of the copies in the library, because
    // the history mark and the trash step work on the received files.
    ImportOutcome outcome;
    auto add = [&](const std::vector<PhotosImportItem>& block) {
        ++outcome.blocks;
        return library.add(block);
    };
    auto append = [](std::vector<fs::path>& to, const PhotosImportItem& item) {
        for (const auto& url : item.urls())
            to.push_back(url);
    };
    constexpr std::size_t batchSize = 25;
    // 60 items make batches of 25, 25 and 10.
    for (std::size_t start = 0; start < items.size(); start += batchSize) {
        const std::vector<PhotosImportItem> batch(
            items.begin() + static_cast<std::ptrdiff_t>(start),
            items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), start + batchSize)));
        if (add(batch)) {
            for (const auto& item : batch)
                append(outcome.imported, item);
            continue;
        }
        // The failed batch left nothing behind, so its items can be added again one at a time.
        // This keeps one bad file from holding back the other 24.
        for (const auto& item : batch) {
            if (add({item})) {
                append(outcome.imported, item);
            } else if (item.isLivePhoto()) {
                // The halves succeed or fail separately, so one Live Photo can appear in both
                // lists. If it is the bad one in a batch of two, `blocks` reaches 5: the batch,
                // two single items and two halves.
                for (const auto& half : {PhotosImportItem{item.photo, std::nullopt},
                                         PhotosImportItem{std::nullopt, item.video}})
                    append(add({half}) ? outcome.imported : outcome.failed, half);
            } else {
                append(outcome.failed, item);
            }
        }
    }
    return outcome;
}

QString importFailureTitle(const std::vector<fs::path>& failed) {
    if (failed.size() == 1)
        return QStringLiteral("Couldn't import \u201C%1\u201D into the pictures folder")
            .arg(QString::fromStdString(failed.front().filename().string()));
    return QStringLiteral("Couldn't import %1 files into the pictures folder")
        .arg(static_cast<qint64>(failed.size()));
}

std::vector<fs::path> moveToTrash(const std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (const auto& file : files) {
        if (!moveFileToTrash(file))
            kept.push_back(file);
    }
    return kept;
}

// MARK: The controller

MediaReceiveController::MediaReceiveController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Registering the type lets importFinished carry its argument through queued connections.
    qRegisterMetaType<tidewick::app::ImportOutcome>();
}

MediaReceiveController& MediaReceiveController::shared() {
    // Built on the first call and not deleted, so it stays valid for the rest of the process. Its
    // thread is that of the first caller, which should be the main thread, because finishImport is
    // run there.
    static auto* controller = [] {
        Options options;
        options.preferences = &MediaReceivePreferences::shared();
        options.library = std::make_shared<FolderPhotoLibrary>();
        options.desktop = std::make_shared<SystemDesktopServices>();
        // Imported files are marked in the history.
        options.markImported = [](const Uuid& transferID, const std::set<std::string>& paths) {
            // The history controller is looked up when an import ends, not when this controller is
            // built.
            HistoryController::shared().markImportedToPhotos(transferID, paths);
        };
        return new MediaReceiveController(std::move(options));
    }();
    return *controller;
}

std::vector<fs::path> MediaReceiveController::handleFinished(const TransferSnapshot& snapshot) {
    std::vector<AfterReceivePlanner::ReceivedFile> files;
    // A completed file without a local path cannot be opened or imported, and it is left out of
    // the returned list too.
    for (const auto& file : snapshot.completedFiles())
        if (file.localURL)
            files.push_back({*file.localURL, file.mimeType});
    const auto rule =
        options_.preferences ? options_.preferences->rule() : MediaReceiveRule::justSave;
    auto plan = AfterReceivePlanner::plan(files, rule);
    openFiles(plan.openInPreview);
    openFiles(plan.openInQuickTime);
    // The trash setting is read now and travels with the import, so changing the toggle later does
    // not affect an import already running.
    if (!plan.photosImports.empty())
        importIntoPhotos(std::move(plan.photosImports), snapshot.id,
                         options_.preferences && options_.preferences->trashAfterImport());
    return plan.others;
}

void MediaReceiveController::openFiles(const std::vector<fs::path>& files) {
    // Only what is plain picture or movie data by its content opens; the rest is shown.
    if (options_.desktop)
        openReceivedFiles(*options_.desktop, files);
}

void MediaReceiveController::importIntoPhotos(std::vector<PhotosImportItem> items, Uuid transferID,
                                              bool trashAfterImport) {
    if (items.empty())
        return;
    // Without access the files stay where they were saved and are shown to the user instead. The
    // running count is not touched and importFinished is not emitted. A missing library also ends
    // here, so `library` below is not null.
    if (!ensurePhotosAccess()) {
        std::vector<fs::path> all;
        for (const auto& item : items)
            for (const auto& url : item.urls())
                all.push_back(url);
        if (options_.desktop)
            options_.desktop->reveal(all);
        return;
    }
    // Raised here and lowered in finishImport, both on the main thread when this method is called
    // there, so the count needs no lock.
    ++running_;
    // The worker holds its own share of the library, so the copying can finish even if the
    // controller is destroyed meanwhile.
    auto library = options_.library;
    if (options_.importInPlace) {
        finishImport(importItems(*library, items), items, transferID, trashAfterImport);
        return;
    }
    QPointer<MediaReceiveController> self(this);
    QThreadPool::globalInstance()->start(
        [self, library, items = std::move(items), transferID, trashAfterImport] {
            auto outcome = importItems(*library, items);
            // The application object is the context, so the result is handled on the main thread.
            // There `self` can be tested without racing the controller's destruction; if it is
            // gone, the copies stay in the library but the mark, trash step and alert are skipped.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, outcome = std::move(outcome), items, transferID, trashAfterImport] {
                    if (self)
                        self->finishImport(outcome, items, transferID, trashAfterImport);
                },
                Qt::QueuedConnection);
        });
}

void MediaReceiveController::finishImport(const ImportOutcome& outcome,
                                          const std::vector<PhotosImportItem>&,
                                          const Uuid& transferID, bool trashAfterImport) {
    --running_;
    // A partly failed import still gets its mark and trash step, for the imported files alone.
    // Failed ones are not passed to the trash, which is what the alert's message relies on.
    if (!outcome.imported.empty()) {
        if (options_.markImported) {
            std::set<std::string> paths;
            for (const auto& file : outcome.imported)
                paths.insert(file.string());
            options_.markImported(transferID, paths);
        }
        if (trashAfterImport && options_.trash)
            options_.trash(outcome.imported);
    }
    if (!outcome.failed.empty() && options_.desktop)
        options_.desktop->alert(importFailureTitle(outcome.failed),
                                QStringLiteral("They're still in your save folder."));
    emit importFinished(outcome);
}

MediaFollowUp mediaFollowUp() {
    return [](const TransferSnapshot& snapshot) {
        // The controller is fetched at each call, so creating the follow-up does not create the
        // controller.
        return MediaReceiveController::shared().handleFinished(snapshot);
    };
}

// MARK: Settings rows

MediaRuleSettingsModel::MediaRuleSettingsModel(QObject* parent) : QObject(parent) {
    checkAccess = [] { return MediaReceiveController::shared().ensurePhotosAccess(); };
    alert = [](const QString& title, const QString& message) { presentAlert(title, message); };
    setPreferences(&MediaReceivePreferences::shared());
}

void MediaRuleSettingsModel::setPreferences(MediaReceivePreferences* preferences) {
    // Dropping the old connection first keeps a replaced preferences object from still triggering
    // changed. Null is allowed: the getters then fall back to "justSave" and false.
    disconnect(connection_);
    preferences_ = preferences;
    if (preferences)
        connection_ = connect(preferences, &MediaReceivePreferences::changed, this,
                              &MediaRuleSettingsModel::changed);
    // Emitted even for null, since the properties may now read differently.
    emit changed();
}

QString MediaRuleSettingsModel::rule() const {
    return preferences_ ? preferences_->ruleText() : QStringLiteral("justSave");
}

bool MediaRuleSettingsModel::showsTrashToggle() const {
    return preferences_ && preferences_->rule() == MediaReceiveRule::importIntoPhotos;
}

bool MediaRuleSettingsModel::trashAfterImport() const {
    return preferences_ && preferences_->trashAfterImport();
}

void MediaRuleSettingsModel::setTrashAfterImport(bool on) {
    // Nothing is emitted here; changed follows through the connection made in setPreferences when
    // the preferences report theirs.
    if (preferences_)
        preferences_->setTrashAfterImport(on);
}

QString MediaRuleSettingsModel::libraryFolder() const {
    // Names the default folder, which is also the one the shared controller's library uses.
    return QString::fromStdString(FolderPhotoLibrary::defaultFolder().string());
}

void MediaRuleSettingsModel::choose(const QString& raw) {
    const auto rule = fromRaw<MediaReceiveRule>(raw.toStdString());
    // Text that names no known rule is ignored without a signal.
    if (!rule || !preferences_)
        return;
    if (*rule != MediaReceiveRule::importIntoPhotos) {
        preferences_->setRule(*rule);
        return;
    }
    // The picker keeps its old choice until access is known; it is checked every time.
    if (checkAccess && checkAccess()) {
        preferences_->setRule(*rule);
        return;
    }
    // The stored rule has not changed, but the signal makes a picker that already moved read it
    // again and return to the old choice.
    emit changed();
    if (alert)
        alert(QStringLiteral("Tidewick can't add to the pictures folder"),
              QStringLiteral("Tidewick can't write to its picture folder (%1). Make it writable, "
                             "then choose Import into Pictures Folder again.")
                  .arg(libraryFolder()));
}

}  // namespace tidewick::app

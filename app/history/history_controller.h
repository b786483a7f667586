#pragma once
// The application's transfer history while it runs: the records the history window shows,
// newest first, recorded as transfers come to an end, with the user's deletions, clearing and
// retention. The journal store is touched only by one worker thread of its own, in the order
// the main thread queued the work, so the interface never waits for the disk; every change is
// published first and written after.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {
class UserDefaults;
class HistoryStore;
// Declared without its cases here: one of them is named like a Qt keyword that moc expands.
enum class HistoryRetention;
}

namespace tidewick::app {

// Points the record's file with that identifier at a new place; no such file: no change.
void relocateFile(HistoryEntry& entry, const std::string& fileID,
                  const std::filesystem::path& to);
// Whether what lies at `at` can be the file the record describes: a regular file itself (not
// a link to one) of the recorded size. Only such a file is bound to a record by a guess or
// moved to the trash for it.
bool matchesRecord(const HistoryFile& file, const std::filesystem::path& at);

class HistoryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(int count READ count NOTIFY entriesChanged)
    Q_PROPERTY(QString retention READ retentionText WRITE setRetentionText NOTIFY retentionChanged)

public:
    static constexpr std::string_view retentionKey = "tidewick.history.retention";

    struct Options {
        // None: the history lives in memory only.
        std::optional<std::filesystem::path> journal;
        UserDefaults* defaults = nullptr;
        std::function<Timestamp()> now = wallClockNow;
        // Moves received files to the trash, all in one request; failures go unreported.
        std::function<void(const std::vector<std::filesystem::path>&)> recycle;
    };

    explicit HistoryController(Options options, QObject* parent = nullptr);
    // Waits for the journal work already queued.
    ~HistoryController() override;
    // The application's one history, on the support folder's "history.jsonl".
    static HistoryController& shared();

    // Newest first. Each record is the very object the journal's store holds: records never
    // change; a change puts a new record in the list.
    using List = std::vector<SharedHistoryEntry>;

    const List& entries() const { return *entries_; }
    // The list as it is now, shared without a copy; later changes make a new list while it is
    // held (and change the list in place while nobody holds one).
    std::shared_ptr<const List> snapshot() const { return entries_; }
    // Publishes the list (and counts one more version), even when it is unchanged.
    void setEntries(List entries);
    void setEntries(const std::vector<HistoryEntry>& entries);
    // The journal's store, to read from (tests); its records change on the worker until
    // waitForJournal() returns.
    const HistoryStore& journalStore() const { return *store_; }
    int version() const { return version_; }
    bool isLoaded() const { return isLoaded_; }
    int count() const { return static_cast<int>(entries_->size()); }
    HistoryRetention retention() const { return retention_; }
    // Stores the choice and prunes the journal and the list.
    void setRetention(HistoryRetention retention);
    QString retentionText() const;
    void setRetentionText(const QString& raw);

    // Loads the journal on the worker, then publishes it here.
    void start();
    // Creates or replaces the record of an ended transfer. The automation centre calls it once
    // for each distinct end of a transfer: its state and its counts of sent and failed files.
    void record(const TransferSnapshot& snapshot);
    void update(const Uuid& id, const std::function<void(HistoryEntry&)>& change);
    void markImportedToPhotos(const Uuid& transferID, const std::set<std::string>& paths);
    // With `moveFilesToTrash`, the existing files of the received records go to the trash
    // first; sent files are never touched.
    void deleteEntries(const std::set<Uuid>& ids, bool moveFilesToTrash);
    // Every record goes; files stay where they are.
    void clear();

    // Blocks until the journal work queued so far has run (tests, benchmarks, quitting).
    void waitForJournal();

signals:
    void entriesChanged();
    void loadedChanged();
    void retentionChanged();

private:
    void applyLoaded(List loaded);
    // Runs `change` on the list now and, until the journal's records are applied, keeps it for
    // them too: a clear, delete or prune made while they load must not come back with them.
    void changeAll(std::function<void(List&)> change);
    void queue(std::function<void(HistoryStore&)> work);
    // The list to change: the current one unless a snapshot of it is held, else a copy.
    List& ownEntries();
    // Puts a new record after those at least as new.
    void insertEntry(SharedHistoryEntry entry);
    void publishEntries();

    Options options_;
    std::shared_ptr<List> entries_ = std::make_shared<List>();
    int version_ = 0;
    bool isLoaded_ = false;
    HistoryRetention retention_;
    std::shared_ptr<HistoryStore> store_;
    QThreadPool io_;
    std::vector<std::function<void(List&)>> beforeLoad_;
};

// The retention kept in the defaults; a missing or unknown value is one year.
HistoryRetention storedRetention(const UserDefaults* defaults);

}  // namespace tidewick::app

/*
 * Keeps the transfer history in memory and mirrors its changes to a journal on one worker thread.
 * Entries are immutable and shared: a change builds a new entry, swaps its pointer into the list,
 * publishes the list and queues the matching work for the store. start() loads the journal in the
 * background, and applyLoaded() reconciles it with what happened meanwhile. The list is handled on
 * the main thread and the store's work runs on the worker, so the two sides exchange shared
 * entries and copied values, not references to the controller.
 */
#include "app/history/history_controller.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <map>

#include "app/receiving/trash.h"
#include "app/history/history_retention.h"
#include "kit/common/raw_value.h"
#include "kit/foundations/paths.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick::app {

namespace fs = std::filesystem;

// Changes the first file with this ID; an unknown ID leaves the entry as it is.
void relocateFile(HistoryEntry& entry, const std::string& fileID, const fs::path& to) {
    for (auto& file : entry.files) {
        if (file.id == fileID) {
            file.path = to.string();
            return;
        }
    }
}

bool matchesRecord(const HistoryFile& file, const fs::path& at) {
    std::error_code error;
    // symlink_status() does not follow links, so a symbolic link now standing at the path is
    // refused even when its target is a regular file.
    if (!fs::is_regular_file(fs::symlink_status(at, error)))
        return false;
    const auto size = fs::file_size(at, error);
    // The sign test matters because a recorded -1 would be cast to the largest unsigned value.
    return !error && size == static_cast<std::uintmax_t>(file.size) && file.size >= 0;
}

// Missing defaults, an unset key and an unknown text each give one year.
HistoryRetention storedRetention(const UserDefaults* defaults) {
    if (!defaults)
        return HistoryRetention::oneYear;
    const auto raw = defaults->get<std::string>(HistoryController::retentionKey);
    if (!raw)
        return HistoryRetention::oneYear;
    return fromRaw<HistoryRetention>(*raw).value_or(HistoryRetention::oneYear);
}

HistoryController::HistoryController(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      retention_(storedRetention(options_.defaults)),
      store_(std::make_shared<HistoryStore>(options_.journal)) {
    // One thread runs the jobs one at a time in the order queued. With more, a deletion could
    // overtake the upsert before it and the entry would return to the journal.
    io_.setMaxThreadCount(1);
    io_.setObjectName(QStringLiteral("history"));
    if (!options_.now)
        options_.now = wallClockNow;
    if (!options_.recycle) {
        options_.recycle = [](const std::vector<fs::path>& files) {
            for (const auto& file : files)
                moveFileToTrash(file);
        };
    }
}

// Waits for queued journal work, so changes already made are handed to the store before the
// controller goes.
HistoryController::~HistoryController() { io_.waitForDone(); }

HistoryController& HistoryController::shared() {
    static auto* history = [] {
        Options options;
        options.journal = TidewickPaths::historyFile();
        options.defaults = &UserDefaults::standard();
        // The application object is the parent and deletes the controller, which runs the waiting
        // destructor. The reference must not be used after that.
        return new HistoryController(std::move(options), QCoreApplication::instance());
    }();
    return *history;
}

void HistoryController::queue(std::function<void(HistoryStore&)> work) {
    // The work holds the store, never the controller.
    io_.start([store = store_, work = std::move(work)] { work(*store); });
}

// Blocks the caller until the worker is idle. After start() the loaded list may still be waiting
// in the event loop, so isLoaded_ can be false on return.
void HistoryController::waitForJournal() {
    io_.waitForDone();
}

void HistoryController::setEntries(List entries) {
    // A new list replaces the old one, so holders of a snapshot keep what they had.
    entries_ = std::make_shared<List>(std::move(entries));
    publishEntries();
}

void HistoryController::setEntries(const std::vector<HistoryEntry>& entries) {
    List shared;
    shared.reserve(entries.size());
    for (const auto& entry : entries)
        shared.push_back(std::make_shared<const HistoryEntry>(entry));
    setEntries(std::move(shared));
}

HistoryController::List& HistoryController::ownEntries() {
    // Snapshots are only handed out here, on the main thread, and their holders only let go:
    // a count of one cannot rise behind this check. Copying the whole list for every record
    // while nobody looks churned through the heap.
    if (entries_.use_count() != 1)
        entries_ = std::make_shared<List>(*entries_);
    return *entries_;
}

void HistoryController::insertEntry(SharedHistoryEntry entry) {
    auto& current = *entries_;
    // The list runs newest first and the new entry goes before the first strictly older one. With
    // dates 30, 20, 10 a new 20 lands after the existing 20.
    const auto at = std::find_if(current.begin(), current.end(), [&](const SharedHistoryEntry& e) {
        return e->date < entry->date;
    });
    if (entries_.use_count() == 1) {
        current.insert(at, std::move(entry));
        return;
    }
    // A snapshot is held: one pass builds the new list rather than a copy and then a shift.
    auto fresh = std::make_shared<List>();
    fresh->reserve(current.size() + 1);
    fresh->insert(fresh->end(), current.begin(), at);
    fresh->push_back(std::move(entry));
    fresh->insert(fresh->end(), at, current.end());
    entries_ = std::move(fresh);
}

void HistoryController::publishEntries() {
    // Raised before the signal, so listeners already see the new version.
    ++version_;
    emit entriesChanged();
}

void HistoryController::start() {
    QPointer<HistoryController> self(this);
    // The job takes copies of what it needs, because the controller's members belong to the main
    // thread.
    io_.start([store = store_, retention = retention_, now = options_.now, self] {
        store->load(retention, now());
        auto loaded = store->records();
        // The result is posted to the application object's thread, and `self` is tested there: a
        // test on the worker could pass just before the controller is destroyed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, loaded = std::move(loaded)]() mutable {
                if (self)
                    self->applyLoaded(std::move(loaded));
            },
            Qt::QueuedConnection);
    });
}

// Applies a change now and, until the journal has loaded, keeps it for the loaded list too;
// otherwise entries deleted early would come back. The change runs on two lists, so it must own
// what it captures.
void HistoryController::changeAll(std::function<void(List&)> change) {
    change(ownEntries());
    if (!isLoaded_)
        beforeLoad_.push_back(std::move(change));
}

void HistoryController::applyLoaded(List loaded) {
    // Replayed on the journal's entries before the live ones are merged. After an early clear()
    // and then a record(), the old entries vanish and the new one stays.
    for (const auto& change : beforeLoad_)
        change(loaded);
    beforeLoad_.clear();
    std::map<Uuid, SharedHistoryEntry> byID;
    for (auto& entry : loaded)
        byID.insert_or_assign(entry->id, std::move(entry));
    // What was recorded or changed while the journal loaded wins.
    for (const auto& entry : *entries_)
        byID.insert_or_assign(entry->id, entry);
    List merged;
    merged.reserve(byID.size());
    for (auto& [id, entry] : byID)
        merged.push_back(std::move(entry));
    // The map is ordered by ID, while insertEntry() relies on newest first.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const SharedHistoryEntry& a, const SharedHistoryEntry& b) { return a->date > b->date; });
    setEntries(std::move(merged));
    // Set once the merged list is in place, so later changes are no longer kept for replay.
    isLoaded_ = true;
    emit loadedChanged();
}

void HistoryController::record(const TransferSnapshot& snapshot) {
    // A snapshot that yields no entry is ignored.
    auto made = HistoryEntry::fromSnapshot(snapshot, TransferRoute::localNetwork, options_.now());
    if (!made)
        return;
    HistoryEntry& entry = *made;
    const auto& current = *entries_;
    auto existing = std::find_if(current.begin(), current.end(),
                                 [&](const SharedHistoryEntry& e) { return e->id == entry.id; });
    SharedHistoryEntry recorded;
    if (existing != current.end()) {
        const HistoryEntry& before = **existing;
        // The imported mark comes from the earlier entry, matched by file ID; without this a later
        // snapshot of the same transfer could lose what markImportedToPhotos() set. It must
        // precede the comparison below.
        for (auto& file : entry.files) {
            auto match = std::find_if(before.files.begin(), before.files.end(),
                                      [&](const HistoryFile& f) { return f.id == file.id; });
            if (match != before.files.end())
                file.importedToPhotos = match->importedToPhotos;
        }
        if (entry == before) {
            recorded = *existing;
        } else {
            // An index is taken because ownEntries() may switch to a copy of the list, where the
            // iterator does not belong.
            const auto index = static_cast<std::size_t>(existing - current.begin());
            recorded = std::make_shared<const HistoryEntry>(std::move(entry));
            ownEntries()[index] = recorded;
        }
    } else {
        recorded = std::make_shared<const HistoryEntry>(std::move(entry));
        insertEntry(recorded);
    }
    publishEntries();
    // The captured pointer keeps this version alive until the worker reaches it, even if the list
    // has moved on.
    queue([recorded](HistoryStore& store) { store.upsert(recorded); });
}

void HistoryController::update(const Uuid& id, const std::function<void(HistoryEntry&)>& change) {
    const auto& current = *entries_;
    auto at = std::find_if(current.begin(), current.end(),
                           [&](const SharedHistoryEntry& e) { return e->id == id; });
    if (at == current.end())
        return;
    // The change works on a copy, since snapshots and queued jobs may share the original. An
    // unchanged copy is dropped without a signal or a journal write.
    HistoryEntry copy = **at;
    change(copy);
    if (copy == **at)
        return;
    const auto index = static_cast<std::size_t>(at - current.begin());
    auto changed = std::make_shared<const HistoryEntry>(std::move(copy));
    ownEntries()[index] = changed;
    publishEntries();
    queue([changed](HistoryStore& store) { store.upsert(changed); });
}

void HistoryController::markImportedToPhotos(const Uuid& transferID,
                                             const std::set<std::string>& paths) {
    update(transferID, [&paths](HistoryEntry& entry) {
        // Paths are compared as exact text, and files without a path are skipped.
        for (auto& file : entry.files)
            if (file.path && paths.count(*file.path))
                file.importedToPhotos = true;
    });
}

void HistoryController::deleteEntries(const std::set<Uuid>& ids, bool moveFilesToTrash) {
    if (moveFilesToTrash) {
        // Gathered before the entries are removed, because the paths are read from them. Outgoing
        // entries are passed over, so files that were sent stay in place.
        std::vector<fs::path> existing;
        for (const auto& entry : *entries_) {
            if (!ids.count(entry->id) || entry->direction != TransferDirection::incoming)
                continue;
            // A file that is no longer the one received (replaced, or a guess that was wrong)
            // stays where it is.
            for (const auto& file : entry->files)
                if (file.path && matchesRecord(file, *file.path))
                    existing.emplace_back(*file.path);
        }
        if (!existing.empty())
            options_.recycle(existing);
    }
    // The IDs are captured by value, as the change may wait for the journal long after the
    // argument is gone.
    changeAll([ids](List& list) {
        std::erase_if(list, [&](const SharedHistoryEntry& e) { return ids.count(e->id) > 0; });
    });
    publishEntries();
    queue([ids](HistoryStore& store) { store.deleteEntries(ids); });
}

void HistoryController::clear() {
    // Keeps a clearing step for the loaded list and swaps in an empty one now, which spares
    // changeAll()'s copy when a snapshot is held.
    if (!isLoaded_)
        beforeLoad_.push_back([](List& list) { list.clear(); });
    setEntries(List{});
    queue([](HistoryStore& store) { store.clear(); });
}

void HistoryController::setRetention(HistoryRetention retention) {
    if (retention == retention_)
        return;
    retention_ = retention;
    if (options_.defaults)
        options_.defaults->set(retentionKey, Json(std::string(rawValue(retention))));
    // The journal is pruned on the worker, which reads the clock when the job runs; the list in
    // memory is pruned separately below.
    queue([retention, now = options_.now](HistoryStore& store) { store.prune(retention, now()); });
    emit retentionChanged();
    const auto oldest = cutoff(retention, options_.now());
    // No cutoff means nothing is too old. Otherwise an entry dated exactly at the cutoff stays, as
    // the test is strictly less.
    if (!oldest)
        return;
    changeAll([oldest = *oldest](List& list) {
        std::erase_if(list, [&](const SharedHistoryEntry& e) { return e->date < oldest; });
    });
    publishEntries();
}

QString HistoryController::retentionText() const {
    // The length is passed along, so the text needs no terminating zero.
    return QString::fromUtf8(rawValue(retention_).data(),
                             static_cast<int>(rawValue(retention_).size()));
}

void HistoryController::setRetentionText(const QString& raw) {
    // Unknown text is ignored and the present retention stays.
    if (auto chosen = fromRaw<HistoryRetention>(raw.toStdString()))
        setRetention(*chosen);
}

}  // namespace tidewick::app

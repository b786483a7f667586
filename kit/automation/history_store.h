#pragma once
// The history records in memory and in an append-only journal of JSON lines
// ("history.jsonl"): each change appends one line, and the file is rewritten from memory when
// it has grown well past the live records, when records are pruned and when the history is
// cleared. Replaying the journal line by line means a torn or unreadable line costs only that
// line. A store without a file keeps its records in memory only.
//
// Journal lines: {"op":"put","entry":{…}}, {"op":"del","id":"UUID"} and, read only,
// {"op":"clear"}; keys in declaration order, "/" not escaped, dates as seconds since 1970.
// The journal holds sent and received texts and file paths: it is created owner-only (0600,
// folders 0700) and rewritten the same way.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/common/raw_value.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"

namespace tidewick {

enum class HistoryRetention { thirtyDays, oneYear, forever };

std::string_view rawValue(HistoryRetention retention);
template <>
std::optional<HistoryRetention> fromRaw<HistoryRetention>(std::string_view text);
template <>
std::span<const HistoryRetention> allCases<HistoryRetention>();
void to_json(Json& json, HistoryRetention retention);
void from_json(const Json& json, HistoryRetention& retention);

// "30 Days", "1 Year", "Forever".
std::string_view title(HistoryRetention retention);
// The oldest date kept at `now`; nullopt for `forever`.
std::optional<Timestamp> cutoff(HistoryRetention retention, Timestamp now);

// Every operation may be called from any thread; one lock serialises them, file work included.
// The records are shared, immutable objects: a change stores a new record.
// Nothing throws and nothing reports an error: a change that cannot be written stays in
// memory and reaches the file with the next successful rewrite.
class HistoryStore {
public:
    static constexpr std::size_t compactionMinimumLines = 200;

    explicit HistoryStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

    // Replays the journal once; later calls do nothing. Records older than the retention's
    // cutoff are dropped (and the file rewritten when any were).
    void load(HistoryRetention retention, Timestamp now);

    // Newest first: the records themselves, shared, or copies of them.
    std::vector<SharedHistoryEntry> records() const;
    std::vector<HistoryEntry> entries() const;
    SharedHistoryEntry record(const Uuid& id) const;
    std::optional<HistoryEntry> entry(const Uuid& id) const;

    // Stores the record unless an equal one is stored under its identifier. The shared record
    // is kept as it is, without a copy, even when an equal one is stored already (the equal one
    // is let go): whoever hands it over keeps the one copy in memory. Null is ignored.
    void upsert(SharedHistoryEntry entry);
    void upsert(const HistoryEntry& entry);
    // Lets `mutation` change a copy of the stored record and stores the copy when it differs.
    // The mutation runs under the store's lock: it must not call the store again.
    void update(const Uuid& id, const std::function<void(HistoryEntry&)>& mutation);
    // Removes the records that exist, one "del" line each.
    void deleteEntries(const std::set<Uuid>& ids);
    // Removes every record and empties the file.
    void clear();
    // Removes every record dated before the retention's cutoff.
    void prune(HistoryRetention retention, Timestamp now);

    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    // The number of lines the journal is taken to hold.
    std::size_t lineCount() const;
    bool loaded() const;
    std::size_t count() const;

private:
    enum class Op { put, del };
    void put(SharedHistoryEntry entry);
    void append(Op op, const HistoryEntry* entry, const Uuid& id);
    bool writeLine(const std::string& line);
    void compactIfGrown();
    void compact();
    bool keepFrom(Timestamp cutoff);

    const std::optional<std::filesystem::path> fileURL_;
    mutable std::mutex lock_;
    // Records are never changed in place: readers on other threads may hold them.
    std::map<Uuid, SharedHistoryEntry> byID_{};
    std::size_t lineCount_ = 0;
    bool loaded_ = false;
};

}  // namespace tidewick

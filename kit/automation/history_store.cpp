/*
 * Keeps history records in a map by identifier and mirrors each change in a journal file of one
 * JSON object per line. A load replays the journal into the map once; later changes go to the map
 * first and then to the file as an appended line. When the file has grown well beyond the number
 * of records, or records were pruned or cleared, it is rewritten from the map. The public methods
 * take the lock that guards the map, the line count and the loaded flag, while put, append,
 * keepFrom, writeLine, compactIfGrown and compact take none and need the caller to hold it.
 * Without a file path the store works in memory alone, and a failed write is not reported to the
 * caller.
 */
#include "kit/automation/history_store.h"

#include "kit/foundations/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kit/common/private_file.h"

namespace tidewick {

namespace history_store_detail {

constexpr RawTable<HistoryRetention, 3> kRetentions{{
    {HistoryRetention::thirtyDays, "thirtyDays"},
    {HistoryRetention::oneYear, "oneYear"},
    {HistoryRetention::forever, "forever"},
}};
constexpr auto kRetentionCases = raw_table::cases(kRetentions);

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto content = readRemainingText(fd);
    ::close(fd);
    return content;
}

// A null argument leaves its key out: a "put" line carries the entry, a "del" line just the
// identifier. The line feed added at the end is what load splits on, so the JSON text must not
// contain one itself.
std::string encodeLine(std::string_view op, const HistoryEntry* entry, const Uuid* id) {
    Json line = Json::object();
    line["op"] = op;
    if (entry)
        line["entry"] = *entry;
    if (id)
        line["id"] = *id;
    auto text = writeJson(line, JsonStyle::ordered);
    text += '\n';
    return text;
}

// Applies one journal line to the records; a line that does not decode changes nothing.
void replay(std::string_view text, std::map<Uuid, SharedHistoryEntry>& records) {
    auto parsed = tryParseJson(text);
    if (!parsed || !parsed->is_object())
        return;
    // The fields are decoded before the map is touched, so a JsonError thrown here leaves the
    // records as they were and replay goes on with the next line.
    try {
        const auto op = required<std::string>(*parsed, "op");
        auto entry = optional<HistoryEntry>(*parsed, "entry");
        const auto id = optional<Uuid>(*parsed, "id");
        if (op == "put") {
            if (!entry)
                return;
            // Copied first because the next statement moves the entry away while also needing its
            // key. A later "put" for the same identifier replaces the earlier one, so the last
            // line about a record decides its state.
            const auto key = entry->id;
            records.insert_or_assign(key, std::make_shared<const HistoryEntry>(std::move(*entry)));
        } else if (op == "del") {
            if (id)
                records.erase(*id);
        } else if (op == "clear") {
            records.clear();
        }
    } catch (const JsonError&) {
    }
}

}  // namespace history_store_detail

std::string_view rawValue(HistoryRetention retention) {
    return raw_table::text(history_store_detail::kRetentions, retention, "forever");
}

template <>
std::optional<HistoryRetention> fromRaw<HistoryRetention>(std::string_view text) {
    return raw_table::match(history_store_detail::kRetentions, text);
}

template <>
std::span<const HistoryRetention> allCases<HistoryRetention>() {
    return history_store_detail::kRetentionCases;
}

void to_json(Json& json, HistoryRetention retention) {
    rawToJson(json, retention);
}

void from_json(const Json& json, HistoryRetention& retention) {
    retention = rawFromJson<HistoryRetention>(json, "history retention");
}

std::string_view title(HistoryRetention retention) {
    switch (retention) {
        case HistoryRetention::thirtyDays:
            return "30 Days";
        case HistoryRetention::oneYear:
            return "1 Year";
        case HistoryRetention::forever:
            return "Forever";
    }
    return "Forever";
}

// The spans are fixed numbers of seconds, 30 × 86,400 and 365 × 86,400, not calendar months or
// years. An empty result means there is no limit and nothing is to be removed.
std::optional<Timestamp> cutoff(HistoryRetention retention, Timestamp now) {
    switch (retention) {
        case HistoryRetention::thirtyDays:
            return now - Seconds(2'592'000.0);
        case HistoryRetention::oneYear:
            return now - Seconds(31'536'000.0);
        case HistoryRetention::forever:
            return std::nullopt;
    }
    return std::nullopt;
}

HistoryStore::HistoryStore(std::optional<std::filesystem::path> fileURL)
    : fileURL_(std::move(fileURL)) {}

void HistoryStore::load(HistoryRetention retention, Timestamp now) {
    std::lock_guard guard(lock_);
    if (loaded_)
        return;
    // Set before the file is read, so a second call returns at once even if the first found no
    // file or could not read it.
    loaded_ = true;
    if (!fileURL_)
        return;
    const auto content = history_store_detail::readWholeFile(*fileURL_);
    if (!content)
        return;

    // Records stored before the load (usually none) may be shared already: where the journal
    // ends with an equal one, the object stays the one that was stored.
    const auto before = byID_;
    std::size_t pieces = 0;
    std::string_view rest(*content);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.empty())
            continue;
        // Counts lines that do not decode as well, because the total stands for the length of the
        // file, not for the number of records.
        ++pieces;
        history_store_detail::replay(piece, byID_);
    }
    // Assigned rather than added: lines appended before the load are in the file just read and
    // have been counted with it.
    lineCount_ = pieces;
    for (const auto& [id, record] : before) {
        auto replayed = byID_.find(id);
        if (replayed != byID_.end() && *replayed->second == *record)
            replayed->second = record;
    }

    // Pruning writes no "del" lines, so without the rewrite the expired records would come back
    // with the next load.
    if (auto limit = cutoff(retention, now); limit && keepFrom(*limit)) {
        compact();
        return;
    }
    compactIfGrown();
}

std::vector<SharedHistoryEntry> HistoryStore::records() const {
    std::vector<SharedHistoryEntry> result;
    {
        std::lock_guard guard(lock_);
        result.reserve(byID_.size());
        for (const auto& [id, entry] : byID_)
            result.push_back(entry);
    }
    // Sorts the copied pointers after the lock is released, so other threads do not wait for it.
    // Records with equal dates stay in identifier order, the order of the map.
    std::stable_sort(
        result.begin(), result.end(),
        [](const SharedHistoryEntry& a, const SharedHistoryEntry& b) { return a->date > b->date; });
    return result;
}

std::vector<HistoryEntry> HistoryStore::entries() const {
    std::vector<HistoryEntry> result;
    for (const auto& shared : records())
        result.push_back(*shared);
    return result;
}

// The returned pointer keeps its record alive and unchanged even if the store later replaces or
// deletes that record; an unknown identifier gives null.
SharedHistoryEntry HistoryStore::record(const Uuid& id) const {
    std::lock_guard guard(lock_);
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : it->second;
}

std::optional<HistoryEntry> HistoryStore::entry(const Uuid& id) const {
    if (auto found = record(id))
        return *found;
    return std::nullopt;
}

void HistoryStore::upsert(SharedHistoryEntry entry) {
    if (!entry)
        return;
    std::lock_guard guard(lock_);
    auto it = byID_.find(entry->id);
    // An equal record writes no journal line, but the caller's object still takes the stored one's
    // place so that both sides share a single object. Comparing the pointers first spares the
    // field-by-field comparison when they are already the same.
    if (it != byID_.end() && (it->second == entry || *it->second == *entry)) {
        it->second = std::move(entry);
        return;
    }
    put(std::move(entry));
}

void HistoryStore::upsert(const HistoryEntry& entry) {
    std::lock_guard guard(lock_);
    auto it = byID_.find(entry.id);
    if (it != byID_.end() && *it->second == entry)
        return;
    put(std::make_shared<const HistoryEntry>(entry));
}

void HistoryStore::put(SharedHistoryEntry entry) {
    const auto id = entry->id;
    // The entry has been moved into the map by now, so the line is encoded from the stored object.
    const auto& stored = byID_.insert_or_assign(id, std::move(entry)).first->second;
    append(Op::put, stored.get(), id);
}

// Edits a copy, since the stored object may be held elsewhere and must not change once shared. A
// mutation that throws leaves the record as it was, and one that changes nothing writes no line.
// It runs with the lock held, so other threads wait for it.
void HistoryStore::update(const Uuid& id, const std::function<void(HistoryEntry&)>& mutation) {
    std::lock_guard guard(lock_);
    auto it = byID_.find(id);
    if (it == byID_.end())
        return;
    HistoryEntry copy = *it->second;
    mutation(copy);
    if (copy == *it->second)
        return;
    // The record stays under the identifier it was found by, whatever the mutation did to `id`.
    it->second = std::make_shared<const HistoryEntry>(std::move(copy));
    append(Op::put, it->second.get(), id);
}

void HistoryStore::deleteEntries(const std::set<Uuid>& ids) {
    std::lock_guard guard(lock_);
    for (const auto& id : ids) {
        // Identifiers that are not stored add no line to the journal.
        if (byID_.erase(id) > 0)
            append(Op::del, nullptr, id);
    }
}

void HistoryStore::clear() {
    std::lock_guard guard(lock_);
    byID_.clear();
    // With the map empty, this replaces the journal by an empty file instead of appending one
    // deletion per record.
    compact();
}

void HistoryStore::prune(HistoryRetention retention, Timestamp now) {
    const auto limit = cutoff(retention, now);
    if (!limit)
        return;
    std::lock_guard guard(lock_);
    if (keepFrom(*limit))
        compact();
}

std::size_t HistoryStore::lineCount() const {
    std::lock_guard guard(lock_);
    return lineCount_;
}

bool HistoryStore::loaded() const {
    std::lock_guard guard(lock_);
    return loaded_;
}

std::size_t HistoryStore::count() const {
    std::lock_guard guard(lock_);
    return byID_.size();
}

bool HistoryStore::keepFrom(Timestamp limit) {
    // A record dated exactly at the limit stays. The result tells the caller whether anything was
    // removed and the file needs rewriting.
    return std::erase_if(byID_, [&](const auto& item) { return item.second->date < limit; }) > 0;
}

// Runs after the map has changed: if encoding or writing fails, the change still holds in memory
// and the line is not counted.
void HistoryStore::append(Op op, const HistoryEntry* entry, const Uuid& id) {
    if (!fileURL_)
        return;
    std::string line;
    try {
        line = op == Op::put ? history_store_detail::encodeLine("put", entry, nullptr)
                             : history_store_detail::encodeLine("del", nullptr, &id);
    } catch (...) {
        compactIfGrown();
        return;
    }
    if (writeLine(line))
        ++lineCount_;
    compactIfGrown();
}

bool HistoryStore::writeLine(const std::string& line) {
    // Opened for reading too, because the last byte is checked below. There is no O_CREAT, so a
    // missing file shows up as ENOENT and is created with this line as its whole content; an empty
    // result from that call means success.
    const int fd = ::open(fileURL_->c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return false;
        return !writePrivateFileAtomically(*fileURL_, asBytes(line)).has_value();
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    // A crash during an earlier append can leave a last line without its line feed; without
    // one of our own, this line would join it and be lost with it.
    std::string bytes;
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, status.st_size - 1) != 1) {
            ::close(fd);
            return false;
        }
        // If the file ends in a fragment such as {"op":"pu, the extra line feed closes it; replay
        // then skips the fragment and reads the new line normally.
        if (last != '\n')
            bytes += '\n';
    }
    bytes += line;

    std::size_t written = 0;
    bool failed = false;
    // write may take fewer bytes than asked, so the loop continues from where it stopped; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
        const auto result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    // A line written in part would swallow the next one: cut the file back to where it was.
    if (failed && written > 0)
        (void)::ftruncate(fd, status.st_size);
    ::close(fd);
    return !failed;
}

void HistoryStore::compactIfGrown() {
    // With 100 records the rewrite starts at 201 lines, provided that also exceeds the minimum.
    // Afterwards there is about one line per record, so many appends pass between rewrites.
    if (lineCount_ > compactionMinimumLines && lineCount_ > 2 * byID_.size())
        compact();
}

void HistoryStore::compact() {
    if (!fileURL_)
        return;
    std::vector<const HistoryEntry*> ordered;
    ordered.reserve(byID_.size());
    for (const auto& [id, entry] : byID_)
        ordered.push_back(entry.get());
    // Oldest first, as a journal written in order of date would be. Each identifier appears once,
    // so replay gives the same records whatever the order.
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const HistoryEntry* a, const HistoryEntry* b) { return a->date < b->date; });
    std::string buffer;
    std::size_t lines = 0;
    for (const auto* entry : ordered) {
        // An entry that cannot be encoded is left out of the file and the count, so it does not
        // stop the others from being written.
        try {
            buffer += history_store_detail::encodeLine("put", entry, nullptr);
            ++lines;
        } catch (...) {
        }
    }
    // The count changes only when the file was replaced. After a failure it still describes the
    // old journal, so compactIfGrown can try again on a later change.
    if (!writePrivateFileAtomically(*fileURL_, asBytes(buffer)))
        lineCount_ = lines;
}

}  // namespace tidewick

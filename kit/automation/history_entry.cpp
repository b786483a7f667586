/*
 * Turns an ended transfer into a history record and moves such records to and from JSON.
 * fromSnapshot gives nothing for a transfer still under way; otherwise it copies what the record
 * needs, holding either a text or a list of files. The title, the byte total and the delivered
 * files are worked out from the stored fields on each call, so an entry read back from JSON
 * behaves like a fresh one. Each to_json and from_json pair must use the same keys, and the status
 * texts come from one table that serves both directions.
 */
#include "kit/automation/history_entry.h"

#include <unicode/utf8.h>

#include "kit/common/checked.h"
#include "kit/common/hash_combine.h"
#include "kit/common/text.h"

namespace tidewick {

namespace history_entry_detail {

// These texts are what gets stored, so changing one makes entries saved with the old text fail to
// decode.
constexpr RawTable<HistoryStatus, 5> kStatuses{{
    {HistoryStatus::completed, "completed"},
    {HistoryStatus::partial, "partial"},
    {HistoryStatus::declined, "declined"},
    {HistoryStatus::cancelled, "cancelled"},
    {HistoryStatus::failed, "failed"},
}};

// Trailing slashes are dropped first, so "a/b/" gives "b". One character is always left, which
// turns "//" into "/" rather than an empty string; an empty name stays empty.
std::string lastComponent(std::string_view name) {
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    if (name == "/")
        return "/";
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The first non-empty "/"-separated component, or the name itself when it has none.
std::string_view firstComponent(std::string_view name) {
    // For "/a/b" the first pass finds an empty piece at 0, moves to 1 and returns "a". For "//"
    // every piece is empty, so start passes the end and the whole name is returned.
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (end > start)
            return name.substr(start, end - start);
        start = end + 1;
    }
    return name;
}

// Splits at line feed, vertical tab, form feed, carriage return (CR LF counts once), U+0085,
// U+2028 and U+2029, dropping empty pieces; gives the first piece, or nullopt when none.
std::optional<std::string_view> firstLine(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    std::int32_t pieceStart = 0;
    while (offset < length) {
        // U8_NEXT moves `offset` past the whole character, so its start is kept here to end the
        // piece before the break. Malformed bytes give a negative value, which counts as no break.
        const std::int32_t begin = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        const bool breaks = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!breaks)
            continue;
        // An empty piece is skipped by moving its start past the break: in "\r\nHi" the start goes
        // 0, 1, 2 and the result is "Hi". The view returned points into `text` and must not
        // outlive it.
        if (begin > pieceStart)
            return text.substr(static_cast<std::size_t>(pieceStart),
                               static_cast<std::size_t>(begin - pieceStart));
        pieceStart = offset;
    }
    if (length > pieceStart)
        return text.substr(static_cast<std::size_t>(pieceStart));
    return std::nullopt;
}

}  // namespace history_entry_detail

std::string_view rawValue(HistoryStatus status) {
    return raw_table::text(history_entry_detail::kStatuses, status, "failed");
}

template <>
std::optional<HistoryStatus> fromRaw<HistoryStatus>(std::string_view text) {
    return raw_table::match(history_entry_detail::kStatuses, text);
}

void to_json(Json& json, HistoryStatus status) {
    rawToJson(json, status);
}

void from_json(const Json& json, HistoryStatus& status) {
    status = rawFromJson<HistoryStatus>(json, "history status");
}

std::optional<std::filesystem::path> HistoryFile::url() const {
    if (!path)
        return std::nullopt;
    return std::filesystem::path(*path);
}

// The name can carry folders, as in "Trip/a.jpg", which shows as "a.jpg"; `name` itself keeps them
// because title needs the folder.
std::string HistoryFile::displayName() const {
    return history_entry_detail::lastComponent(name);
}

void to_json(Json& json, const HistoryFile& file) {
    json = Json::object();
    json["id"] = file.id;
    json["name"] = file.name;
    json["size"] = file.size;
    json["mimeType"] = file.mimeType;
    putOptional(json, "path", file.path);
    json["succeeded"] = file.succeeded;
    json["importedToPhotos"] = file.importedToPhotos;
}

void from_json(const Json& json, HistoryFile& file) {
    file.id = required<std::string>(json, "id");
    file.name = required<std::string>(json, "name");
    file.size = required<std::int64_t>(json, "size");
    file.mimeType = required<std::string>(json, "mimeType");
    file.path = optional<std::string>(json, "path");
    file.succeeded = required<bool>(json, "succeeded");
    file.importedToPhotos = required<bool>(json, "importedToPhotos");
}

std::optional<HistoryEntry> HistoryEntry::fromSnapshot(const TransferSnapshot& snapshot,
                                                       TransferRoute route, Timestamp now) {
    using Kind = TransferState::Kind;
    HistoryEntry entry;
    // Every case that ends a transfer sets the status. There is no default branch, so a new kind
    // needs its own case or the entry keeps the status it was constructed with.
    switch (snapshot.state.kind) {
        case Kind::waitingForAcceptance:
        case Kind::transferring:
            return std::nullopt;
        case Kind::finished:
            entry.status = HistoryStatus::completed;
            break;
        case Kind::finishedWithErrors:
            entry.status = HistoryStatus::partial;
            break;
        case Kind::declined:
            entry.status = HistoryStatus::declined;
            break;
        case Kind::cancelled:
            entry.status = HistoryStatus::cancelled;
            break;
        case Kind::failed:
            entry.status = HistoryStatus::failed;
            // The one ending whose reason is copied; for the others failureReason is left
            // untouched.
            entry.failureReason = snapshot.state.reason;
            break;
    }
    entry.id = snapshot.id;
    entry.direction = snapshot.direction;
    entry.peerFingerprint = snapshot.peer.fingerprint;
    entry.peerAlias = snapshot.peer.alias;
    entry.peerModel = snapshot.peer.deviceModel;
    entry.peerType = snapshot.peer.deviceType;
    entry.route = route;
    // `now` stands in only when the snapshot has no finishing time.
    entry.date = snapshot.finishedAt.value_or(now);
    entry.text = snapshot.text;
    // A text transfer is recorded by its text alone; its files are left out, and title relies on
    // the text being checked first.
    if (snapshot.text)
        return entry;

    const bool outgoing = snapshot.direction == TransferDirection::outgoing;
    for (const auto& file : snapshot.files) {
        const auto state = file.state.kind;
        // Skipped files vanish from an incoming entry but stay in an outgoing one, marked as not
        // succeeded.
        if (!outgoing && state == TransferFileState::Kind::skipped)
            continue;
        HistoryFile record{file.id,      file.name, file.size, file.mimeType,
                           std::nullopt, false,     false};
        record.succeeded = state == TransferFileState::Kind::done;
        // An outgoing file keeps its path even when sending failed. An incoming one gets a path
        // only when done, so the entry never points at a file that was not fully received.
        if (file.localURL && (outgoing || record.succeeded))
            record.path = file.localURL->string();
        entry.files.push_back(std::move(record));
    }
    return entry;
}

std::int64_t HistoryEntry::totalBytes() const {
    // Saturating, because plain signed addition would be undefined behaviour on overflow; a huge
    // total stops at the limit instead.
    std::int64_t total = 0;
    for (const auto& file : files)
        total = saturatingAdd(total, file.size);
    return total;
}

std::vector<HistoryFile> HistoryEntry::deliveredFiles() const {
    std::vector<HistoryFile> result;
    for (const auto& file : files) {
        if (file.succeeded)
            result.push_back(file);
    }
    return result;
}

std::string HistoryEntry::title() const {
    using namespace history_entry_detail;
    if (text) {
        // Text made up of line breaks alone has no first line, so the whole text is trimmed
        // instead.
        auto line = firstLine(*text);
        return trimWhitespace(line ? *line : std::string_view(*text));
    }
    if (files.empty())
        return "No files";
    // A lone file shows its own name even inside a folder: "Trip/a.jpg" gives "a.jpg", not "Trip".
    if (files.size() == 1)
        return files.front().displayName();

    const std::string_view folder = firstComponent(files.front().name);
    bool oneFolder = true;
    for (const auto& file : files) {
        // The slash test is needed because firstComponent returns a bare name unchanged: two files
        // both called "a.jpg" would otherwise pass for a folder of that name. "Trip/a.jpg" and
        // "Trip/b/c.jpg" give "Trip".
        if (file.name.find('/') == std::string::npos || firstComponent(file.name) != folder) {
            oneFolder = false;
            break;
        }
    }
    if (oneFolder)
        return std::string(folder);
    // At least two files are left here, so the subtraction cannot wrap; three files give "a.jpg
    // and 2 more".
    return files.front().displayName() + " and " + std::to_string(files.size() - 1) + " more";
}

void to_json(Json& json, const HistoryEntry& entry) {
    json = Json::object();
    json["id"] = entry.id;
    json["direction"] = entry.direction;
    json["peerFingerprint"] = entry.peerFingerprint;
    json["peerAlias"] = entry.peerAlias;
    putOptional(json, "peerModel", entry.peerModel);
    // Written as the raw text explicitly, to match from_json, which accepts nothing but those
    // exact texts.
    json["peerType"] = std::string(rawValue(entry.peerType));
    json["route"] = entry.route;
    json["date"] = unixSeconds(entry.date);
    json["status"] = entry.status;
    putOptional(json, "failureReason", entry.failureReason);
    json["files"] = entry.files;
    putOptional(json, "text", entry.text);
}

void from_json(const Json& json, HistoryEntry& entry) {
    entry.id = required<Uuid>(json, "id");
    entry.direction = required<TransferDirection>(json, "direction");
    entry.peerFingerprint = required<std::string>(json, "peerFingerprint");
    entry.peerAlias = required<std::string>(json, "peerAlias");
    entry.peerModel = optional<std::string>(json, "peerModel");
    // Stricter than the wire: the journal only ever holds the exact raw texts.
    entry.peerType = rawFromJson<LSDeviceType>(required<Json>(json, "peerType"), "device type");
    entry.route = required<TransferRoute>(json, "route");
    entry.date = timestampFromUnix(required<double>(json, "date"));
    entry.status = required<HistoryStatus>(json, "status");
    entry.failureReason = optional<std::string>(json, "failureReason");
    entry.files = required<std::vector<HistoryFile>>(json, "files");
    entry.text = optional<std::string>(json, "text");
}

}  // namespace tidewick

std::size_t std::hash<tidewick::HistoryFile>::operator()(
    const tidewick::HistoryFile& file) const noexcept {
    std::size_t seed = std::hash<std::string>{}(file.id);
    tidewick::hashCombine(seed, file.name);
    tidewick::hashCombine(seed, file.size);
    tidewick::hashCombine(seed, file.mimeType);
    tidewick::hashCombine(seed, file.path.value_or(std::string()));
    // Hashing the presence as well tells a missing path from an empty one, which value_or alone
    // would merge.
    tidewick::hashCombine(seed, file.path.has_value());
    tidewick::hashCombine(seed, file.succeeded);
    tidewick::hashCombine(seed, file.importedToPhotos);
    return seed;
}

std::size_t std::hash<tidewick::HistoryEntry>::operator()(
    const tidewick::HistoryEntry& entry) const noexcept {
    std::size_t seed = 0;
    for (auto byte : entry.id.bytes)
        tidewick::hashCombine(seed, byte);
    tidewick::hashCombine(seed, static_cast<int>(entry.direction));
    tidewick::hashCombine(seed, entry.peerFingerprint);
    tidewick::hashCombine(seed, entry.peerAlias);
    // A missing model hashes like an empty one, as does a missing failure reason below. That only
    // makes a collision, which a hash may have; equality has to tell them apart.
    tidewick::hashCombine(seed, entry.peerModel.value_or(std::string()));
    tidewick::hashCombine(seed, static_cast<int>(entry.peerType));
    tidewick::hashCombine(seed, static_cast<int>(entry.route));
    tidewick::hashCombine(seed, tidewick::unixSeconds(entry.date));
    tidewick::hashCombine(seed, static_cast<int>(entry.status));
    tidewick::hashCombine(seed, entry.failureReason.value_or(std::string()));
    // Mixed in list order, so the same files in another order usually give another hash.
    for (const auto& file : entry.files)
        tidewick::hashCombine(seed, file);
    tidewick::hashCombine(seed, entry.text.value_or(std::string()));
    tidewick::hashCombine(seed, entry.text.has_value());
    return seed;
}

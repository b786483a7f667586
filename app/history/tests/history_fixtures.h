/*
 * Builds finished transfers and history records from a few arguments and writes the small files
 * they refer to. A test usually writes a file, passes its path to a snapshot and records that
 * snapshot; records can also be built directly, without a controller. Building a snapshot or a
 * record never touches the disk, so paths may name files that do not exist.
 */
#pragma once
// Records and snapshots for the history's tests, with real files in a scratch folder.

#include <fstream>
#include <string>
#include <vector>

#include "kit/automation/history_entry.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick::app::testing {

inline const Timestamp historyNow = timestampFromUnix(1'750'000'000.0);  // 2025-06-15 15:06 UTC

inline HistoryFile historyFile(std::string id, std::string name, std::int64_t size,
                               std::optional<std::string> path = std::nullopt,
                               bool succeeded = true) {
    HistoryFile file;
    file.id = std::move(id);
    file.name = std::move(name);
    file.size = size;
    file.path = std::move(path);
    file.succeeded = succeeded;
    return file;
}

inline HistoryEntry historyEntry(TransferDirection direction, std::string alias, Timestamp date,
                                 std::vector<HistoryFile> files,
                                 std::optional<std::string> text = std::nullopt) {
    HistoryEntry entry;
    entry.id = Uuid::random();
    entry.direction = direction;
    // Derived before the alias is moved from on the next line; the other way round the fingerprint
    // could lose its name part.
    entry.peerFingerprint = "FP-" + alias;
    entry.peerAlias = std::move(alias);
    entry.peerType = LSDeviceType::mobile;
    entry.date = date;
    entry.files = std::move(files);
    entry.text = std::move(text);
    return entry;
}

// Each call draws a new random id, so recording the same transfer twice takes one snapshot, or a
// copy of it, not a second call.
inline TransferSnapshot finishedSnapshot(TransferDirection direction, const std::string& alias,
                                         Timestamp finishedAt,
                                         std::vector<std::filesystem::path> files,
                                         TransferState state = TransferState::finished()) {
    TransferSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.direction = direction;
    snapshot.peer = TransferPeer{"FP-" + alias, alias, std::nullopt, LSDeviceType::mobile, "10.0.0.2"};
    snapshot.state = std::move(state);
    snapshot.finishedAt = finishedAt;
    int n = 0;
    for (const auto& file : files) {
        TransferFileSnapshot f;
        f.id = std::to_string(++n);
        f.name = file.filename().string();
        // A fixed size, whatever lies on disk; a test that needs file and record to agree must
        // write exactly ten bytes.
        f.size = 10;
        f.transferred = 10;
        f.state = TransferFileState::done();
        f.localURL = file;
        snapshot.files.push_back(f);
    }
    return snapshot;
}

inline void writeFile(const std::filesystem::path& file, const std::string& content = "data") {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written when the
    // function returns.
    std::ofstream(file, std::ios::binary) << content;
}

}  // namespace tidewick::app::testing

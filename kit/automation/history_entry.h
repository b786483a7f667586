#pragma once
// One record per transfer that has come to an end: what went to or came from which device,
// by which route, when and how it ended. Plain values; the journal stores them and the history
// queries filter and group them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot.h"
#include "kit/foundations/transfer_route.h"
#include "kit/http/localsend.h"

namespace tidewick {

enum class HistoryStatus { completed, partial, declined, cancelled, failed };

std::string_view rawValue(HistoryStatus status);
template <>
std::optional<HistoryStatus> fromRaw<HistoryStatus>(std::string_view text);
void to_json(Json& json, HistoryStatus status);
void from_json(const Json& json, HistoryStatus& status);  // JsonError on an unknown text

struct HistoryFile {
    std::string id;    // the file's identifier within its transfer
    std::string name;  // a relative path with "/" for a file inside a folder
    std::int64_t size = 0;
    std::string mimeType;
    std::optional<std::string>
        path{};  // the local copy: source when sent, saved file when received
    bool succeeded = false;
    bool importedToPhotos = false;

    std::optional<std::filesystem::path> url() const;
    // The last component of `name`; a trailing "/" is ignored.
    std::string displayName() const;

    friend bool operator==(const HistoryFile&, const HistoryFile&) = default;
};

void to_json(Json& json, const HistoryFile& file);
void from_json(const Json& json, HistoryFile& file);

struct HistoryEntry {
    Uuid id;  // the transfer's identifier: one record per transfer
    TransferDirection direction = TransferDirection::outgoing;
    std::string peerFingerprint;
    std::string peerAlias;
    std::optional<std::string> peerModel{};
    LSDeviceType peerType = LSDeviceType::desktop;
    TransferRoute route = TransferRoute::localNetwork;
    Timestamp date{};  // when the transfer finished
    HistoryStatus status = HistoryStatus::completed;
    std::optional<std::string> failureReason{};  // only with `failed`
    std::vector<HistoryFile> files{};            // empty for a text transfer
    std::optional<std::string> text{};

    // The record of a transfer that has ended; nullopt while it is waiting or transferring.
    static std::optional<HistoryEntry> fromSnapshot(const TransferSnapshot& snapshot,
                                                    TransferRoute route, Timestamp now);

    bool isText() const { return text.has_value(); }
    // Every file's size, delivered or not; saturates rather than overflows.
    std::int64_t totalBytes() const;
    std::vector<HistoryFile> deliveredFiles() const;
    // The line that names the record in lists.
    std::string title() const;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Dates are written as seconds since 1970 with their fraction, the journal's form.
void to_json(Json& json, const HistoryEntry& entry);
void from_json(const Json& json, HistoryEntry& entry);

// A record held in several places at once (the journal's store, the application's list): one
// object, never changed once shared; a change makes a new record.
using SharedHistoryEntry = std::shared_ptr<const HistoryEntry>;

}  // namespace tidewick

template <>
struct std::hash<tidewick::HistoryFile> {
    std::size_t operator()(const tidewick::HistoryFile& file) const noexcept;
};

template <>
struct std::hash<tidewick::HistoryEntry> {
    std::size_t operator()(const tidewick::HistoryEntry& entry) const noexcept;
};

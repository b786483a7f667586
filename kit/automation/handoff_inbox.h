#pragma once
// The hand-off inbox: the share and quick-action program turns what the user shared into one
// request file in the container shared with the application, copies into a per-request
// staging folder the items that must not be read where they lie, and signals the application,
// which drains the inbox.
//
// Layout under the container (created owner-only, 0700; request files 0600):
//   Handoff/Requests/<UUID>.json   one pending request each
//   Handoff/Files/<UUID>/          the staged copies of one request
//   devices.json                   the device snapshot, beside "Handoff"
//
// Trust: on this system the container is a plain folder that any process of the user can
// write into, and the signal that announces a request carries no sender. A claimed request is
// therefore untrusted input: only a regular file of our own user, no larger than
// `maxRequestSize`, created within the age bounds, and only absolute paths that name a
// regular file or a folder survive the claim. The kit only stages and reports: the application
// sends only what this user may send from any of their programs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/error.h"
#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_snapshot.h"

namespace tidewick {

// A container file or folder that could not be made; the message says what failed.
enum class HandoffErrorKind { createFolder, write };
using HandoffError = KindError<HandoffErrorKind>;

struct HandoffRequest {
    enum class Source { shareExtension, quickAction };

    Uuid id;  // names the request's file and its staging folder
    Timestamp createdAt{};
    Source source = Source::shareExtension;
    std::optional<std::string> deviceFingerprint{};
    std::optional<std::string> deviceAlias{};
    std::vector<std::string> paths{};  // absolute paths, in the order shared
    std::optional<std::string> text{};

    // No paths, and no text beyond white space and newlines.
    bool isEmpty() const;

    friend bool operator==(const HandoffRequest&, const HandoffRequest&) = default;
};

std::string_view rawValue(HandoffRequest::Source source);
template <>
std::optional<HandoffRequest::Source> fromRaw<HandoffRequest::Source>(std::string_view text);
void to_json(Json& json, HandoffRequest::Source source);
void from_json(const Json& json, HandoffRequest::Source& source);

// "createdAt" as seconds since 1970; "id" in upper case, read in either case.
void to_json(Json& json, const HandoffRequest& request);
void from_json(const Json& json, HandoffRequest& request);

class HandoffInbox {
public:
    // The oldest request a claim accepts, in seconds; one up to 60 s in the future is accepted.
    static constexpr double maxAge = 600.0;
    static constexpr double maxFutureSkew = 60.0;
    // A request file larger than this is not read.
    static constexpr std::int64_t maxRequestSize = 4 * 1024 * 1024;

    explicit HandoffInbox(const std::filesystem::path& container);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path requestsDirectory() const;
    std::filesystem::path filesDirectory() const;
    std::filesystem::path snapshotURL() const;
    // Computes the place only; creates nothing.
    std::filesystem::path stagingFolder(const Uuid& id) const;

    // Creates the staging folder (and the missing folders above it) owner-only; an existing
    // folder is no error. Throws HandoffError.
    std::filesystem::path makeStagingFolder(const Uuid& id) const;
    // Writes the request file atomically, owner-only. Throws HandoffError; after a failure no
    // request file exists.
    void submit(const HandoffRequest& request) const;
    // Takes every pending request out of the inbox, oldest first. Each file is deleted
    // whatever its fate; a refused request loses its staging folder too. Never fails.
    std::vector<HandoffRequest> claimAll(Timestamp now) const;
    // Deletes the staging folder of `id` with everything in it; failures are ignored.
    void removeFiles(const Uuid& id) const;
    // Deletes every entry of "Files" created (else last modified) strictly before `olderThan`.
    void purgeStaging(Timestamp olderThan) const;

    // Whether a path from a request may be sent at all: absolute, and naming a regular file
    // or a folder (links followed), never a device, a pipe or a socket.
    static bool isSendablePath(std::string_view path);

private:
    std::filesystem::path root_;
};

namespace HandoffPlanner {

// Whether an item must be copied into the staging folder before the application uses it:
// items in temporary folders (which may be emptied before the send), in the per-user runtime
// folder, in caches, in the trash, and in the private folders of sandboxed (Flatpak, Snap)
// applications. Paths are compared after lexical standardisation ("~", ".", "..", "//").
// Empty folders in the arguments are left out.
bool needsCopy(std::string_view path, std::string_view homeDirectory,
               std::string_view temporaryDirectory, std::string_view runtimeDirectory = {});

// A safe file name for a copy (a single sanitised component, "Item" when nothing is left)
// that is not among `existing`: "photo 2.jpg", "photo 3.jpg", …
std::string uniqueName(std::string_view name, const std::set<std::string>& existing);

}  // namespace HandoffPlanner

namespace AutomationOutbox {

// Whether the staged copies used by a transfer may be deleted now: never while it is active;
// once it has ended, unless it is an outgoing transfer with failed files (kept for a retry).
// Without a snapshot: whether the transfer was listed before.
bool canRemoveCopies(const std::optional<TransferSnapshot>& snapshot, bool wasListed);

}  // namespace AutomationOutbox

}  // namespace tidewick

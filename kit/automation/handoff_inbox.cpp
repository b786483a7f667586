/*
 * Carries share requests from one process to another through a folder. submit writes a request as
 * one JSON file; claimAll reads, deletes, checks and sorts the files it finds. Staged copies lie
 * in a folder named by the same id, and must be complete before submit, since a claim can come as
 * soon as the request file exists. A refused request loses its copies at once, an accepted one
 * keeps them for the caller, and purgeStaging clears leftovers by age. The functions at the end
 * decide what needs a copy, what to call it and when copies may go, without touching the disk.
 */
#include "kit/automation/handoff_inbox.h"
#include "kit/automation/safe_remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>

#include "kit/common/private_file.h"
#include "kit/common/text.h"
#include "kit/foundations/file_io.h"
#include "kit/foundations/standard_path.h"
#include "kit/receive/receive_path_planner.h"

namespace tidewick {

namespace handoff_inbox_detail {

constexpr RawTable<HandoffRequest::Source, 2> kSources{{
    {HandoffRequest::Source::shareExtension, "shareExtension"},
    {HandoffRequest::Source::quickAction, "quickAction"},
}};

// "~" expanded with `home`, then ".", ".." and repeated or trailing separators removed, all
// lexically: links are not resolved. An empty path stays empty.
std::string standardized(std::string_view path, std::string_view home) {
    std::string text(path);
    // Only "~" alone or before a slash is expanded: with home "/home/u", "~/a/../b" becomes
    // "/home/u/b", while "~bob/x" keeps its tilde.
    if (!home.empty() && (text == "~" || text.starts_with("~/")))
        text = std::string(home) + text.substr(1);
    return text.empty() ? text : standardizedPath(text);
}

// Compares text only, so both arguments must already be standardised. An empty prefix matches
// nothing, which is how needsCopy can pass on a folder it was not given.
bool isWithin(const std::string& path, const std::string& prefix) {
    if (prefix.empty())
        return false;
    if (path == prefix)
        return true;
    // The root already ends in the separator, so the test below would wrongly look for a second
    // slash at index 1.
    if (prefix == "/")
        return path.starts_with('/');
    // The slash after the prefix keeps siblings apart: "/tmp/a" is within "/tmp", "/tmpfiles/a" is
    // not.
    return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

}  // namespace handoff_inbox_detail

bool HandoffRequest::isEmpty() const {
    return paths.empty() && trimWhitespaceAndNewlines(text.value_or(std::string())).empty();
}

std::string_view rawValue(HandoffRequest::Source source) {
    return raw_table::text(handoff_inbox_detail::kSources, source, "shareExtension");
}

template <>
std::optional<HandoffRequest::Source> fromRaw<HandoffRequest::Source>(std::string_view text) {
    return raw_table::match(handoff_inbox_detail::kSources, text);
}

void to_json(Json& json, HandoffRequest::Source source) {
    rawToJson(json, source);
}

void from_json(const Json& json, HandoffRequest::Source& source) {
    source = rawFromJson<HandoffRequest::Source>(json, "hand-off source");
}

void to_json(Json& json, const HandoffRequest& request) {
    json = Json::object();
    json["id"] = request.id;
    json["createdAt"] = unixSeconds(request.createdAt);
    json["source"] = request.source;
    putOptional(json, "deviceFingerprint", request.deviceFingerprint);
    putOptional(json, "deviceAlias", request.deviceAlias);
    json["paths"] = request.paths;
    putOptional(json, "text", request.text);
}

// Fields are filled one by one, so a failure midway leaves `request` partly set; claimAll only
// assigns its result after the whole decoding has succeeded.
void from_json(const Json& json, HandoffRequest& request) {
    request.id = required<Uuid>(json, "id");
    request.createdAt = timestampFromUnix(required<double>(json, "createdAt"));
    request.source = required<HandoffRequest::Source>(json, "source");
    request.deviceFingerprint = optional<std::string>(json, "deviceFingerprint");
    request.deviceAlias = optional<std::string>(json, "deviceAlias");
    request.paths = required<std::vector<std::string>>(json, "paths");
    request.text = optional<std::string>(json, "text");
}

// The container itself is not stored: snapshotURL, removeFiles and purgeStaging get it back as the
// parent of root_, so root_ must stay exactly one level below it.
HandoffInbox::HandoffInbox(const std::filesystem::path& container) : root_(container / "Handoff") {}

std::filesystem::path HandoffInbox::requestsDirectory() const {
    return root_ / "Requests";
}

std::filesystem::path HandoffInbox::filesDirectory() const {
    return root_ / "Files";
}

std::filesystem::path HandoffInbox::snapshotURL() const {
    return root_.parent_path() / "devices.json";
}

std::filesystem::path HandoffInbox::stagingFolder(const Uuid& id) const {
    return filesDirectory() / id.toString();
}

std::filesystem::path HandoffInbox::makeStagingFolder(const Uuid& id) const {
    auto folder = stagingFolder(id);
    if (auto problem = createPrivateFolders(folder))
        throw HandoffError(HandoffErrorKind::createFolder, *problem);
    return folder;
}

void HandoffInbox::submit(const HandoffRequest& request) const {
    const auto folder = requestsDirectory();
    if (auto problem = createPrivateFolders(folder))
        throw HandoffError(HandoffErrorKind::createFolder, *problem);
    const auto bytes = writeJson(Json(request), JsonStyle::platformDefault);
    if (auto problem =
            writePrivateFileAtomically(folder / (request.id.toString() + ".json"), asBytes(bytes)))
        throw HandoffError(HandoffErrorKind::write, *problem);
}

std::vector<HandoffRequest> HandoffInbox::claimAll(Timestamp now) const {
    using namespace handoff_inbox_detail;
    const auto folder = requestsDirectory();
    // All names are gathered before any file is deleted, because the loop below removes entries
    // from the very folder being listed.
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    // A listing that fails, even halfway, claims nothing and deletes nothing, so the requests stay
    // for a later call.
    if (error)
        return {};

    std::vector<HandoffRequest> accepted;
    for (const auto& name : names) {
        if (!name.ends_with(".json"))
            continue;
        const auto file = folder / name;
        // Read before the delete, as the name is gone afterwards. Content that could not be read
        // is still deleted below and then refused.
        const auto content =
            readOwnRegularFile(file, static_cast<std::size_t>(HandoffInbox::maxRequestSize));
        // Claiming is deleting: whoever fails to delete did not get the request.
        if (::unlink(file.c_str()) != 0)
            continue;

        // The 5 is the length of ".json". A name that is no UUID gives nullopt, which is unequal
        // to any id, so such a file is refused whatever it holds.
        const auto nameID = Uuid::parse(std::string_view(name).substr(0, name.size() - 5));
        std::optional<HandoffRequest> request;
        if (content) {
            try {
                request = decodeJson<HandoffRequest>(*content);
            } catch (const JsonError&) {
            }
        }
        // Our own files are named by the request they hold; any other pairing was not ours.
        if (request && nameID != request->id)
            request.reset();
        // The copies are found by the file's name, not by the id inside it: after a mismatch that
        // id may belong to another request, whose folder must survive.
        if (!request) {
            if (nameID)
                removeFiles(*nameID);
            continue;
        }

        // Unusable paths are dropped one at a time and the rest of the request stands. This has to
        // come before the isEmpty test, so that a request left with neither paths nor text is
        // refused.
        std::erase_if(request->paths,
                      [](const std::string& path) { return !isSendablePath(path); });
        // Negative when the creation time lies ahead of `now`: 30 s ahead gives -30 and passes, 61
        // s ahead gives -61 and is refused; 600 s old still passes, 601 does not.
        const double age = unixSeconds(now) - unixSeconds(request->createdAt);
        if (age >= -maxFutureSkew && age <= maxAge && !request->isEmpty())
            accepted.push_back(std::move(*request));
        else
            removeFiles(request->id);
    }
    std::stable_sort(
        accepted.begin(), accepted.end(),
        [](const HandoffRequest& a, const HandoffRequest& b) { return a.createdAt < b.createdAt; });
    return accepted;
}

// The container is the anchor: "Handoff", "Files" or a staging folder replaced by a link is
// never followed, so a delete cannot reach what such a link points at.
void HandoffInbox::removeFiles(const Uuid& id) const {
    SafeRemove::removeBeneath(root_.parent_path(),
                              stagingFolder(id).lexically_relative(root_.parent_path()));
}

void HandoffInbox::purgeStaging(Timestamp olderThan) const {
    const auto container = root_.parent_path();
    SafeRemove::forEachEntryBeneath(
        container, filesDirectory().lexically_relative(container), [&](int folder, const char* name) {
            // Looked up relative to the open folder and without following links, so a link is
            // judged by its own date and not by its target's.
            struct statx status {};
            if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &status) != 0)
                return;
            std::optional<Timestamp> date;
            // The mask tells which times the file system really supplied; not every one records a
            // creation time. With neither time the date stays empty and the entry is kept.
            if (status.stx_mask & STATX_BTIME)
                date = timestampFromUnix(static_cast<double>(status.stx_btime.tv_sec) +
                                         status.stx_btime.tv_nsec / 1e9);
            else if (status.stx_mask & STATX_MTIME)
                date = timestampFromUnix(static_cast<double>(status.stx_mtime.tv_sec) +
                                         status.stx_mtime.tv_nsec / 1e9);
            if (date && *date < olderThan)
                SafeRemove::removeAt(folder, name);
        });
}

bool HandoffInbox::isSendablePath(std::string_view path) {
    // An embedded NUL would cut the path short at c_str(), and stat would then check a different
    // path from the one in the request.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return false;
    struct stat status {};
    // Follows links, so a dangling one fails here. The answer holds only for this moment; the item
    // can change before it is used.
    if (::stat(std::string(path).c_str(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

bool HandoffPlanner::needsCopy(std::string_view path, std::string_view homeDirectory,
                               std::string_view temporaryDirectory,
                               std::string_view runtimeDirectory) {
    using handoff_inbox_detail::standardized;
    const std::string item = standardized(path, homeDirectory);
    const std::string home = standardized(homeDirectory, homeDirectory);
    std::vector<std::string> prefixes{
        standardized(temporaryDirectory, homeDirectory), "/tmp", "/var/tmp", "/dev/shm",
        standardized(runtimeDirectory, homeDirectory),
    };
    // Without a home these would become top-level folders such as "/.cache". With "/home/u",
    // "/home/u/.cache/a.png" needs a copy and "/home/u/.cached/a.png" does not.
    if (!home.empty()) {
        for (const char* below : {"/.cache", "/.local/share/Trash", "/.var/app", "/snap"})
            prefixes.push_back(home + below);
    }
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
        return handoff_inbox_detail::isWithin(item, prefix);
    });
}

std::string HandoffPlanner::uniqueName(std::string_view name,
                                       const std::set<std::string>& existing) {
    const std::string base = ReceivePathPlanner::sanitizeComponent(name).value_or("Item");
    if (!existing.contains(base))
        return base;
    // Ends because `existing` is finite. The chosen name is not added to the set, so a caller
    // naming several copies must insert each one before asking again.
    for (std::int64_t n = 2;; ++n) {
        // A long name gives up the end of its stem so that the number still fits.
        std::string candidate = ReceivePathPlanner::truncate(base, " " + std::to_string(n));
        if (!existing.contains(candidate))
            return candidate;
    }
}

bool AutomationOutbox::canRemoveCopies(const std::optional<TransferSnapshot>& snapshot,
                                       bool wasListed) {
    // No snapshot has two meanings: a transfer listed earlier is gone and its copies can go, while
    // one never listed may still be about to start and need them.
    if (!snapshot)
        return wasListed;
    if (snapshot->state.isActive())
        return false;
    if (snapshot->direction == TransferDirection::incoming)
        return true;
    return snapshot->failedFiles().empty();
}

}  // namespace tidewick

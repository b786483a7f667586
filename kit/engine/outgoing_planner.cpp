/*
 * Builds the list of items one outgoing transfer announces from the paths a user picked. `plan`
 * standardises each path, makes one item of a regular file and hands a folder to `walk`, whose
 * sorted entries become file, empty folder or link items named from the picked folder's own name
 * downwards. One id source and one set of planned paths serve all picks of a call, so a path
 * reached twice is announced once. Links go through `linkTarget`, which keeps those that stay
 * inside the picked folder. Skipped links and names are gathered in the plan for `warnings`, while
 * a picked item or a file that cannot be read ends the whole plan with a PlanError.
 */
#include "kit/engine/outgoing_planner.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "kit/common/encoding.h"
#include "kit/common/hash_combine.h"
#include "kit/common/random.h"
#include "kit/common/sha256.h"
#include "kit/common/text.h"
#include "kit/common/uuid.h"
#include "kit/foundations/extended_attributes.h"
#include "kit/foundations/iso8601.h"
#include "kit/foundations/mime_type.h"
#include "kit/foundations/standard_path.h"
#include "kit/receive/receive_path_planner.h"

namespace tidewick {
namespace fs = std::filesystem;

// A single skipped item is named, several are only counted, and an empty list adds nothing, so the
// result holds at most two texts.
std::vector<std::string> OutgoingPlan::warnings() const {
    std::vector<std::string> result;
    if (skippedLinks.size() == 1)
        result.push_back("Skipped the symbolic link \u201C" + skippedLinks.front() + "\u201D");
    else if (skippedLinks.size() > 1)
        result.push_back("Skipped " + std::to_string(skippedLinks.size()) + " symbolic links");
    if (skippedNames.size() == 1)
        result.push_back("Skipped \u201C" + skippedNames.front() +
                         "\u201D: its name isn't valid text");
    else if (skippedNames.size() > 1)
        result.push_back("Skipped " + std::to_string(skippedNames.size()) +
                         " items whose names aren't valid text");
    return result;
}

namespace OutgoingPlanner {

PlanError::PlanError(PlanErrorKind kind, std::string message, std::string name)
    : KindError(kind, std::move(message)), name_(std::move(name)) {}

PlanError PlanError::unreadable(std::string name) {
    // Built in a statement of its own because `name` is moved in the call below; arguments have no
    // fixed evaluation order, so building it there could read a string already emptied.
    std::string message = "Couldn't read " + name;
    return PlanError(PlanErrorKind::unreadable, std::move(message), std::move(name));
}

PlanError PlanError::nothingToSend() {
    return PlanError(PlanErrorKind::nothingToSend, "Nothing to send", {});
}

}  // namespace OutgoingPlanner

namespace outgoing_planning {

using OutgoingPlanner::PlanError;

// The last component of a standardised path ("/" for the root itself).
std::string lastComponentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    // A slash at the very end would leave an empty name, so the path comes back whole.
    if (slash + 1 == path.size())
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

// The standardised path of the folder that holds `path`.
std::string parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // Cutting at the slash would turn the parent of "/a" into an empty string.
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// Makes a folder path fit for prefix tests: "/a/b/" does not match "/a/bc", as "/a/b" would. The
// root stays "/" and does not become "//".
std::string withTrailingSlash(std::string path) {
    if (!path.ends_with('/'))
        path += '/';
    return path;
}

// Empty pieces are dropped, so leading, doubled and trailing slashes do not matter: "/a//b/" gives
// "a" and "b", and "/" gives nothing.
std::vector<std::string> pathPieces(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            pieces.emplace_back(path.substr(start, end - start));
        // When no slash is left, `end` is the size, so this steps one past it and ends the loop.
        start = end + 1;
    }
    return pieces;
}

std::string standardizedAbsolute(const fs::path& url) {
    std::error_code ignored;
    const fs::path absolute = url.is_absolute() ? url : fs::absolute(url, ignored);
    // `fs::absolute` gives an empty path when it fails; the path is then standardised as it was
    // handed in.
    return standardizedPath((absolute.empty() ? url : absolute).string());
}

double seconds(const struct timespec& time) {
    // A double near today's Unix times has steps of about 0.24 microseconds, so the last digits of
    // the nanoseconds are rounded away.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Secure random bits drawn from the source a block at a time: a large plan needs one id per
// file, and one draw per id costs system calls.
class PlanIdSource final : public RandomGenerator {
public:
    std::uint64_t next() override {
        // The block starts out empty, so the first call draws one too. After that, 4096 bytes last
        // for 512 values of 8 bytes each.
        if (used_ + sizeof(std::uint64_t) > block_.size()) {
            block_ = secureRandomBytes(4096);
            used_ = 0;
        }
        std::uint64_t value = 0;
        // Copied rather than read through a cast pointer, which would break the aliasing rules.
        std::memcpy(&value, block_.data() + used_, sizeof value);
        used_ += sizeof value;
        return value;
    }

private:
    Bytes block_;
    std::size_t used_ = 0;
};

std::string lowercaseUuid(RandomGenerator& ids) {
    return Uuid::random(ids).lowercased();
}

// The item for a regular file; `name` is what the receiver is told (a relative path).
OutgoingFile regularFileItem(const std::string& path, const std::string& name, bool tree,
                             RandomGenerator& ids) {
    // A file that vanishes between the walk and this call fails here, and as `plan` does not catch
    // the error, the whole plan ends.
    struct stat info {};
    // Followed, so a picked link to a file announces the size of the bytes that will be read.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw PlanError::unreadable(sanitizeUtf8(lastComponentOf(path)));
    const auto size = static_cast<std::int64_t>(info.st_size);
    const double modified = seconds(info.st_mtim);

    TidewickFileInfo block;
    // Path, size, modification time and inode number all go into the key, so a change to any of
    // them gives the file a new one.
    block.key =
        OutgoingPlanner::versionKey(path, size, modified, static_cast<std::uint64_t>(info.st_ino));
    if (tree)
        block.xattrs = ExtendedAttributes::encode(ExtendedAttributes::read(path));

    LSFile dto;
    dto.id = lowercaseUuid(ids);
    dto.fileName = name;
    dto.size = size;
    dto.fileType = MIMEType::forFileName(name);
    dto.metadata = LSFileMetadata{ISO8601::string(timestampFromUnix(modified)),
                                  ISO8601::string(timestampFromUnix(seconds(info.st_atim)))};
    dto.tidewick = std::move(block);
    return OutgoingFile{path, std::move(dto)};
}

// The item points at the folder itself, but its announced name is that of a file inside it:
// "Trip/Empty" is announced as "Trip/Empty/.tidewick-keep".
OutgoingFile emptyFolderItem(const std::string& path, const std::string& name,
                             RandomGenerator& ids) {
    LSFile dto;
    dto.id = lowercaseUuid(ids);
    dto.fileName = name + "/" + std::string(OutgoingPlanner::keepFileName);
    dto.fileType = std::string(defaultFileType);
    dto.tidewick =
        TidewickFileInfo{TidewickItemKind::folder, std::nullopt, std::nullopt, std::nullopt};
    return OutgoingFile{path, std::move(dto)};
}

// The target is announced as given, so it must have come through `linkTarget` first.
OutgoingFile linkItem(const std::string& path, const std::string& name, std::string target,
                      RandomGenerator& ids) {
    LSFile dto;
    dto.id = lowercaseUuid(ids);
    dto.fileName = name;
    dto.fileType = std::string(OutgoingPlanner::symlinkFileType);
    dto.tidewick =
        TidewickFileInfo{TidewickItemKind::link, std::move(target), std::nullopt, std::nullopt};
    return OutgoingFile{path, std::move(dto)};
}

// `to` relative to the folder `from`, both standardised absolute paths.
std::string relativePath(std::string_view from, std::string_view to) {
    const auto fromPieces = pathPieces(from);
    const auto toPieces = pathPieces(to);
    std::size_t shared = 0;
    // From "/a/b/c" to "/a/d" one piece is shared; the two left in `from` become "..", which gives
    // "../../d".
    while (shared < fromPieces.size() && shared < toPieces.size() &&
           fromPieces[shared] == toPieces[shared])
        ++shared;
    std::vector<std::string> pieces(fromPieces.size() - shared, "..");
    pieces.insert(pieces.end(), toPieces.begin() + static_cast<std::ptrdiff_t>(shared),
                  toPieces.end());
    // Both paths are the same folder, and an empty target would not be a usable link.
    if (pieces.empty())
        return ".";
    std::string result;
    for (const auto& piece : pieces) {
        if (!result.empty())
            result += '/';
        result += piece;
    }
    return result;
}

// The target to announce for the link at `link` inside the picked folder `folder` (whose
// parent is `base`, with a trailing "/"), or nullopt when it must not be sent: unreadable,
// empty, not text, or pointing outside the picked folder.
std::optional<std::string> linkTarget(const std::string& link, const std::string& folder,
                                      const std::string& base) {
    std::error_code error;
    const std::string destination = fs::read_symlink(link, error).string();
    // The error must be checked along with the text, since a failed read leaves an empty path.
    if (error || destination.empty() || !isValidUtf8(destination))
        return std::nullopt;
    const std::string linkFolder = parentOf(link);
    std::string target = destination;
    // An absolute target means nothing on the receiver's disk, so it is rewritten relative to the
    // link's folder. With "/home/u/Trip" picked, a link in "/home/u/Trip/days" to
    // "/home/u/Trip/img/a.jpg" is announced as "../img/a.jpg". A relative target is kept as
    // written.
    if (destination.starts_with('/')) {
        const std::string absolute = standardizedPath(destination);
        // The folder itself is a valid target; the trailing slash keeps a sibling such as
        // "/home/u/Trip2" from passing as inside "/home/u/Trip".
        if (absolute != folder && !absolute.starts_with(withTrailingSlash(folder)))
            return std::nullopt;
        target = relativePath(linkFolder, absolute);
    }
    // The link's folder as the receiver will see it, starting with the picked folder's name:
    // "Trip/days" in the example above.
    const std::string below =
        linkFolder.starts_with(base) ? linkFolder.substr(base.size()) : lastComponentOf(linkFolder);
    // The resolved path serves only as a check; what is announced is `target`. Relative targets,
    // which skip the prefix test above, are judged here alone.
    if (!ReceivePathPlanner::resolveLink(target, pathPieces(below)))
        return std::nullopt;
    return target;
}

}  // namespace outgoing_planning

namespace OutgoingPlanner {

using namespace outgoing_planning;

std::string shortestDecimal(double value) {
    char buffer[64];
    // Without a precision, `to_chars` writes the fewest digits that read back as the same double,
    // so equal times give equal text.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Only plain whole numbers get ".0": 5 becomes "5.0", while 100000 comes out as "1e+05" and
    // stays so. The "n" catches "nan" and "inf".
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

std::string versionKey(std::string_view path, std::int64_t size, double modified,
                       std::uint64_t fileNumber) {
    std::string text(path);
    text += '|';
    text += std::to_string(size);
    text += '|';
    text += shortestDecimal(modified);
    text += '|';
    text += std::to_string(fileNumber);
    // The exact text is hashed, so any change to the separators, the order or the number format
    // changes every key. 32 hex characters are 128 bits.
    return StreamingSHA256::hex(asBytes(text)).substr(0, 32);
}

// Works through a stack of folders instead of recursing, so deep trees do not use up the call
// stack. Visiting order does not matter, because the entries are sorted at the end.
std::vector<Entry> walk(const fs::path& folder,
                        const std::function<void(const fs::path&)>& skipped) {
    const std::string root = standardizedAbsolute(folder);
    std::vector<Entry> entries;
    std::vector<std::string> folders{root};
    // Folders in which something sendable was found; the rest of `folders` become entries of their
    // own after the loop.
    std::unordered_set<std::string> withChildren;
    std::vector<std::string> pending{root};
    bool first = true;
    while (!pending.empty()) {
        // Must be a string of its own: the pushes to `pending` below may move the vector's
        // storage.
        const std::string current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator listing(current, error);
        if (error) {
            // Below the picked folder an unreadable folder is left as it is.
            if (first)
                throw PlanError::unreadable(sanitizeUtf8(lastComponentOf(root)));
            continue;
        }
        first = false;
        const std::string prefix = withTrailingSlash(current);
        for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
            const std::string name = listing->path().filename().string();
            const std::string path = prefix + name;
            // Passed over before the folder is marked as having children, so a folder with nothing
            // else in it still counts as empty. The same goes for names that are not valid text.
            if (name == ".DS_Store")
                continue;
            if (!isValidUtf8(name)) {
                if (skipped)
                    skipped(path);
                continue;
            }
            // The listing's own file types where the file system gives them: no stat per item.
            std::error_code statusError;
            // Links are tested first because `is_directory` follows them: a link to a folder would
            // be walked, which could lead outside the picked folder or round in a circle.
            if (listing->is_symlink(statusError)) {
                entries.push_back({path, TidewickItemKind::link});
            } else if (statusError) {
                continue;
            } else if (listing->is_directory(statusError)) {
                // Not an entry yet: it becomes one only if the walk finds nothing sendable in it.
                folders.push_back(path);
                pending.push_back(path);
            } else if (!statusError && listing->is_regular_file(statusError)) {
                entries.push_back({path, TidewickItemKind::file});
            } else {
                continue;  // devices, sockets, pipes: never sent, and the folder counts as empty
            }
            withChildren.insert(current);
        }
    }
    // A folder with children needs no entry, as their paths imply it: if "a" holds only the empty
    // folder "b", just "a/b" is added.
    for (const auto& path : folders)
        if (!withChildren.contains(path))
            entries.push_back({path, TidewickItemKind::folder});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const std::string& left = a.url.native();
        const std::string& right = b.url.native();
        const int order = localizedStandardCompare(left, right);
        // Different paths may compare as equal in the localized order; the byte comparison then
        // gives them a fixed order.
        return order != 0 ? order < 0 : left < right;
    });
    return entries;
}

OutgoingPlan plan(const std::vector<fs::path>& urls, Options options) {
    OutgoingPlan result;
    PlanIdSource ids;
    // The first pick of a path decides its name: with "/a/b.txt" picked before "/a", the file is
    // announced as "b.txt" and passed over when the folder is walked.
    std::unordered_set<std::string> planned;
    for (const auto& url : urls) {
        const std::string path = standardizedAbsolute(url);
        const std::string name = lastComponentOf(path);
        std::error_code error;
        // Follows links, so a picked link to a folder is walked like a folder, under the link's
        // name. A link whose target is gone counts as missing.
        const auto status = fs::status(path, error);
        if (error || !fs::exists(status))
            throw PlanError::unreadable(sanitizeUtf8(name));
        if (!isValidUtf8(name)) {
            result.skippedNames.push_back(sanitizeUtf8(name));
            continue;
        }
        if (!fs::is_directory(status)) {
            if (planned.insert(path).second)
                result.files.push_back(regularFileItem(path, name, options.tree, ids));
            continue;
        }
        // The parent rather than the folder itself, so names keep the picked folder:
        // "/home/u/Trip/a.txt" becomes "Trip/a.txt".
        const std::string base = withTrailingSlash(parentOf(path));
        const auto relativeName = [&](const std::string& entry) {
            return entry.starts_with(base) ? entry.substr(base.size()) : lastComponentOf(entry);
        };
        const auto entries = walk(path, [&](const fs::path& skipped) {
            result.skippedNames.push_back(sanitizeUtf8(relativeName(skipped.native())));
        });
        // At most one item per entry: room made at once rather than by doubling step by step,
        // which would leave the walking thread's heap with every earlier size of the list.
        if (const auto needed = result.files.size() + entries.size();
            needed > result.files.capacity())
            result.files.reserve(std::max(needed, 2 * result.files.capacity()));
        for (const auto& entry : entries) {
            const std::string& entryPath = entry.url.native();
            const std::string entryName = relativeName(entryPath);
            if (!planned.insert(entryPath).second)
                continue;
            switch (entry.kind) {
                case TidewickItemKind::file:
                    result.files.push_back(
                        regularFileItem(entryPath, entryName, options.tree, ids));
                    break;
                case TidewickItemKind::folder:
                    // Without folder trees an empty folder is dropped with no warning, whereas a
                    // link is listed in `skippedLinks`.
                    if (options.tree)
                        result.files.push_back(emptyFolderItem(entryPath, entryName, ids));
                    break;
                case TidewickItemKind::link: {
                    auto target = options.tree ? linkTarget(entryPath, path, base) : std::nullopt;
                    if (target)
                        result.files.push_back(
                            linkItem(entryPath, entryName, std::move(*target), ids));
                    else
                        result.skippedLinks.push_back(entryName);
                    break;
                }
            }
        }
    }
    // Also reached when everything was left out, for example when the only pick is an empty folder
    // and trees are off. The skipped lists are then lost with the plan.
    if (result.files.empty())
        throw PlanError::nothingToSend();
    // The list is kept for the whole transfer: without the slack of its growth.
    result.files.shrink_to_fit();
    return result;
}

std::vector<OutgoingFile> plan(const std::vector<fs::path>& urls) {
    // The skipped lists are dropped here, so a caller that shows warnings needs the other
    // overload.
    return plan(urls, Options{}).files;
}

}  // namespace OutgoingPlanner

}  // namespace tidewick

std::size_t std::hash<tidewick::OutgoingFile>::operator()(
    const tidewick::OutgoingFile& file) const noexcept {
    // Covers only some of the members that equality compares: files differing elsewhere may share
    // a hash, and equality then tells them apart.
    std::size_t seed = 0;
    tidewick::hashCombine(seed, file.url.native());
    tidewick::hashCombine(seed, file.dto.id);
    tidewick::hashCombine(seed, file.dto.fileName);
    return seed;
}

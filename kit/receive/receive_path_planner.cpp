/*
 * Text from a peer enters through components, which cuts it at separators and passes each piece to
 * sanitizeComponent; peerComponents adds the reserved-name check and turns a PathError into
 * nullopt. On the output side, candidate builds numbered names from splitExtension and truncate,
 * and both uniqueURL and moveIntoPlaceAt walk those candidates upwards from index 0. uniqueURL
 * just looks and reserves nothing, whereas moveIntoPlaceAt leaves the decision to a rename that
 * refuses to replace. Folder access goes through open descriptors where a path could change
 * meaning between two calls.
 */
#include "kit/receive/receive_path_planner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "kit/common/text.h"
#include "kit/foundations/file_io.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace {

std::string_view pathErrorText(PathErrorKind kind) {
    return kind == PathErrorKind::traversal ? "The path leaves its folder" : "The path names nothing";
}

// Four bytes hold the longest UTF-8 form. U8_APPEND sets `failed` for a value that has no
// encoding, such as a surrogate, and then nothing is appended.
void appendUtf8(std::string& out, UChar32 scalar) {
    char buffer[4];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, 4, scalar, failed);
    if (!failed)
        out.append(buffer, static_cast<std::size_t>(length));
}

// Looks at the entry itself, so a dangling link counts as a taken name. An error also reads as
// free; the rename that follows then reports the real cause.
bool existsAt(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

PathError::PathError(PathErrorKind kind) : KindError(kind, std::string(pathErrorText(kind))) {}

namespace ReceivePathPlanner {

// Marks (061C, 200E, 200F), embeddings and overrides (202A to 202E) and isolates (2066 to 2069).
// They are invisible but reorder the text around them, so a name could be displayed with a
// different ending than it has.
bool isBidiControl(char32_t scalar) {
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
           (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

std::optional<std::string> sanitizeComponent(std::string_view name) {
    const std::string valid = sanitizeUtf8(name);
    std::string cleaned;
    cleaned.reserve(valid.size());
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(valid.size());
    while (index < length) {
        UChar32 scalar;
        U8_NEXT(valid.data(), index, length, scalar);
        // U8_NEXT has already advanced the index past an ill-formed sequence, so skipping it
        // cannot stall the loop.
        if (scalar < 0)
            continue;
        if (scalar <= 0x1F || scalar == 0x7F || isBidiControl(static_cast<char32_t>(scalar)))
            continue;
        // Keeps the result a single component: "a/b" becomes "a-b". Pieces from components were
        // already split at both slashes, but other callers pass raw text, such as a sender's
        // alias.
        if (scalar == '/' || scalar == ':' || scalar == '\\') {
            cleaned.push_back('-');
            continue;
        }
        appendUtf8(cleaned, scalar);
    }
    // Trimming comes after the controls are dropped, since removing one can expose white space at
    // an end.
    cleaned = trimWhitespaceAndNewlines(cleaned);
    // Stops at "." and ".." so that the next test can refuse them: "notes.." becomes "notes",
    // while "..." shrinks to ".." and gives nullopt.
    while (!cleaned.empty() && cleaned.back() == '.' && cleaned != "." && cleaned != "..")
        cleaned.pop_back();
    // This has to look at the cleaned text. A ".." with a control character between its dots
    // passes the check in components and turns into a plain ".." only here.
    if (cleaned.empty() || cleaned == "." || cleaned == "..")
        return std::nullopt;
    return truncate(cleaned, "");
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // With "<=" an empty path still yields one empty piece, and the loop ends because the last
    // piece sets start to size + 1.
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        auto piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        // Compared after trimming, so " .. " is traversal too. One such piece refuses the whole
        // path, even "a/../b", which would stay inside.
        const auto trimmed = trimWhitespace(piece);
        if (trimmed == "..")
            throw PathError(PathErrorKind::traversal);
        if (trimmed == "." || trimmed.empty())
            continue;
        // A piece that cleans to nothing is left out without an error: "a/.../b" gives "a" and
        // "b".
        if (auto cleaned = sanitizeComponent(piece))
            result.push_back(std::move(*cleaned));
    }
    if (result.empty())
        throw PathError(PathErrorKind::empty);
    return result;
}

// The last dot decides: "archive.tar.gz" gives "archive.tar" and "gz". The space rule keeps a
// sentence whole, so "No. 5 final" has no extension, and a number added later goes at its end.
std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {std::string(name), {}};
    const auto extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > maxExtensionBytes ||
        extension.find(' ') != std::string_view::npos)
        return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(extension)};
}

std::string truncate(std::string_view name, std::string_view suffix) {
    auto [stem, extension] = splitExtension(name);
    const std::string tail = extension.empty() ? std::string() : "." + extension;
    const std::size_t used = tail.size() + suffix.size();
    // The extension and suffix are reserved first and the stem gets the rest: with ".txt" and "
    // (1)" 8 bytes are used, leaving 247. The test before the subtraction keeps the unsigned value
    // from wrapping.
    const std::size_t budget = used >= maxComponentBytes ? 0 : maxComponentBytes - used;
    if (stem.size() > budget)
        stem.resize(graphemePrefixBytes(stem, budget));
    return stem + std::string(suffix) + tail;
}

// Each number is applied to the original name, not to the previous candidate, so "photo.jpg" leads
// to "photo (1).jpg" and then "photo (2).jpg".
std::string candidate(std::string_view name, int index) {
    if (index <= 0)
        return truncate(name, "");
    return truncate(name, " (" + std::to_string(index) + ")");
}

// The name can be taken by someone else after the return. A caller that must own it has to create
// it exclusively or use moveIntoPlace.
fs::path uniqueURL(std::string_view name, const fs::path& folder) {
    for (int index = 0;; ++index) {
        auto url = folder / candidate(name, index);
        if (!itemExists(url))
            return url;
    }
}

bool itemExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool createExclusive(const fs::path& path) {
    int fd;
    do {
        // O_CREAT with O_EXCL makes the existence check and the creation one step, so two writers
        // cannot both succeed on the same name.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string moveIntoPlaceAt(int sourceDir, const std::string& sourceName, int folderDir,
                            std::string_view name,
                            const std::function<void(const std::string&)>& willTake) {
    for (int index = 0; index <= maxMoveCandidates; ++index) {
        const auto destination = candidate(name, index);
        // A shortcut that skips names known to be taken and keeps willTake from hearing of them.
        // The guarantee against replacing comes from the rename below.
        if (existsAt(folderDir, destination))
            continue;
        // Can run more than once for one move: if another writer wins the name, the next free
        // candidate is announced too. On success the last name told is the one the item has.
        if (willTake)
            willTake(destination);
        if (FileIO::renameNoReplace(sourceDir, sourceName.c_str(), folderDir, destination.c_str()) == 0)
            return destination;
        // Saved first because the fstatat call in existsAt can overwrite errno.
        const int error = errno;
        if (existsAt(folderDir, destination))
            continue;  // another writer took the name in between
        throw fs::filesystem_error("Could not move the item into place", sourceName, destination,
                                   std::error_code(error, std::generic_category()));
    }
    throw fs::filesystem_error("Every name is taken", sourceName, std::string(name),
                               std::make_error_code(std::errc::file_exists));
}

fs::path moveIntoPlace(const fs::path& source, std::string_view name, const fs::path& folder) {
    // The folder must exist before it can be opened. Holding it open makes every check and the
    // rename act on the same folder, even if its path is renamed meanwhile.
    fs::create_directories(folder);
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw fs::filesystem_error("Could not open the folder", folder,
                                   std::error_code(errno, std::generic_category()));
    try {
        auto placed = moveIntoPlaceAt(AT_FDCWD, source.string(), fd, name);
        ::close(fd);
        return folder / placed;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

bool pathContainsSymlink(const fs::path& base, const std::vector<std::string>& components) {
    fs::path at = base;
    for (const auto& component : components) {
        // lstat follows links in all but the last component, so each prefix is tested in turn. For
        // "a/b/c" a link at "a" is found before anything is looked up through it.
        at /= component;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0)
            return false;
        if (S_ISLNK(info.st_mode))
            return true;
    }
    return false;
}

std::optional<std::vector<std::string>> resolveLink(std::string_view target,
                                                   const std::vector<std::string>& linkFolder) {
    if (target.empty() || target.front() == '/' || target.front() == '\\' ||
        target.find('\0') != std::string_view::npos || linkFolder.empty())
        return std::nullopt;
    std::vector<std::string> result = linkFolder;
    bool appended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        auto piece = target.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        // Going up is accepted only before the first name. From {"album", "sub"}, "../x" gives
        // {"album", "x"}, while "../../x" empties the list and is refused. After a name, ".." is
        // refused because that name could itself be a link, and the file system would then go up
        // from somewhere else.
        if (piece == "..") {
            if (appended)
                return std::nullopt;
            result.pop_back();
            if (result.empty())
                return std::nullopt;
            continue;
        }
        result.emplace_back(piece);
        appended = true;
    }
    return result;
}

std::optional<std::vector<std::string>> peerComponents(std::string_view path) {
    try {
        auto parts = components(path);
        // Tests the cleaned parts, folders included, because cleaning can produce a reserved name:
        // ".tidewick-x.part." loses its final dot.
        for (const auto& part : parts)
            if (isReservedName(part))
                return std::nullopt;
        return parts;
    } catch (const PathError&) {
        return std::nullopt;
    }
}

FileHandle openFolderBeneath(const fs::path& base, const std::vector<std::string>& folders) {
    fs::create_directories(base);
    auto fail = [](const char* what, const fs::path& path, int error) {
        throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
    };
    int fd;
    do {
        fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail("Could not open the folder", base, errno);
    FileHandle current(fd);
    fs::path at = base;
    for (const auto& name : folders) {
        at /= name;
        // EEXIST is accepted whatever the existing item is; the openat below settles whether it is
        // a real folder.
        if (::mkdirat(current.fd(), name.c_str(), 0755) != 0 && errno != EEXIST)
            fail("Could not create the folder", at, errno);
        do {
            fd = ::openat(current.fd(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        // A link refused with ELOOP is reported as ENOTDIR, the same error as for a plain file in
        // the folder's place.
        if (fd < 0)
            fail("Could not open the folder", at, errno == ELOOP ? ENOTDIR : errno);
        // The next mkdirat and openat start from this descriptor, not from a path, so replacing a
        // parent by a link cannot redirect them.
        current = FileHandle(fd);
    }
    return current;
}

bool isSidecarTemporaryName(std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    constexpr std::size_t randomDigits = 12;  // six random bytes in hexadecimal
    if (!name.ends_with(tail))
        return false;
    name.remove_suffix(tail.size());
    // Peels the name from its right end. "<=" demands at least one character before the digits,
    // and upper-case digits do not match.
    if (name.size() <= randomDigits)
        return false;
    for (char c : name.substr(name.size() - randomDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    name.remove_suffix(randomDigits);
    return name.ends_with(".") &&
           name.substr(0, name.size() - 1).ends_with(TidewickNames::sidecarSuffix);
}

bool isReservedName(std::string_view name) {
    if (name.ends_with(TidewickNames::partialSuffix) ||
        name.ends_with(TidewickNames::sidecarSuffix) || isSidecarTemporaryName(name))
        return true;
    // Both ends are needed, so a peer's ordinary "song.part" stays allowed.
    return name.starts_with(".tidewick-") && name.ends_with(".part");
}

}  // namespace ReceivePathPlanner

}  // namespace tidewick

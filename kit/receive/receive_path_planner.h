#pragma once
// The one place where names from a peer become local paths: clean components without
// traversal, invisible or control characters, at most 255 bytes each without cutting a
// character; free names by adding " (n)"; exclusive creation; moves that never replace an
// existing item; symbolic links inside a destination; received link targets that stay inside
// their own folder tree.
//
// Nothing here keeps state; the file-system calls never follow a final symbolic link.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/error.h"
#include "kit/foundations/file_io.h"

namespace tidewick {

enum class PathErrorKind { traversal, empty };

class PathError : public KindError<PathErrorKind> {
public:
    explicit PathError(PathErrorKind kind);
    friend bool operator==(const PathError& a, const PathError& b) { return a.kind() == b.kind(); }
};

namespace ReceivePathPlanner {

inline constexpr std::size_t maxComponentBytes = 255;
// The longest extension that is kept apart from the stem, in UTF-8 bytes.
inline constexpr std::size_t maxExtensionBytes = 32;
// The most candidates `moveIntoPlace` tries after the name itself.
inline constexpr int maxMoveCandidates = 10'000;

// Splits at "/" and "\", skips "." and empty pieces, cleans each with sanitizeComponent.
// Throws PathError: traversal for any ".." piece, empty when nothing usable remains.
std::vector<std::string> components(std::string_view path);
// `components`, refusing also a piece that is one of the receiver's own names (a peer's item
// must never pass for a partial file, its sidecar or an upload in progress); nullopt when
// the name is refused.
std::optional<std::vector<std::string>> peerComponents(std::string_view path);
// Drops controls (U+0000-U+001F, U+007F) and bidirectional controls, turns "/", ":" and "\"
// into "-", trims white space and trailing dots, and truncates to 255 bytes. nullopt when
// nothing usable (empty, "." or "..") remains.
std::optional<std::string> sanitizeComponent(std::string_view name);
bool isBidiControl(char32_t scalar);
// (stem, extension without the dot); the extension is empty when there is none, when the
// name starts with its only dot, or when it is longer than 32 bytes or holds a space.
std::pair<std::string, std::string> splitExtension(std::string_view name);
// The name cut to at most 255 UTF-8 bytes, whole characters only, `suffix` before the extension.
std::string truncate(std::string_view name, std::string_view suffix);
// Index 0: the name itself (truncated); n > 0: the name with " (n)" before its extension.
std::string candidate(std::string_view name, int index);

// The first candidate that names nothing in `folder` yet. Nothing is created.
std::filesystem::path uniqueURL(std::string_view name, const std::filesystem::path& folder);
// An item (a dangling symbolic link included) exists at the path. Errors read as false.
bool itemExists(const std::filesystem::path& path);
// Creates an empty file, mode 0644 less the umask, only when nothing is at the path; never
// follows a symbolic link. Gives whether the file was created.
bool createExclusive(const std::filesystem::path& path);

// Moves `source` into `folder` (created when missing) under the first free candidate of
// `name` and gives where it went. An existing item is never replaced, also when another
// writer takes a name at the same moment. Throws std::filesystem::filesystem_error: the
// folder's creation error, the move's error, or EEXIST after 10,001 taken names; the source
// stays where it was.
std::filesystem::path moveIntoPlace(const std::filesystem::path& source, std::string_view name,
                                    const std::filesystem::path& folder);
// The same between open folders: `sourceName` in `sourceDir` moves into `folderDir`; gives
// the name it now has. `willTake`, when given, is told each free name just before the item
// is moved to it.
std::string moveIntoPlaceAt(int sourceDir, const std::string& sourceName, int folderDir,
                            std::string_view name,
                            const std::function<void(const std::string&)>& willTake = {});

// Whether one of `components`, appended in turn below `base`, is a symbolic link. A missing
// item ends the walk with false; `base` itself is not examined.
bool pathContainsSymlink(const std::filesystem::path& base,
                         const std::vector<std::string>& components);

// The components a received link's target names, when it stays inside the topmost folder of
// the link's own path; nullopt otherwise.
std::optional<std::vector<std::string>> resolveLink(std::string_view target,
                                                   const std::vector<std::string>& linkFolder);

// Opens `base` (created when missing; the user chose it, so it may be a link) and then each
// of `folders` below it, creating those that are missing, without ever following a symbolic
// link below `base`: a link planted in the tree fails the open instead of leading out.
// Throws std::filesystem::filesystem_error.
FileHandle openFolderBeneath(const std::filesystem::path& base,
                             const std::vector<std::string>& folders);

// Names the receiver keeps for its own files in a receive folder: partial data files, their
// sidecars and the sidecars' temporaries, and temporary upload files. A peer's item must never
// take one of them: the receiver's sweeps delete such files.
bool isReservedName(std::string_view name);
// "<...>.tidewick-partial.json.<12 hexadecimal digits>.tmp": the shape of a sidecar's temporary.
bool isSidecarTemporaryName(std::string_view name);

}  // namespace ReceivePathPlanner

}  // namespace tidewick

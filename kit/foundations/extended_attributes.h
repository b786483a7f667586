#pragma once
// A file's extended attributes, carried across a transfer as Base64 texts.
//
// On the wire an attribute is named as on the sending system. Here a wire name N is the local
// attribute "user.N": only the user namespace is read or written, so a peer's name can never
// reach the system, security or trusted namespaces. Symbolic links are never followed.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kit/common/bytes.h"

namespace tidewick {

namespace ExtendedAttributes {

inline constexpr std::size_t maxValueBytes = 65'536;   // the largest value read or written
inline constexpr std::size_t maxTotalBytes = 131'072;  // the most value bytes read per file
inline constexpr std::size_t maxNameBytes = 127;       // the longest wire name accepted
// The local namespace every wire name lives in.
inline constexpr std::string_view localPrefix = "user.";

// Wire names never read or written: attributes the sending system manages itself.
const std::set<std::string, std::less<>>& excluded();

using Map = std::map<std::string, Bytes>;
using WireMap = std::map<std::string, std::string>;

// The "user." attributes of the file (not of a link's target), under their wire names,
// within the size limits. Empty when they cannot be listed.
Map read(const std::filesystem::path& file);
// Sets each attribute as "user." + its name on the file itself, never on a link's target.
// Excluded names and values above the limit are skipped; failures are ignored.
void write(const Map& attributes, const std::filesystem::path& file);

// Values as standard Base64; nullopt for an empty map.
std::optional<WireMap> encode(const Map& attributes);
// Drops entries with an empty name, a name above 127 UTF-8 bytes or holding a NUL, or a value
// that is not strict Base64.
Map decode(const std::optional<WireMap>& wire);

}  // namespace ExtendedAttributes

}  // namespace tidewick

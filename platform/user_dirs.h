#pragma once
// XDG user directories ("user-dirs.dirs" in the config home): the folders a desktop names
// for downloads, pictures and the like.

#include <filesystem>
#include <optional>

namespace tidewick::platform {

// XDG_DOWNLOAD_DIR when the user's "user-dirs.dirs" names one ("$HOME/..." or an absolute
// path); nullopt when the file or the entry is missing or unusable.
std::optional<std::filesystem::path> downloadDirectory();

}  // namespace tidewick::platform

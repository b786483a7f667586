#pragma once
// Moving files to the desktop's trash in the freedesktop.org trash layout: the
// home trash ($XDG_DATA_HOME/Trash) for files on its file system, "$topdir/.Trash-$uid" for
// files on another; a ".trashinfo" record with the original path and the deletion time is
// written first (its name reserved exclusively), then the file is renamed into "files".
// Nothing is ever copied and deleted.

#include <filesystem>
#include <optional>

namespace tidewick::app {

// The trash folder that takes `file`; none when there is no usable one.
std::optional<std::filesystem::path> trashFolderFor(const std::filesystem::path& file);
// True when the file is now in the trash.
bool moveFileToTrash(const std::filesystem::path& file);

}  // namespace tidewick::app

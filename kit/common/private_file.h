#pragma once
// Whole-file writes of files that hold secrets: the bytes land in a temporary file that is
// created owner-only (never wider, whatever the umask), flushed, and renamed over the target,
// so readers see the old file or the new one and nobody else ever sees either.

#include <filesystem>
#include <optional>
#include <string>

#include "kit/common/bytes.h"

namespace tidewick {

// Creates the missing folders of `file` (new ones owner-only), then replaces `file` with
// `bytes` atomically, mode 0600. Gives nullopt on success, else a text saying what failed.
std::optional<std::string> writePrivateFileAtomically(const std::filesystem::path& file,
                                                      ByteView bytes);

// Creates `folder` and its missing parents owner-only (0700); folders that exist are left as
// they are. Gives nullopt on success, else a text saying what failed.
std::optional<std::string> createPrivateFolders(const std::filesystem::path& folder);

}  // namespace tidewick

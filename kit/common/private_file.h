#pragma once
// Whole-file writes of files that hold secrets, for the kit: the one writer of
// platform/private_file.h (a temporary file created owner-only, flushed, renamed over the
// target), its failure given as text.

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

#pragma once
// Whole-file writes of files that hold secrets: the bytes land in a temporary file beside the
// target that is created exclusively and owner-only (never wider, whatever the umask), flushed,
// and then put in place, so readers see the old file or the new one and nobody else ever sees
// either. The one writer of the system; the kit reaches it through kit/common/private_file.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tidewick::platform {

enum class Placement {
    replace,       // the new file replaces what is there
    keepExisting,  // a file already there stays, and the write fails with EEXIST
};

// What failed: the step ("Cannot write"), the path it failed on and the errno.
struct PrivateFileFailure {
    std::string step;
    std::filesystem::path path;
    int error = 0;

    // "<step> <path>: <strerror>".
    std::string text() const;
};

// Creates every missing folder of `folder` with mode 0700. Gives nullopt or the failure.
std::optional<PrivateFileFailure> makePrivateFolders(const std::filesystem::path& folder);

// Creates the missing folders of `file` (owner-only), then writes `bytes` as `file`, mode 0600.
std::optional<PrivateFileFailure> writePrivateFile(const std::filesystem::path& file,
                                                   std::span<const std::uint8_t> bytes,
                                                   Placement placement = Placement::replace);

}  // namespace tidewick::platform

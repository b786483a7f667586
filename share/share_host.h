#pragma once
// The desktop under the share program: the shared container, the application on the session bus
// and the application's program, which is found at fixed places only, never on the search path.

#include <filesystem>
#include <optional>
#include <string>

namespace tidewick::app {

// The shared container, created owner-only (0700) when missing and narrowed to the owner when it
// is wider; none when it cannot be made, is not a folder (a link counts as not), or belongs to
// another user.
std::optional<std::filesystem::path> ensurePrivateContainer(const std::filesystem::path& container);

// Whether a program may be started: a regular executable file owned by root or by this user,
// that neither it nor its folder is writable by anyone else.
bool isTrustedProgram(const std::filesystem::path& program);

// The application's program: "tidewick-app" beside this program (the build tree), else the
// installed one at `installed`; none when neither is trusted.
std::optional<std::filesystem::path> locateApplication(const std::filesystem::path& ownProgram,
                                                       const std::filesystem::path& installed);

}  // namespace tidewick::app

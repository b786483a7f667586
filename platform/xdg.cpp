/*
 * Resolves per-user directories from the environment, treating unset, empty and relative values
 * alike as absent. Data, config and cache then fall back to folders under the home directory,
 * while the runtime directory stays empty. The variables are read again on each call, and no
 * folder is created.
 */
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tidewick::platform {
namespace fs = std::filesystem;

namespace {

fs::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path{};
}

}  // namespace

fs::path homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry also returns 0, but with a null result, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir)
        return result->pw_dir;
    return "/";
}

fs::path dataHome() {
    auto path = absoluteFromEnvironment("XDG_DATA_HOME");
    return path.empty() ? homeDirectory() / ".local" / "share" : path;
}

fs::path configHome() {
    auto path = absoluteFromEnvironment("XDG_CONFIG_HOME");
    return path.empty() ? homeDirectory() / ".config" : path;
}

fs::path cacheHome() {
    auto path = absoluteFromEnvironment("XDG_CACHE_HOME");
    return path.empty() ? homeDirectory() / ".cache" : path;
}

fs::path runtimeDirectory() {
    return absoluteFromEnvironment("XDG_RUNTIME_DIR");
}

}  // namespace tidewick::platform

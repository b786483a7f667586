#pragma once
// XDG base directories: where this desktop keeps per-user data, settings, caches and
// runtime files. Relative values in the environment are ignored, as the convention asks.

#include <filesystem>

namespace tidewick::platform {

std::filesystem::path homeDirectory();  // $HOME, else the password database
std::filesystem::path dataHome();       // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path configHome();     // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path cacheHome();      // $XDG_CACHE_HOME or ~/.cache
// $XDG_RUNTIME_DIR when set and absolute; empty otherwise.
std::filesystem::path runtimeDirectory();

}  // namespace tidewick::platform

#pragma once
// The screenshot harness's developer switches in the standard user defaults: where images go,
// which ones to produce, whether the rendering window is made active. Read whenever needed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick {

class UserDefaults;

struct QuillionSnapshotSwitches {
    static constexpr std::string_view directoryKey = "QuillionSnapshots";
    static constexpr std::string_view onlyKey = "QuillionSnapshotsOnly";
    static constexpr std::string_view activeKey = "QuillionSnapshotsActive";
    static constexpr const char* debugVariable = "QUILLION_SNAPSHOT_DEBUG";

    std::optional<std::filesystem::path> requestedDirectory;
    std::optional<std::vector<std::string>> onlyFilter;
    bool active = false;

    static QuillionSnapshotSwitches read(const UserDefaults& defaults);

    // Pieces between commas, trimmed of spaces and tabs, empty ones dropped, in order.
    static std::vector<std::string> parseOnlyFilter(std::string_view text);
    // No filter or an empty one wants everything. "-light" and then "-dark" are dropped from the
    // end of the name; an entry ending in "*" matches names that begin with the rest of it, any
    // other entry matches the name exactly (case-sensitive).
    static bool wants(const std::optional<std::vector<std::string>>& filter, std::string_view name);
};

}  // namespace tidewick

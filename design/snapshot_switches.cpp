/*
 * Turns the stored defaults into a plain value with the folder, the name filter and the active
 * flag, and decides from such a filter whether an image name is to be produced. `read` passes the
 * raw filter text to `parseOnlyFilter`; `wants` then works on the resulting list alone, without
 * the defaults.
 */
#include "design/snapshot_switches.h"

#include "kit/foundations/user_defaults.h"

namespace tidewick {

QuillionSnapshotSwitches QuillionSnapshotSwitches::read(const UserDefaults& defaults) {
    QuillionSnapshotSwitches switches;
    if (auto folder = defaults.get<std::string>(directoryKey))
        switches.requestedDirectory = std::filesystem::path(*folder);
    // Text of nothing but commas and blanks gives a present but empty list, which `wants` treats
    // like no filter.
    if (auto only = defaults.get<std::string>(onlyKey))
        switches.onlyFilter = parseOnlyFilter(*only);
    switches.active = defaults.get<bool>(activeKey).value_or(false);
    return switches;
}

std::vector<std::string> QuillionSnapshotSwitches::parseOnlyFilter(std::string_view text) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto piece = text.substr(0, comma);
        // At the last piece `comma` is npos, and npos + 1 would wrap to 0 and repeat that piece
        // forever.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto first = piece.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
        entries.emplace_back(piece);
    }
    return entries;
}

bool QuillionSnapshotSwitches::wants(const std::optional<std::vector<std::string>>& filter,
                                     std::string_view name) {
    if (!filter || filter->empty())
        return true;
    std::string_view base = name;
    if (base.ends_with("-light"))
        base.remove_suffix(6);
    if (base.ends_with("-dark"))
        base.remove_suffix(5);
    for (const auto& entry : *filter) {
        // A lone "*" leaves an empty prefix, so it matches any name.
        if (entry.ends_with('*')) {
            if (base.starts_with(std::string_view(entry).substr(0, entry.size() - 1)))
                return true;
        } else if (entry == base) {
            return true;
        }
    }
    return false;
}

}  // namespace tidewick

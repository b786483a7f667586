#pragma once
// How this machine receives: where files go, per-device subfolders, a separate media folder,
// automatic acceptance, what happens after a transfer, dates, clipboard and the PIN. A plain
// value; each accepted session keeps its own copy.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/http/localsend.h"
#include "kit/receive/auto_accept_policy.h"

namespace tidewick {

enum class AfterReceiveAction { nothing, revealInFinder, open };

namespace after_receive_action {
inline constexpr std::array<AfterReceiveAction, 3> allCases = {
    AfterReceiveAction::nothing, AfterReceiveAction::revealInFinder, AfterReceiveAction::open};
}  // namespace after_receive_action

std::string_view rawValue(AfterReceiveAction action);
template <>
std::optional<AfterReceiveAction> fromRaw<AfterReceiveAction>(std::string_view text);
void to_json(Json& json, AfterReceiveAction action);
void from_json(const Json& json, AfterReceiveAction& action);  // JsonError on an unknown text

struct ReceiveSettings {
    std::filesystem::path saveFolder = defaultSaveFolder();
    bool subfolderPerDevice = false;
    std::optional<std::filesystem::path> mediaFolder{};
    AutoAcceptPolicy autoAccept = AutoAcceptPolicy::off;
    AfterReceiveAction afterReceive = AfterReceiveAction::nothing;
    bool keepModificationDates = true;
    bool copyTextToClipboard = false;
    std::optional<std::string> pin{};  // absent or empty: no PIN

    // The user's download folder (XDG user dirs, else ~/Downloads) followed by "Tidewick".
    // Nothing is created.
    static std::filesystem::path defaultSaveFolder();
    static ReceiveSettings defaults() { return ReceiveSettings{}; }

    // The folder one announced file goes into: the override folder, else the media folder for
    // photos and videos, else the save folder; then the sender's subfolder when asked for.
    std::filesystem::path baseFolder(const LSFile& file, std::string_view senderAlias,
                                     const std::optional<std::filesystem::path>& overrideFolder) const;

    friend bool operator==(const ReceiveSettings&, const ReceiveSettings&) = default;
};

// Keys are the field names; folders are written as "file://" URLs.
void to_json(Json& json, const ReceiveSettings& settings);
void from_json(const Json& json, ReceiveSettings& settings);

// A folder as an absolute "file://" URL (ends in "/") and back. Reading takes "file:///..."
// and "file://localhost/..."; anything else gives nullopt.
std::string folderURLString(const std::filesystem::path& folder);
std::optional<std::filesystem::path> folderFromURLString(std::string_view text);

}  // namespace tidewick

template <>
struct std::hash<tidewick::ReceiveSettings> {
    std::size_t operator()(const tidewick::ReceiveSettings& settings) const noexcept;
};

#pragma once
// What to do with received photos and videos once a transfer has finished: leave them, import
// them into the photo library (a photo and a video with one base name as one Live Photo), or
// open them in the viewers. Pure planning from paths and announced types; no file access.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/raw_value.h"

namespace tidewick {

enum class MediaReceiveRule { justSave, importIntoPhotos, openInViewer };

namespace media_receive_rule {
inline constexpr std::array<MediaReceiveRule, 3> allCases = {
    MediaReceiveRule::justSave, MediaReceiveRule::importIntoPhotos, MediaReceiveRule::openInViewer};
}  // namespace media_receive_rule

std::string_view rawValue(MediaReceiveRule rule);
template <>
std::optional<MediaReceiveRule> fromRaw<MediaReceiveRule>(std::string_view text);
void to_json(Json& json, MediaReceiveRule rule);
void from_json(const Json& json, MediaReceiveRule& rule);

struct PhotosImportItem {
    std::optional<std::filesystem::path> photo{};
    std::optional<std::filesystem::path> video{};

    bool isLivePhoto() const { return photo && video; }
    // The present paths, photo first.
    std::vector<std::filesystem::path> urls() const;

    friend bool operator==(const PhotosImportItem&, const PhotosImportItem&) = default;
};

struct AfterReceivePlan {
    std::vector<PhotosImportItem> photosImports{};
    std::vector<std::filesystem::path> openInPreview{};
    std::vector<std::filesystem::path> openInQuickTime{};
    std::vector<std::filesystem::path> others{};

    friend bool operator==(const AfterReceivePlan&, const AfterReceivePlan&) = default;
};

namespace AfterReceivePlanner {

enum class MediaKind { photo, video };

struct ReceivedFile {
    std::filesystem::path url;
    std::string mimeType;
};

// By the lower-cased extension first; only a missing or long (6+ characters) extension lets
// the MIME type decide.
std::optional<MediaKind> mediaKind(const std::filesystem::path& url,
                                   const std::optional<std::string>& mimeType);
AfterReceivePlan plan(const std::vector<ReceivedFile>& files, MediaReceiveRule rule);

}  // namespace AfterReceivePlanner

}  // namespace tidewick

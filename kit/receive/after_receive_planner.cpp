#include "kit/receive/after_receive_planner.h"

#include <map>
#include <set>

#include "kit/common/text.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace {

constexpr RawTable<MediaReceiveRule, 3> kRules{{
    {MediaReceiveRule::justSave, "justSave"},
    {MediaReceiveRule::importIntoPhotos, "importIntoPhotos"},
    {MediaReceiveRule::openInViewer, "openInViewer"},
}};
static_assert(raw_table::cases(kRules) == media_receive_rule::allCases);

const std::set<std::string, std::less<>>& photoExtensions() {
    static const std::set<std::string, std::less<>> set{
        "jpg", "jpeg", "heic", "heif", "png", "gif", "tif", "tiff", "webp", "avif",
        "bmp", "dng", "raw", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf"};
    return set;
}

const std::set<std::string, std::less<>>& videoExtensions() {
    static const std::set<std::string, std::less<>> set{"mov", "mp4", "m4v", "3gp",
                                                        "avi", "mts", "m2ts"};
    return set;
}

// The path extension as the product's platform reads it: the text after the last "." of the
// last component, none for a name that starts with its only dot.
std::string pathExtension(const fs::path& url) {
    const auto name = url.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

// Live Photo partners share the path without extension, in any letter case.
std::string pairingKey(const fs::path& url) {
    auto path = url.string();
    const auto extension = pathExtension(url);
    if (!extension.empty())
        path.resize(path.size() - extension.size() - 1);
    return lowercased(path);
}

}  // namespace

std::string_view rawValue(MediaReceiveRule rule) {
    return raw_table::text(kRules, rule, "justSave");
}

template <>
std::optional<MediaReceiveRule> fromRaw<MediaReceiveRule>(std::string_view text) {
    return raw_table::match(kRules, text);
}

void to_json(Json& json, MediaReceiveRule rule) {
    rawToJson(json, rule);
}

void from_json(const Json& json, MediaReceiveRule& rule) {
    rule = rawFromJson<MediaReceiveRule>(json, "media receive rule");
}

std::vector<fs::path> PhotosImportItem::urls() const {
    std::vector<fs::path> result;
    if (photo)
        result.push_back(*photo);
    if (video)
        result.push_back(*video);
    return result;
}

namespace AfterReceivePlanner {

std::optional<MediaKind> mediaKind(const fs::path& url, const std::optional<std::string>& mimeType) {
    const auto extension = lowercased(pathExtension(url));
    if (photoExtensions().contains(extension))
        return MediaKind::photo;
    if (videoExtensions().contains(extension))
        return MediaKind::video;
    if (!extension.empty() && graphemeCount(extension) < 6)
        return std::nullopt;
    const auto type = lowercased(mimeType.value_or(""));
    if (type.starts_with("image/") && type.find("svg") == std::string::npos &&
        type.find("icon") == std::string::npos)
        return MediaKind::photo;
    if (type.starts_with("video/"))
        return MediaKind::video;
    return std::nullopt;
}

AfterReceivePlan plan(const std::vector<ReceivedFile>& files, MediaReceiveRule rule) {
    AfterReceivePlan result;
    if (rule == MediaReceiveRule::justSave) {
        for (const auto& file : files)
            result.others.push_back(file.url);
        return result;
    }
    std::vector<fs::path> photos, videos;
    for (const auto& file : files) {
        auto kind = mediaKind(file.url, file.mimeType);
        if (kind == MediaKind::photo)
            photos.push_back(file.url);
        else if (kind == MediaKind::video)
            videos.push_back(file.url);
        else
            result.others.push_back(file.url);
    }
    if (rule == MediaReceiveRule::openInViewer) {
        result.openInPreview = std::move(photos);
        result.openInQuickTime = std::move(videos);
        return result;
    }
    std::map<std::string, std::size_t> videoByKey;
    for (std::size_t i = 0; i < videos.size(); ++i)
        videoByKey.try_emplace(pairingKey(videos[i]), i);  // the first keeps a shared key
    std::vector<bool> used(videos.size(), false);
    for (const auto& photo : photos) {
        auto found = videoByKey.find(pairingKey(photo));
        if (found != videoByKey.end() && !used[found->second]) {
            used[found->second] = true;
            result.photosImports.push_back({photo, videos[found->second]});
        } else {
            result.photosImports.push_back({photo, std::nullopt});
        }
    }
    for (std::size_t i = 0; i < videos.size(); ++i)
        if (!used[i])
            result.photosImports.push_back({std::nullopt, videos[i]});
    return result;
}

}  // namespace AfterReceivePlanner

}  // namespace tidewick

/*
 * Stores the receive settings as JSON, reads them back, and picks the folder for an incoming file.
 * Folders travel as file URLs: to_json writes them with folderURLString, and from_json reads them
 * through folderFromJson and folderFromURLString, so the two URL functions must stay each other's
 * inverse. The after-receive action uses one table for both directions. baseFolder relies on
 * ReceivePathPlanner to make a sender's alias usable as a folder name.
 */
#include "kit/receive/receive_settings.h"

#include "kit/common/encoding.h"
#include "kit/common/hash_combine.h"
#include "kit/foundations/mime_type.h"
#include "kit/receive/receive_path_planner.h"
#include "platform/user_dirs.h"
#include "platform/xdg.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace {

// These texts are what the JSON holds, so changing one makes settings written earlier fail to
// read.
constexpr RawTable<AfterReceiveAction, 3> kAfterReceiveActions{{
    {AfterReceiveAction::nothing, "nothing"},
    {AfterReceiveAction::revealInFinder, "revealInFinder"},
    {AfterReceiveAction::open, "open"},
}};
// Stops the build when the table and allCases differ, so a new action has to be added to both, in
// the same order.
static_assert(raw_table::cases(kAfterReceiveActions) == after_receive_action::allCases);

// Stands in for an alias of which nothing usable remains, such as "..".
constexpr std::string_view kUnknownDevice = "Unknown Device";

fs::path folderFromJson(const Json& object, std::string_view key, const Json& value) {
    const auto text = jsonValue<std::string>(value);
    auto folder = folderFromURLString(text);
    if (!folder)
        throw JsonError("\"" + std::string(key) + "\": not a file URL");
    (void)object;
    return *folder;
}

}  // namespace

std::string_view rawValue(AfterReceiveAction action) {
    return raw_table::text(kAfterReceiveActions, action, "nothing");
}

template <>
std::optional<AfterReceiveAction> fromRaw<AfterReceiveAction>(std::string_view text) {
    return raw_table::match(kAfterReceiveActions, text);
}

void to_json(Json& json, AfterReceiveAction action) {
    rawToJson(json, action);
}

void from_json(const Json& json, AfterReceiveAction& action) {
    action = rawFromJson<AfterReceiveAction>(json, "after-receive action");
}

fs::path ReceiveSettings::defaultSaveFolder() {
    auto downloads = platform::downloadDirectory().value_or(platform::homeDirectory() / "Downloads");
    return downloads / "Tidewick";
}

fs::path ReceiveSettings::baseFolder(const LSFile& file, std::string_view senderAlias,
                                     const std::optional<fs::path>& overrideFolder) const {
    fs::path base = overrideFolder ? *overrideFolder : saveFolder;
    // An override switches off the media folder as well, so photos and documents of that transfer
    // stay together. The device subfolder still applies below it.
    if (!overrideFolder && mediaFolder && MIMEType::isPhotoOrVideo(file.fileType, file.fileName))
        base = *mediaFolder;
    if (subfolderPerDevice) {
        // The alias is the sender's text. Cleaning keeps it to one folder level, "a/b" becoming
        // "a-b"; aliases that clean to the same text share a folder.
        auto name = ReceivePathPlanner::sanitizeComponent(senderAlias);
        base /= name ? *name : std::string(kUnknownDevice);
    }
    return base;
}

std::string folderURLString(const fs::path& folder) {
    std::string path = folder.string();
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return "file://" + percentEncoded(path, "/!$&'()*+,;=:@");
}

std::optional<fs::path> folderFromURLString(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size() || !text.starts_with(scheme))
        return std::nullopt;
    text.remove_prefix(scheme.size());
    if (text.starts_with("localhost/"))
        text.remove_prefix(std::string_view("localhost").size());
    if (!text.starts_with("/"))
        return std::nullopt;
    auto decoded = percentDecoded(text);
    // An encoded zero byte appears only after decoding. It would end the path early in system
    // calls that take C strings.
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    fs::path path(*decoded);
    // Stored without the trailing separator, so a folder equals itself after a round trip.
    auto trimmed = path.string();
    // The size test keeps the root folder "/" from being trimmed to nothing.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return fs::path(trimmed);
}

void to_json(Json& json, const ReceiveSettings& settings) {
    json = Json::object();
    json["saveFolder"] = folderURLString(settings.saveFolder);
    json["subfolderPerDevice"] = settings.subfolderPerDevice;
    // The key is left out when no media folder is set, and from_json reads its absence as none.
    if (settings.mediaFolder)
        json["mediaFolder"] = folderURLString(*settings.mediaFolder);
    json["autoAccept"] = settings.autoAccept;
    json["afterReceive"] = settings.afterReceive;
    json["keepModificationDates"] = settings.keepModificationDates;
    json["copyTextToClipboard"] = settings.copyTextToClipboard;
    putOptional(json, "pin", settings.pin);
}

void from_json(const Json& json, ReceiveSettings& settings) {
    // Everything is read into a local value and moved out last, so an exception halfway leaves the
    // caller's settings as they were.
    ReceiveSettings result;
    const Json* save = jsonMember(json, "saveFolder");
    if (!save)
        throw JsonError("Missing key \"saveFolder\"");
    result.saveFolder = folderFromJson(json, "saveFolder", *save);
    result.subfolderPerDevice = required<bool>(json, "subfolderPerDevice");
    if (const Json* media = jsonMember(json, "mediaFolder"))
        result.mediaFolder = folderFromJson(json, "mediaFolder", *media);
    result.autoAccept = required<AutoAcceptPolicy>(json, "autoAccept");
    result.afterReceive = required<AfterReceiveAction>(json, "afterReceive");
    result.keepModificationDates = required<bool>(json, "keepModificationDates");
    result.copyTextToClipboard = required<bool>(json, "copyTextToClipboard");
    result.pin = optional<std::string>(json, "pin");
    settings = std::move(result);
}

}  // namespace tidewick

// Fields are listed by hand, unlike the defaulted comparison, so a new field has to be added here
// to count. An absent media folder or PIN feeds "\x01" instead of being skipped.
std::size_t std::hash<tidewick::ReceiveSettings>::operator()(
    const tidewick::ReceiveSettings& settings) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, settings.saveFolder.string());
    tidewick::hashCombine(seed, settings.subfolderPerDevice);
    tidewick::hashCombine(seed, settings.mediaFolder ? settings.mediaFolder->string() : std::string("\x01"));
    tidewick::hashCombine(seed, static_cast<int>(settings.autoAccept));
    tidewick::hashCombine(seed, static_cast<int>(settings.afterReceive));
    tidewick::hashCombine(seed, settings.keepModificationDates);
    tidewick::hashCombine(seed, settings.copyTextToClipboard);
    tidewick::hashCombine(seed, settings.pin.value_or("\x01"));
    return seed;
}

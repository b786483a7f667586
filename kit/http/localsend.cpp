#include "kit/http/localsend.h"

#include <cmath>

#include "kit/foundations/checked.h"
#include "kit/foundations/text.h"

namespace tidewick {
namespace {

constexpr std::array<LSRoute, 7> kRoutes{
    LSRoute::info,   LSRoute::register_,       LSRoute::prepareUpload, LSRoute::upload,
    LSRoute::cancel, LSRoute::prepareDownload, LSRoute::download};
constexpr std::array<LSDeviceType, 5> kDeviceTypes{LSDeviceType::mobile, LSDeviceType::desktop,
                                                   LSDeviceType::web, LSDeviceType::headless,
                                                   LSDeviceType::server};

template <typename E, std::size_t N>
std::optional<E> matchRaw(const std::array<E, N>& cases, std::string_view text) {
    for (E value : cases) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

// Sizes come from peers: an integer, else a float truncated toward zero. Both must fit int64.
// A negative size describes no file; it fails the entry rather than reach the receiver.
std::int64_t readSize(const Json& object) {
    const Json* member = jsonMember(object, "size");
    if (!member)
        throw JsonError("Missing key \"size\"");
    std::optional<std::int64_t> size = strictInt64OrNull(*member);
    if (!size) {
        if (!member->is_number())
            throw JsonError("\"size\": Expected a number");
        const double truncated = std::trunc(member->get<double>());
        if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
            throw JsonError("\"size\": Out of range");
        }
        size = static_cast<std::int64_t>(truncated);
    }
    if (*size < 0)
        throw JsonError("\"size\": Negative");
    return *size;
}

}  // namespace

std::string_view rawValue(LSRoute route) {
    switch (route) {
        case LSRoute::info:
            return "info";
        case LSRoute::register_:
            return "register";
        case LSRoute::prepareUpload:
            return "prepare-upload";
        case LSRoute::upload:
            return "upload";
        case LSRoute::cancel:
            return "cancel";
        case LSRoute::prepareDownload:
            return "prepare-download";
        case LSRoute::download:
            return "download";
    }
    return {};
}

template <>
std::optional<LSRoute> fromRaw<LSRoute>(std::string_view text) {
    return matchRaw(kRoutes, text);
}

template <>
std::span<const LSRoute> allCases<LSRoute>() {
    return kRoutes;
}

std::string path(LSRoute route) {
    return std::string(LSDefaults::apiPrefix) + std::string(rawValue(route));
}

std::optional<LSRoute> lsRouteFromPath(std::string_view path) {
    if (!path.starts_with(LSDefaults::apiPrefix))
        return std::nullopt;
    auto rest = path.substr(LSDefaults::apiPrefix.size());
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    return fromRaw<LSRoute>(rest);
}

std::string_view rawValue(LSDeviceType type) {
    switch (type) {
        case LSDeviceType::mobile:
            return "mobile";
        case LSDeviceType::desktop:
            return "desktop";
        case LSDeviceType::web:
            return "web";
        case LSDeviceType::headless:
            return "headless";
        case LSDeviceType::server:
            return "server";
    }
    return {};
}

template <>
std::optional<LSDeviceType> fromRaw<LSDeviceType>(std::string_view text) {
    return matchRaw(kDeviceTypes, text);
}

template <>
std::span<const LSDeviceType> allCases<LSDeviceType>() {
    return kDeviceTypes;
}

void to_json(Json& json, LSDeviceType type) {
    json = std::string(rawValue(type));
}

void from_json(const Json& json, LSDeviceType& type) {
    type = fromRaw<LSDeviceType>(lowercased(jsonValue<std::string>(json)))
               .value_or(LSDeviceType::desktop);
}

std::string_view rawValue(LSScheme scheme) {
    return scheme == LSScheme::http ? "http" : "https";
}

template <>
std::optional<LSScheme> fromRaw<LSScheme>(std::string_view text) {
    if (text == "http")
        return LSScheme::http;
    if (text == "https")
        return LSScheme::https;
    return std::nullopt;
}

void to_json(Json& json, LSScheme scheme) {
    json = std::string(rawValue(scheme));
}

void from_json(const Json& json, LSScheme& scheme) {
    scheme = lowercased(jsonValue<std::string>(json)) == "http" ? LSScheme::http : LSScheme::https;
}

LSDeviceInfo LSDeviceInfo::withoutAnnounce() const {
    LSDeviceInfo copy = *this;
    copy.announce.reset();
    return copy;
}

std::int64_t LSDeviceInfo::majorVersion() const {
    std::string_view rest = version;
    while (rest.starts_with('.'))
        rest.remove_prefix(1);
    if (rest.empty())
        return 0;
    auto first = rest.substr(0, rest.find('.'));
    return parseInt64(first).value_or(0);
}

void to_json(Json& json, const LSDeviceInfo& info) {
    json = Json::object();
    json["alias"] = info.alias;
    json["version"] = info.version;
    putOptional(json, "deviceModel", info.deviceModel);
    putOptional(json, "deviceType", info.deviceType);
    json["fingerprint"] = info.fingerprint;
    putOptional(json, "port", info.port);
    putOptional(json, "protocol", info.scheme);
    putOptional(json, "download", info.download);
    if (info.announce) {
        json["announce"] = *info.announce;
        json["announcement"] = *info.announce;
    }
    putOptional(json, "tidewick", info.tidewick);
}

void from_json(const Json& json, LSDeviceInfo& info) {
    info.alias = required<std::string>(json, "alias");
    info.version = optional<std::string>(json, "version").value_or("1.0");
    info.deviceModel = optional<std::string>(json, "deviceModel");
    info.deviceType = optional<LSDeviceType>(json, "deviceType");
    info.fingerprint = optional<std::string>(json, "fingerprint").value_or("");
    info.port = optional<std::int64_t>(json, "port");
    info.scheme = optional<LSScheme>(json, "protocol");
    info.download = optional<bool>(json, "download");
    const auto announce = optional<bool>(json, "announce");
    const auto announcement = optional<bool>(json, "announcement");
    if (announce || announcement) {
        info.announce = announce.value_or(false) || announcement.value_or(false);
    } else {
        info.announce.reset();
    }
    info.tidewick = lenient<TidewickInfo>(json, "tidewick");
}

void to_json(Json& json, const LSFileMetadata& metadata) {
    json = Json::object();
    putOptional(json, "modified", metadata.modified);
    putOptional(json, "accessed", metadata.accessed);
}

void from_json(const Json& json, LSFileMetadata& metadata) {
    if (!json.is_object())
        json_detail::typeMismatch(json, "an object");
    metadata.modified = optional<std::string>(json, "modified");
    metadata.accessed = optional<std::string>(json, "accessed");
}

TidewickItemKind LSFile::kind() const {
    return tidewick ? tidewick->resolvedKind() : TidewickItemKind::file;
}

bool LSFile::isTextMessage() const {
    return preview.has_value() && lowercased(fileType).starts_with("text/plain");
}

void to_json(Json& json, const LSFile& file) {
    json = Json::object();
    json["id"] = file.id;
    json["fileName"] = file.fileName;
    json["size"] = file.size;
    json["fileType"] = file.fileType;
    putOptional(json, "sha256", file.sha256);
    putOptional(json, "preview", file.preview);
    putOptional(json, "metadata", file.metadata);
    putOptional(json, "tidewick", file.tidewick);
}

void from_json(const Json& json, LSFile& file) {
    file.id = required<std::string>(json, "id");
    file.fileName = required<std::string>(json, "fileName");
    file.size = readSize(json);
    file.fileType = optional<std::string>(json, "fileType").value_or(std::string(defaultFileType));
    file.sha256 = optional<std::string>(json, "sha256");
    file.preview = optional<std::string>(json, "preview");
    file.metadata = optional<LSFileMetadata>(json, "metadata");
    file.tidewick = lenient<TidewickFileInfo>(json, "tidewick");
}

bool LSPrepareUploadRequest::isTextMessage() const {
    return files.size() == 1 && files.begin()->second.isTextMessage();
}

void to_json(Json& json, const LSPrepareUploadRequest& request) {
    json = Json::object();
    json["info"] = request.info;
    json["files"] = Json::object();
    for (const auto& [id, file] : request.files)
        json["files"][id] = file;
}

void from_json(const Json& json, LSPrepareUploadRequest& request) {
    request.info = required<LSDeviceInfo>(json, "info");
    request.files = required<std::map<std::string, LSFile>>(json, "files");
}

void to_json(Json& json, const LSPrepareUploadResponse& response) {
    json = Json::object();
    json["sessionId"] = response.sessionId;
    json["files"] = Json::object();
    for (const auto& [id, token] : response.files)
        json["files"][id] = token;
    putOptional(json, "tidewick", response.tidewick);
}

void from_json(const Json& json, LSPrepareUploadResponse& response) {
    response.sessionId = required<std::string>(json, "sessionId");
    response.files = required<std::map<std::string, std::string>>(json, "files");
    response.tidewick = lenient<TidewickSessionAnswer>(json, "tidewick");
}

void to_json(Json& json, const LSPrepareDownloadResponse& response) {
    json = Json::object();
    json["info"] = response.info;
    json["sessionId"] = response.sessionId;
    json["files"] = Json::object();
    for (const auto& [id, file] : response.files)
        json["files"][id] = file;
}

void from_json(const Json& json, LSPrepareDownloadResponse& response) {
    response.info = required<LSDeviceInfo>(json, "info");
    response.sessionId = required<std::string>(json, "sessionId");
    response.files = required<std::map<std::string, LSFile>>(json, "files");
}

}  // namespace tidewick

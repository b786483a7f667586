/*
 * Converts the browser link's records to and from JSON and formats modification times. Larger
 * records are built from the converters of the smaller ones, which the JSON library finds by
 * argument type, and browserLinkJson() turns the finished value into text. Each record's pair of
 * converters must use the same key names, so a new field needs a line in both.
 */
#include "kit/browserlink/messages.h"

#include <cmath>
#include <ctime>

namespace tidewick {

void to_json(Json& json, const LocalSendDownloadInfo& value) {
    json = Json::object();
    json["alias"] = value.alias;
    json["version"] = value.version;
    putOptional(json, "deviceModel", value.deviceModel);
    putOptional(json, "deviceType", value.deviceType);
    json["fingerprint"] = value.fingerprint;
    json["download"] = value.download;
}

void from_json(const Json& json, LocalSendDownloadInfo& value) {
    value.alias = required<std::string>(json, "alias");
    value.version = required<std::string>(json, "version");
    value.deviceModel = optional<std::string>(json, "deviceModel");
    value.deviceType = optional<std::string>(json, "deviceType");
    value.fingerprint = required<std::string>(json, "fingerprint");
    value.download = required<bool>(json, "download");
}

// Starting from an object means a record without a modified time is still written as an object and
// not as null.
void to_json(Json& json, const LocalSendDownloadFile::Metadata& value) {
    json = Json::object();
    putOptional(json, "modified", value.modified);
}

void from_json(const Json& json, LocalSendDownloadFile::Metadata& value) {
    value.modified = optional<std::string>(json, "modified");
}

void to_json(Json& json, const LocalSendDownloadFile& value) {
    json = Json::object();
    json["id"] = value.id;
    json["fileName"] = value.fileName;
    json["size"] = value.size;
    json["fileType"] = value.fileType;
    putOptional(json, "sha256", value.sha256);
    putOptional(json, "preview", value.preview);
    putOptional(json, "metadata", value.metadata);
    putOptional(json, "thumbnail", value.thumbnail);
}

// The first four keys are required and the last four may be absent, matching the plain and
// std::optional members of the struct.
void from_json(const Json& json, LocalSendDownloadFile& value) {
    value.id = required<std::string>(json, "id");
    value.fileName = required<std::string>(json, "fileName");
    value.size = required<std::uint64_t>(json, "size");
    value.fileType = required<std::string>(json, "fileType");
    value.sha256 = optional<std::string>(json, "sha256");
    value.preview = optional<std::string>(json, "preview");
    value.metadata = optional<LocalSendDownloadFile::Metadata>(json, "metadata");
    value.thumbnail = optional<bool>(json, "thumbnail");
}

void to_json(Json& json, const LocalSendPrepareDownloadResponse& value) {
    json = Json::object();
    json["info"] = value.info;
    json["sessionId"] = value.sessionId;
    // Made an object up front, so an empty map is written as {} and not as null. The keys come
    // from the map, and each file also writes its own id.
    Json files = Json::object();
    for (const auto& [id, file] : value.files)
        files[id] = file;
    json["files"] = std::move(files);
}

void from_json(const Json& json, LocalSendPrepareDownloadResponse& value) {
    value.info = required<LocalSendDownloadInfo>(json, "info");
    value.sessionId = required<std::string>(json, "sessionId");
    value.files = required<std::map<std::string, LocalSendDownloadFile>>(json, "files");
}

// The name goes under "name" here, while a download file uses "fileName"; the two shapes cannot
// stand in for each other.
void to_json(Json& json, const BrowserLinkPrepareUploadRequest::File& value) {
    json = Json::object();
    json["id"] = value.id;
    json["name"] = value.name;
    json["size"] = value.size;
    putOptional(json, "lastModified", value.lastModified);
}

void from_json(const Json& json, BrowserLinkPrepareUploadRequest::File& value) {
    value.id = required<std::string>(json, "id");
    value.name = required<std::string>(json, "name");
    value.size = required<std::uint64_t>(json, "size");
    value.lastModified = optional<double>(json, "lastModified");
}

void to_json(Json& json, const BrowserLinkPrepareUploadRequest& value) {
    json = Json::object();
    json["files"] = value.files;
}

void from_json(const Json& json, BrowserLinkPrepareUploadRequest& value) {
    value.files = required<std::vector<BrowserLinkPrepareUploadRequest::File>>(json, "files");
}

// Keys are sorted on writing, so the order of assignments in the converters does not affect the
// text.
std::string browserLinkJson(const Json& value) { return writeJson(value, JsonStyle::sortedEscapedSlashes); }

std::string browserLinkModifiedText(Timestamp time) {
    // Floor, since a cast alone rounds toward zero: half a second before 1970 becomes -1 and gives
    // 1969-12-31T23:59:59Z, where truncation would give the epoch.
    const double seconds = std::floor(unixSeconds(time));
    // NaN and infinity have no integer value to cast to, so they become 0, the epoch.
    const std::time_t whole = std::isfinite(seconds) ? static_cast<std::time_t>(seconds) : 0;
    std::tm parts{};
    char text[32] = {};
    // gmtime_r fails when the year does not fit its field, and strftime returns 0 when the text
    // does not fit the buffer. Both cases give the epoch, so callers get a well-formed time.
    if (::gmtime_r(&whole, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

}  // namespace tidewick

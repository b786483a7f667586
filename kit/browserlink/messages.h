#pragma once
// The two structured bodies of the browser link: the answer to prepare-download, shaped like
// the LocalSend v2 download API, and the page's upload announcement. Written compact with sorted
// keys and "/" escaped as "\/"; read with the kit's strict rules (unknown keys ignored).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/timestamp.h"

namespace tidewick {

struct LocalSendDownloadInfo {
    std::string alias;
    std::string version;
    std::optional<std::string> deviceModel;
    std::optional<std::string> deviceType;
    std::string fingerprint;
    bool download = false;

    friend bool operator==(const LocalSendDownloadInfo&, const LocalSendDownloadInfo&) = default;
};

struct LocalSendDownloadFile {
    struct Metadata {
        std::optional<std::string> modified;  // "2024-01-02T03:04:05Z"
        friend bool operator==(const Metadata&, const Metadata&) = default;
    };

    std::string id;
    std::string fileName;  // relative path, "/" between folders
    std::uint64_t size = 0;
    std::string fileType;
    std::optional<std::string> sha256;
    std::optional<std::string> preview;
    std::optional<Metadata> metadata;
    std::optional<bool> thumbnail;

    friend bool operator==(const LocalSendDownloadFile&, const LocalSendDownloadFile&) = default;
};

struct LocalSendPrepareDownloadResponse {
    LocalSendDownloadInfo info;
    std::string sessionId;
    std::map<std::string, LocalSendDownloadFile> files;

    friend bool operator==(const LocalSendPrepareDownloadResponse&, const LocalSendPrepareDownloadResponse&) = default;
};

struct BrowserLinkPrepareUploadRequest {
    struct File {
        std::string id;
        std::string name;
        std::uint64_t size = 0;
        std::optional<double> lastModified;  // milliseconds since 1970

        friend bool operator==(const File&, const File&) = default;
    };
    std::vector<File> files;

    friend bool operator==(const BrowserLinkPrepareUploadRequest&, const BrowserLinkPrepareUploadRequest&) = default;
};

void to_json(Json& json, const LocalSendDownloadInfo& value);
void from_json(const Json& json, LocalSendDownloadInfo& value);
void to_json(Json& json, const LocalSendDownloadFile::Metadata& value);
void from_json(const Json& json, LocalSendDownloadFile::Metadata& value);
void to_json(Json& json, const LocalSendDownloadFile& value);
void from_json(const Json& json, LocalSendDownloadFile& value);
void to_json(Json& json, const LocalSendPrepareDownloadResponse& value);
void from_json(const Json& json, LocalSendPrepareDownloadResponse& value);
void to_json(Json& json, const BrowserLinkPrepareUploadRequest::File& value);
void from_json(const Json& json, BrowserLinkPrepareUploadRequest::File& value);
void to_json(Json& json, const BrowserLinkPrepareUploadRequest& value);
void from_json(const Json& json, BrowserLinkPrepareUploadRequest& value);

// The link's wire text of any of the records above: compact, sorted, "/" escaped.
std::string browserLinkJson(const Json& value);
// UTC, whole seconds rounded down: "2024-01-02T03:04:05Z".
std::string browserLinkModifiedText(Timestamp time);

}  // namespace tidewick

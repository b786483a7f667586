#pragma once
// LocalSend v2: the protocol's constants, routes, statuses, the device description that every
// announcement, register and info exchange carries, and the file and session messages of the
// prepare-upload and prepare-download exchanges.
//
// JSON rules: an absent optional leaves its key out (never null); null reads as absent; keys
// not listed are ignored; a missing required key or a wrong JSON type fails the record; a
// "tidewick" block that fails to decode is dropped and its carrier still decodes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/json.h"
#include "kit/common/out_of_line.h"
#include "kit/http/tidewick_extension.h"

namespace tidewick {

struct LSDefaults {
    static constexpr std::int64_t port = 53317;
    static constexpr std::string_view protocolVersion = "2.1";
    static constexpr std::string_view multicastAddress = "224.0.0.167";
    static constexpr std::string_view apiPrefix = "/api/localsend/v2/";
};

enum class LSRoute { info, register_, prepareUpload, upload, cancel, prepareDownload, download };

std::string_view rawValue(LSRoute route);
template <>
std::optional<LSRoute> fromRaw<LSRoute>(std::string_view text);
template <>
std::span<const LSRoute> allCases<LSRoute>();
// apiPrefix followed by the raw value.
std::string path(LSRoute route);
// The route a request path (without its query) addresses; trailing slashes are ignored, the
// prefix and the route are matched exactly.
std::optional<LSRoute> lsRouteFromPath(std::string_view path);

struct LSStatus {
    static constexpr int ok = 200;
    static constexpr int finishedNoTransfer = 204;
    static constexpr int invalidBody = 400;
    static constexpr int pinRequired = 401;
    static constexpr int rejected = 403;
    static constexpr int notFound = 404;
    static constexpr int blockedBySession = 409;
    static constexpr int checksumMismatch = 422;
    static constexpr int tooManyRequests = 429;
    static constexpr int unknownError = 500;
};

enum class LSDeviceType { mobile, desktop, web, headless, server };

std::string_view rawValue(LSDeviceType type);
template <>
std::optional<LSDeviceType> fromRaw<LSDeviceType>(std::string_view text);
template <>
std::span<const LSDeviceType> allCases<LSDeviceType>();
// Tolerant reading: any letter case; an unknown word reads as desktop; a non-string fails.
void to_json(Json& json, LSDeviceType type);
void from_json(const Json& json, LSDeviceType& type);

enum class LSScheme { http, https };

std::string_view rawValue(LSScheme scheme);
template <>
std::optional<LSScheme> fromRaw<LSScheme>(std::string_view text);
// Tolerant reading: "http" in any letter case is http, every other string https.
void to_json(Json& json, LSScheme scheme);
void from_json(const Json& json, LSScheme& scheme);

// A device as it describes itself. `scheme` travels as "protocol"; `announce` travels twice,
// as "announce" and "announcement".
struct LSDeviceInfo {
    std::string alias{};
    std::string version{};
    std::optional<std::string> deviceModel{};
    std::optional<LSDeviceType> deviceType{};
    std::string fingerprint{};
    std::optional<std::int64_t> port{};
    std::optional<LSScheme> scheme{};
    std::optional<bool> download{};
    std::optional<bool> announce{};
    std::optional<TidewickInfo> tidewick{};

    LSDeviceInfo withoutAnnounce() const;
    // The protocol major version read from `version`; 0 when it does not read.
    std::int64_t majorVersion() const;

    friend bool operator==(const LSDeviceInfo&, const LSDeviceInfo&) = default;
};
void to_json(Json& json, const LSDeviceInfo& info);
void from_json(const Json& json, LSDeviceInfo& info);

// ISO 8601 texts, kept as texts.
struct LSFileMetadata {
    std::optional<std::string> modified{};
    std::optional<std::string> accessed{};

    friend bool operator==(const LSFileMetadata&, const LSFileMetadata&) = default;
};
void to_json(Json& json, const LSFileMetadata& metadata);
void from_json(const Json& json, LSFileMetadata& metadata);

inline constexpr std::string_view defaultFileType = "application/octet-stream";

// One offered file or text message.
struct LSFile {
    std::string id{};
    std::string fileName{};
    std::int64_t size = 0;
    std::string fileType{};
    std::optional<std::string> sha256{};
    OutOfLine<std::string> preview{};  // text messages only
    std::optional<LSFileMetadata> metadata{};
    std::optional<TidewickFileInfo> tidewick{};

    TidewickItemKind kind() const;
    bool isTextMessage() const;

    friend bool operator==(const LSFile&, const LSFile&) = default;
};
void to_json(Json& json, const LSFile& file);
void from_json(const Json& json, LSFile& file);

struct LSPrepareUploadRequest {
    LSDeviceInfo info{};
    std::map<std::string, LSFile> files{};

    bool isTextMessage() const;
    friend bool operator==(const LSPrepareUploadRequest&, const LSPrepareUploadRequest&) = default;
};
void to_json(Json& json, const LSPrepareUploadRequest& request);
void from_json(const Json& json, LSPrepareUploadRequest& request);
// The request as sorted JSON (JsonStyle::sorted), written file by file: a tree of the whole
// would cost a send of many files a few KiB per file, twice over for the sorting.
Bytes encodedSorted(const LSPrepareUploadRequest& request);

// A prepare-upload request as a sender makes it: the entries are read where the sender keeps
// them, which `keeper` holds for as long as the offer lives, instead of being copied into a map
// of their own (once more every file of a large send).
struct LSPrepareUploadOffer {
    LSDeviceInfo info{};
    std::vector<const LSFile*> files{};  // by ID, which are distinct, in byte order
    std::shared_ptr<const void> keeper{};

    // The offer of `request`'s entries, filed by their own IDs; it keeps them.
    static LSPrepareUploadOffer of(LSPrepareUploadRequest request);
    // The request it stands for, each entry copied.
    LSPrepareUploadRequest request() const;
};
// The same bytes as `encodedSorted(offer.request())`.
Bytes encodedSorted(const LSPrepareUploadOffer& offer);

// File ID to upload token, sorted by ID, each ID once. Made once from an answer and then only
// looked up: a list costs a send of many files a third of what a tree of nodes does.
class LSUploadTokens {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    LSUploadTokens() = default;
    // As a map would be made: of equal IDs the first is kept.
    LSUploadTokens(std::initializer_list<Entry> entries);
    // Entries in the order read: of equal IDs the last is kept, as in a JSON object.
    static LSUploadTokens ofRead(std::vector<Entry> entries);

    const_iterator find(std::string_view fileID) const;
    bool contains(std::string_view fileID) const { return find(fileID) != end(); }
    // Throws std::out_of_range for an ID it lacks.
    const std::string& at(std::string_view fileID) const;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const LSUploadTokens&, const LSUploadTokens&) = default;

private:
    std::vector<Entry> entries_{};
};

struct LSPrepareUploadResponse {
    std::string sessionId{};
    LSUploadTokens files{};
    std::optional<TidewickSessionAnswer> tidewick{};

    friend bool operator==(const LSPrepareUploadResponse&,
                           const LSPrepareUploadResponse&) = default;
};
void to_json(Json& json, const LSPrepareUploadResponse& response);
void from_json(const Json& json, LSPrepareUploadResponse& response);
// The answer read from its text as `decodeJson` reads it (JsonError when it does not), each
// token taken out as soon as it is read: the parsed tree of the whole answer beside the tokens
// would cost a send of many files a few hundred bytes per file at once. `asked`, the files
// the request announced, gives the tokens their room at once (a receiver chooses among them).
LSPrepareUploadResponse readPrepareUploadResponse(std::string_view text, std::size_t asked = 0);

struct LSPrepareDownloadResponse {
    LSDeviceInfo info{};
    std::string sessionId{};
    std::map<std::string, LSFile> files{};

    friend bool operator==(const LSPrepareDownloadResponse&,
                           const LSPrepareDownloadResponse&) = default;
};
void to_json(Json& json, const LSPrepareDownloadResponse& response);
void from_json(const Json& json, LSPrepareDownloadResponse& response);

}  // namespace tidewick

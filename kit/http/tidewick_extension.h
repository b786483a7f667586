#pragma once
// The protocol extension's blocks. Each rides under the key "tidewick" inside a LocalSend
// message (device info, file entry, prepare-upload answer); a message without it is plain
// LocalSend. Features travel as texts so that a newer peer's features pass through.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/json.h"
#include "kit/common/out_of_line.h"
#include "kit/common/raw_value.h"
#include "kit/http/byte_range_set.h"

namespace tidewick {

enum class TidewickFeature { resume, ranges, verify, tree, pairing };

std::string_view rawValue(TidewickFeature feature);
template <>
std::optional<TidewickFeature> fromRaw<TidewickFeature>(std::string_view text);
template <>
std::span<const TidewickFeature> allCases<TidewickFeature>();
// The transfer features, in this order; pairing is not one of them.
inline constexpr std::array<TidewickFeature, 4> transferFeatures{
    TidewickFeature::resume, TidewickFeature::ranges, TidewickFeature::verify,
    TidewickFeature::tree};
// A single feature value reads strictly: an unknown text fails.
void to_json(Json& json, TidewickFeature feature);
void from_json(const Json& json, TidewickFeature& feature);

enum class TidewickItemKind { file, folder, link };

std::string_view rawValue(TidewickItemKind kind);
template <>
std::optional<TidewickItemKind> fromRaw<TidewickItemKind>(std::string_view text);
template <>
std::span<const TidewickItemKind> allCases<TidewickItemKind>();
// Lenient: any string other than "folder" and "link" reads as file; a non-string fails.
void to_json(Json& json, TidewickItemKind kind);
void from_json(const Json& json, TidewickItemKind& kind);

// The authentication block of a signed prepare-upload request.
struct TidewickAuth {
    std::int64_t timestamp = 0;  // seconds since 1970, whole
    std::string nonce{};
    std::string mac{};

    friend bool operator==(const TidewickAuth&, const TidewickAuth&) = default;
};
void to_json(Json& json, const TidewickAuth& auth);
void from_json(const Json& json, TidewickAuth& auth);

// The extension block of a device info. Read leniently field by field.
struct TidewickInfo {
    std::int64_t version = 1;
    std::string deviceID{};
    std::vector<std::string> features{};  // raw texts, unknown ones kept as they came
    std::optional<TidewickAuth> auth{};

    static TidewickInfo make(std::int64_t version, std::string deviceID,
                             const std::vector<TidewickFeature>& features,
                             std::optional<TidewickAuth> auth = std::nullopt);
    // Everything this system implements.
    static TidewickInfo current();

    bool supports(TidewickFeature feature) const;
    bool hasTransferExtensions() const;
    // Transfer features both blocks list, in the order of `transferFeatures`.
    std::vector<TidewickFeature> intersection(const TidewickInfo& other) const;
    TidewickInfo removing(const std::vector<TidewickFeature>& removed) const;
    bool isEmpty() const { return deviceID.empty() && features.empty(); }

    friend bool operator==(const TidewickInfo&, const TidewickInfo&) = default;
};
void to_json(Json& json, const TidewickInfo& info);
void from_json(const Json& json, TidewickInfo& info);

// The extension block of one file entry.
struct TidewickFileInfo {
    std::optional<TidewickItemKind> kind{};
    // Out of line: links and files with extended attributes are few among many files.
    OutOfLine<std::string> link{};
    OutOfLine<std::map<std::string, std::string>> xattrs{};  // name to Base64 value
    std::optional<std::string> key{};

    TidewickItemKind resolvedKind() const { return kind.value_or(TidewickItemKind::file); }
    friend bool operator==(const TidewickFileInfo&, const TidewickFileInfo&) = default;
};
void to_json(Json& json, const TidewickFileInfo& info);
void from_json(const Json& json, TidewickFileInfo& info);

// The extension block of a prepare-upload answer: what the receiver enables for this transfer
// and, per file ID, the [start, end) pairs it already holds.
struct TidewickSessionAnswer {
    using ReceivedPairs = std::map<std::string, std::vector<std::vector<std::int64_t>>>;

    std::int64_t version = 1;
    std::vector<std::string> features{};
    std::optional<ReceivedPairs> received{};

    static TidewickSessionAnswer make(std::int64_t version,
                                      const std::vector<TidewickFeature>& features,
                                      std::optional<ReceivedPairs> received = std::nullopt);

    bool enabled(TidewickFeature feature) const;
    // Malformed pairs are skipped; no entry gives the empty set.
    ByteRangeSet receivedRanges(std::string_view fileID) const;

    friend bool operator==(const TidewickSessionAnswer&, const TidewickSessionAnswer&) = default;
};
void to_json(Json& json, const TidewickSessionAnswer& answer);
void from_json(const Json& json, TidewickSessionAnswer& answer);

// The JSON answer to a ranged upload and to the finish route.
struct TidewickUploadReply {
    std::optional<std::int64_t> received{};
    std::optional<std::int64_t> needBytes{};
    std::optional<bool> verified{};

    friend bool operator==(const TidewickUploadReply&, const TidewickUploadReply&) = default;
};
void to_json(Json& json, const TidewickUploadReply& reply);
void from_json(const Json& json, TidewickUploadReply& reply);

// The extension's own transfer routes.
enum class TidewickRoute { finish };

inline constexpr std::string_view tidewickRoutePrefix = "/api/tidewick/v1/";
std::string_view rawValue(TidewickRoute route);
template <>
std::optional<TidewickRoute> fromRaw<TidewickRoute>(std::string_view text);
template <>
std::span<const TidewickRoute> allCases<TidewickRoute>();
std::string path(TidewickRoute route);
// The route a request path (without its query) addresses; trailing slashes are ignored.
std::optional<TidewickRoute> tidewickRouteFromPath(std::string_view path);

struct TidewickStatus {
    static constexpr int insufficientStorage = 507;
};

struct TidewickNames {
    static constexpr std::string_view folderMarker = ".tidewick-keep";
    static constexpr std::string_view partialSuffix = ".tidewick-partial";
    static constexpr std::string_view sidecarSuffix = ".tidewick-partial.json";
};

}  // namespace tidewick

/*
 * Turns the extension's enums and blocks into JSON and back, and answers questions about features
 * and routes on top of that. One table per enum pairs its values with their wire texts, and
 * rawValue, fromRaw and allCases read that table, so writing and reading agree. The blocks keep
 * features as texts, so a typed question such as supports() is turned into its text first and then
 * searched for. TidewickInfo is read field by field with defaults, while the auth block and the
 * session answer insist on their required fields.
 */
#include "kit/http/tidewick_extension.h"

#include <algorithm>

namespace tidewick {
namespace {

// These texts are what peers exchange, so changing one stops matching with peers that use the old
// text. A new feature needs a row here and a larger row count; current() then announces it without
// further changes.
constexpr RawTable<TidewickFeature, 5> kFeatureTable{{
    {TidewickFeature::resume, "resume"},
    {TidewickFeature::ranges, "ranges"},
    {TidewickFeature::verify, "verify"},
    {TidewickFeature::tree, "tree"},
    {TidewickFeature::pairing, "pairing"},
}};
constexpr auto kFeatures = raw_table::cases(kFeatureTable);
constexpr RawTable<TidewickItemKind, 3> kItemKindTable{{
    {TidewickItemKind::file, "file"},
    {TidewickItemKind::folder, "folder"},
    {TidewickItemKind::link, "link"},
}};
constexpr auto kItemKinds = raw_table::cases(kItemKindTable);
constexpr RawTable<TidewickRoute, 1> kTidewickRouteTable{{
    {TidewickRoute::finish, "finish"},
}};
constexpr auto kTidewickRoutes = raw_table::cases(kTidewickRouteTable);

// Keeps order and duplicates: one text for each feature passed in.
std::vector<std::string> rawTexts(const std::vector<TidewickFeature>& features) {
    std::vector<std::string> texts;
    texts.reserve(features.size());
    for (auto feature : features)
        texts.emplace_back(rawValue(feature));
    return texts;
}

// An exact, case-sensitive search. Comparing with a string_view spares building a string for each
// lookup.
bool containsText(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

std::string_view rawValue(TidewickFeature feature) {
    return raw_table::text(kFeatureTable, feature);
}

template <>
std::optional<TidewickFeature> fromRaw<TidewickFeature>(std::string_view text) {
    return raw_table::match(kFeatureTable, text);
}

template <>
std::span<const TidewickFeature> allCases<TidewickFeature>() {
    return kFeatures;
}

void to_json(Json& json, TidewickFeature feature) {
    rawToJson(json, feature);
}

// The target is assigned only after the text has matched, so a failed read leaves it as it was.
void from_json(const Json& json, TidewickFeature& feature) {
    auto parsed = fromRaw<TidewickFeature>(jsonValue<std::string>(json));
    if (!parsed)
        throw JsonError("Unknown feature");
    feature = *parsed;
}

std::string_view rawValue(TidewickItemKind kind) {
    return raw_table::text(kItemKindTable, kind);
}

template <>
std::optional<TidewickItemKind> fromRaw<TidewickItemKind>(std::string_view text) {
    return raw_table::match(kItemKindTable, text);
}

template <>
std::span<const TidewickItemKind> allCases<TidewickItemKind>() {
    return kItemKinds;
}

void to_json(Json& json, TidewickItemKind kind) {
    rawToJson(json, kind);
}

// The fallback loses the original text: "socket" reads as file and would be written back as
// "file".
void from_json(const Json& json, TidewickItemKind& kind) {
    const auto text = jsonValue<std::string>(json);
    if (text == "folder") {
        kind = TidewickItemKind::folder;
    } else if (text == "link") {
        kind = TidewickItemKind::link;
    } else {
        kind = TidewickItemKind::file;
    }
}

void to_json(Json& json, const TidewickAuth& auth) {
    json = Json::object();
    json["timestamp"] = auth.timestamp;
    json["nonce"] = auth.nonce;
    json["mac"] = auth.mac;
}

// Fields are stored one after another, so a failure at "mac" leaves the new timestamp and nonce in
// the target. Use the target only after a read that did not throw.
void from_json(const Json& json, TidewickAuth& auth) {
    auth.timestamp = required<std::int64_t>(json, "timestamp");
    auth.nonce = required<std::string>(json, "nonce");
    auth.mac = required<std::string>(json, "mac");
}

TidewickInfo TidewickInfo::make(std::int64_t version, std::string deviceID,
                                const std::vector<TidewickFeature>& features,
                                std::optional<TidewickAuth> auth) {
    // The values fill the struct by position, so this order must follow the declaration order of
    // the fields.
    return TidewickInfo{version, std::move(deviceID), rawTexts(features), std::move(auth)};
}

// The device ID is left empty for the caller to fill in; until then to_json leaves it out. The
// list includes pairing, which is not a transfer feature.
TidewickInfo TidewickInfo::current() {
    return make(1, "", std::vector<TidewickFeature>(kFeatures.begin(), kFeatures.end()));
}

bool TidewickInfo::supports(TidewickFeature feature) const {
    return containsText(features, rawValue(feature));
}

// A block that lists only pairing, or only texts unknown here, gives false.
bool TidewickInfo::hasTransferExtensions() const {
    return std::any_of(transferFeatures.begin(), transferFeatures.end(),
                       [this](TidewickFeature feature) { return supports(feature); });
}

// Walking transferFeatures rather than either block's list makes the result the same from both
// sides and free of duplicates. If one side lists tree, resume, pairing and the other resume,
// pairing, tree, the result is resume, tree.
std::vector<TidewickFeature> TidewickInfo::intersection(const TidewickInfo& other) const {
    std::vector<TidewickFeature> result;
    for (auto feature : transferFeatures) {
        if (supports(feature) && other.supports(feature))
            result.push_back(feature);
    }
    return result;
}

// Works on a copy and drops every occurrence of a removed text. Texts of unknown features stay,
// since no enum value can name them.
TidewickInfo TidewickInfo::removing(const std::vector<TidewickFeature>& removed) const {
    TidewickInfo copy = *this;
    const auto drop = rawTexts(removed);
    std::erase_if(copy.features,
                  [&drop](const std::string& text) { return containsText(drop, text); });
    return copy;
}

// An empty device ID is left out and reads back as empty, so the round trip holds. The feature
// list is written even when it is empty.
void to_json(Json& json, const TidewickInfo& info) {
    json = Json::object();
    json["version"] = info.version;
    if (!info.deviceID.empty())
        json["deviceID"] = info.deviceID;
    json["features"] = info.features;
    putOptional(json, "auth", info.auth);
}

// Each field on its own: a missing, null or mistyped field takes its default instead of
// failing; only a value that is not an object fails.
void from_json(const Json& json, TidewickInfo& info) {
    if (!json.is_object())
        json_detail::typeMismatch(json, "an object");
    info = TidewickInfo{};
    info.version = lenient<std::int64_t>(json, "version").value_or(1);
    info.deviceID = lenient<std::string>(json, "deviceID").value_or("");
    info.features =
        lenient<std::vector<std::string>>(json, "features").value_or(std::vector<std::string>{});
    // A malformed auth block ends up as no auth, so a caller cannot tell it from an absent one.
    info.auth = lenient<TidewickAuth>(json, "auth");
}

void to_json(Json& json, const TidewickFileInfo& info) {
    json = Json::object();
    putOptional(json, "kind", info.kind);
    putOptional(json, "link", info.link);
    putOptional(json, "xattrs", info.xattrs);
    putOptional(json, "key", info.key);
}

void from_json(const Json& json, TidewickFileInfo& info) {
    if (!json.is_object())
        json_detail::typeMismatch(json, "an object");
    // An absent kind stays unset and an unknown one reads as file; resolvedKind() gives file for
    // both.
    info.kind = optional<TidewickItemKind>(json, "kind");
    info.link = optional<std::string>(json, "link");
    info.xattrs = optional<std::map<std::string, std::string>>(json, "xattrs");
    info.key = optional<std::string>(json, "key");
}

TidewickSessionAnswer TidewickSessionAnswer::make(std::int64_t version,
                                                  const std::vector<TidewickFeature>& features,
                                                  std::optional<ReceivedPairs> received) {
    return TidewickSessionAnswer{version, rawTexts(features), std::move(received)};
}

bool TidewickSessionAnswer::enabled(TidewickFeature feature) const {
    return containsText(features, rawValue(feature));
}

// Gives the empty set both when the answer has no received block and when the block has no entry
// for this file.
ByteRangeSet TidewickSessionAnswer::receivedRanges(std::string_view fileID) const {
    if (!received)
        return {};
    // The map's default ordering has no lookup by string_view, hence the temporary string.
    auto entry = received->find(std::string(fileID));
    if (entry == received->end())
        return {};
    return ByteRangeSet::fromPairs(entry->second);
}

void to_json(Json& json, const TidewickSessionAnswer& answer) {
    json = Json::object();
    json["version"] = answer.version;
    json["features"] = answer.features;
    // An absent map and an empty one are kept apart: the first writes no member, the second writes
    // an empty object.
    if (answer.received) {
        Json received = Json::object();
        // The map holds each file ID once, so every member added here is new to the object.
        for (const auto& [id, pairs] : *answer.received)
            appendNewMember(received, id, pairs);
        json["received"] = std::move(received);
    }
}

void from_json(const Json& json, TidewickSessionAnswer& answer) {
    answer.version = required<std::int64_t>(json, "version");
    answer.features = required<std::vector<std::string>>(json, "features");
    answer.received = optional<TidewickSessionAnswer::ReceivedPairs>(json, "received");
    // The limit applies to the sum over all files, so many files with a few pairs each count like
    // one file with many. Malformed pairs count too, as they are skipped only later in
    // receivedRanges(). A total equal to the limit still passes.
    if (answer.received) {
        std::size_t total = 0;
        for (const auto& entry : *answer.received)
            total += entry.second.size();
        if (total > ByteRangeSet::maxDecodedRanges)
            throw JsonError("Too many ranges");
    }
}

void to_json(Json& json, const TidewickUploadReply& reply) {
    json = Json::object();
    putOptional(json, "received", reply.received);
    putOptional(json, "needBytes", reply.needBytes);
    putOptional(json, "verified", reply.verified);
}

void from_json(const Json& json, TidewickUploadReply& reply) {
    if (!json.is_object())
        json_detail::typeMismatch(json, "an object");
    reply.received = optional<std::int64_t>(json, "received");
    reply.needBytes = optional<std::int64_t>(json, "needBytes");
    reply.verified = optional<bool>(json, "verified");
}

std::string_view rawValue(TidewickRoute route) {
    return raw_table::text(kTidewickRouteTable, route);
}

template <>
std::optional<TidewickRoute> fromRaw<TidewickRoute>(std::string_view text) {
    return raw_table::match(kTidewickRouteTable, text);
}

template <>
std::span<const TidewickRoute> allCases<TidewickRoute>() {
    return kTidewickRoutes;
}

// The inverse of tidewickRouteFromPath(): finish gives "/api/tidewick/v1/finish".
std::string path(TidewickRoute route) {
    return std::string(tidewickRoutePrefix) + std::string(rawValue(route));
}

// For "/api/tidewick/v1/finish//" the rest is "finish//", which is trimmed to "finish" and
// matches. The bare prefix leaves an empty rest, which no table row matches, so it gives nullopt.
// The comparison is case-sensitive.
std::optional<TidewickRoute> tidewickRouteFromPath(std::string_view path) {
    if (!path.starts_with(tidewickRoutePrefix))
        return std::nullopt;
    auto rest = path.substr(tidewickRoutePrefix.size());
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    return fromRaw<TidewickRoute>(rest);
}

}  // namespace tidewick

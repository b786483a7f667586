/*
 * Maps the values of a file-transfer protocol to and from JSON, and its routes to and from URL
 * paths. One table per enum links its cases to their wire names for both reading and writing. An
 * upload request has two forms: a map of files by ID, and an offer whose pointers lead into one
 * shared, sorted vector; a single template encodes both. Upload tokens live in a vector kept
 * sorted and free of repeated IDs, which lookup by binary search relies on. Those tokens can be
 * read from a finished JSON tree or gathered while the text is being parsed.
 */
#include "kit/http/localsend.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "kit/common/checked.h"
#include "kit/common/json_members.h"
#include "kit/common/text.h"

namespace tidewick {
namespace {

// rawValue, fromRaw and, through kRoutes, allCases draw on this table, so a new route needs a row
// here and a larger array size.
constexpr RawTable<LSRoute, 7> kRouteTable{{
    {LSRoute::info, "info"},
    {LSRoute::register_, "register"},
    {LSRoute::prepareUpload, "prepare-upload"},
    {LSRoute::upload, "upload"},
    {LSRoute::cancel, "cancel"},
    {LSRoute::prepareDownload, "prepare-download"},
    {LSRoute::download, "download"},
}};
constexpr auto kRoutes = raw_table::cases(kRouteTable);
constexpr RawTable<LSDeviceType, 5> kDeviceTypeTable{{
    {LSDeviceType::mobile, "mobile"},
    {LSDeviceType::desktop, "desktop"},
    {LSDeviceType::web, "web"},
    {LSDeviceType::headless, "headless"},
    {LSDeviceType::server, "server"},
}};
constexpr auto kDeviceTypes = raw_table::cases(kDeviceTypeTable);
constexpr RawTable<LSScheme, 2> kSchemeTable{{
    {LSScheme::http, "http"},
    {LSScheme::https, "https"},
}};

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
        // A size of 12.9 becomes 12. One of -0.5 becomes zero and so passes the negative check
        // below, while -1.5 becomes -1 and fails it.
        const double truncated = std::trunc(member->get<double>());
        // The upper bound is exclusive because 2^63 exists as a double but not as an int64,
        // whereas -2^63 fits both. Converting a value outside the range would be undefined
        // behaviour. The condition is a negated range so that NaN, which fails both comparisons,
        // is refused too.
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
    return raw_table::text(kRouteTable, route);
}

template <>
std::optional<LSRoute> fromRaw<LSRoute>(std::string_view text) {
    return raw_table::match(kRouteTable, text);
}

template <>
std::span<const LSRoute> allCases<LSRoute>() {
    return kRoutes;
}

std::string path(LSRoute route) {
    // Prefix and name are joined with nothing between them, so any separating slash has to be part
    // of apiPrefix. lsRouteFromPath cuts the same prefix off again and depends on that too.
    return std::string(LSDefaults::apiPrefix) + std::string(rawValue(route));
}

std::optional<LSRoute> lsRouteFromPath(std::string_view path) {
    if (!path.starts_with(LSDefaults::apiPrefix))
        return std::nullopt;
    auto rest = path.substr(LSDefaults::apiPrefix.size());
    // "upload" and "upload//" reach the same route. A path that is only the prefix leaves an empty
    // name, which matches no row and gives nullopt.
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    return fromRaw<LSRoute>(rest);
}

std::string_view rawValue(LSDeviceType type) {
    return raw_table::text(kDeviceTypeTable, type);
}

template <>
std::optional<LSDeviceType> fromRaw<LSDeviceType>(std::string_view text) {
    return raw_table::match(kDeviceTypeTable, text);
}

template <>
std::span<const LSDeviceType> allCases<LSDeviceType>() {
    return kDeviceTypes;
}

void to_json(Json& json, LSDeviceType type) {
    rawToJson(json, type);
}

void from_json(const Json& json, LSDeviceType& type) {
    // A name in any letter case is accepted, and one the table does not hold reads as desktop
    // instead of failing the whole message.
    type = fromRaw<LSDeviceType>(lowercased(jsonValue<std::string>(json)))
               .value_or(LSDeviceType::desktop);
}

std::string_view rawValue(LSScheme scheme) {
    return raw_table::text(kSchemeTable, scheme, "https");
}

template <>
std::optional<LSScheme> fromRaw<LSScheme>(std::string_view text) {
    return raw_table::match(kSchemeTable, text);
}

void to_json(Json& json, LSScheme scheme) {
    rawToJson(json, scheme);
}

void from_json(const Json& json, LSScheme& scheme) {
    // Only "http", in any letter case, selects plain HTTP; every other string reads as https.
    scheme = lowercased(jsonValue<std::string>(json)) == "http" ? LSScheme::http : LSScheme::https;
}

LSDeviceInfo LSDeviceInfo::withoutAnnounce() const {
    LSDeviceInfo copy = *this;
    copy.announce.reset();
    return copy;
}

std::int64_t LSDeviceInfo::majorVersion() const {
    std::string_view rest = version;
    // Leading dots are skipped, so ".2.1" gives 2 just as "2.1" does. An empty version, one made
    // of dots alone, or a first part that is not a number gives 0.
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
    // The flag goes out under both names that from_json looks for, so a reader that knows just one
    // of them still finds it. An absent flag writes neither.
    if (info.announce) {
        json["announce"] = *info.announce;
        json["announcement"] = *info.announce;
    }
    putOptional(json, "tidewick", info.tidewick);
}

void from_json(const Json& json, LSDeviceInfo& info) {
    info.alias = required<std::string>(json, "alias");
    // A peer that sends no version counts as "1.0", for which majorVersion gives 1, not the 0 of
    // an empty string.
    info.version = optional<std::string>(json, "version").value_or("1.0");
    info.deviceModel = optional<std::string>(json, "deviceModel");
    info.deviceType = optional<LSDeviceType>(json, "deviceType");
    info.fingerprint = optional<std::string>(json, "fingerprint").value_or("");
    info.port = optional<std::int64_t>(json, "port");
    info.scheme = optional<LSScheme>(json, "protocol");
    info.download = optional<bool>(json, "download");
    const auto announce = optional<bool>(json, "announce");
    const auto announcement = optional<bool>(json, "announcement");
    // Absent and false stay distinct. If either name is present the flag is set, and it is true
    // when at least one of them is: false with true gives true, a lone false gives false. With
    // neither, the reset clears a value that info may have held before the read.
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
    // Both members may be absent, so the type is checked first: an empty object gives metadata
    // with two empty fields, while a value that is not an object is an error.
    if (!json.is_object())
        json_detail::typeMismatch(json, "an object");
    metadata.modified = optional<std::string>(json, "modified");
    metadata.accessed = optional<std::string>(json, "accessed");
}

TidewickItemKind LSFile::kind() const {
    return tidewick ? tidewick->resolvedKind() : TidewickItemKind::file;
}

bool LSFile::isTextMessage() const {
    // Matching the start lets parameters through, as in "Text/Plain; charset=utf-8". An empty
    // preview still counts, since only its presence is asked for.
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
    // The size test also guards the dereference of begin(), which would be invalid for an empty
    // map.
    return files.size() == 1 && files.begin()->second.isTextMessage();
}

void to_json(Json& json, const LSPrepareUploadRequest& request) {
    json = Json::object();
    json["info"] = request.info;
    auto& files = json["files"] = Json::object();
    for (const auto& [id, file] : request.files)
        appendNewMember(files, id, file);  // the keys of a map are distinct
}

namespace {

// Sorted keys: "files" before "info", and the files in byte order of their keys.
template <typename Files>
Bytes encodedRequest(const LSDeviceInfo& info, const Files& files) {
    // The outer object is put together by hand, and only info passes through a Json value here.
    // The order of the literals is what puts "files" before "info", so a new top-level member has
    // to be inserted at its sorted place. Files can be any range of (ID, file) pairs; the
    // request's map yields them in ID order, and an offer does so when its pointers are sorted as
    // of() leaves them.
    return writtenExactly([&](const auto& append) {
        append(R"({"files":{)");
        appendSortedMembers(append, files,
                            [](const LSFile& file) -> const LSFile& { return file; });
        append(R"(},"info":)");
        append(writeJson(Json(info), JsonStyle::sorted));
        append("}");
    });
}

}  // namespace

Bytes encodedSorted(const LSPrepareUploadRequest& request) {
    return encodedRequest(request.info, request.files);
}

LSPrepareUploadOffer LSPrepareUploadOffer::of(LSPrepareUploadRequest request) {
    LSPrepareUploadOffer offer;
    offer.info = std::move(request.info);
    auto entries = std::make_shared<std::vector<LSFile>>();
    entries->reserve(request.files.size());
    // The map's keys are dropped here. From now on an entry is known by its own id, which is also
    // what the sort below and request() use.
    for (auto& [key, file] : request.files)
        entries->push_back(std::move(file));
    std::stable_sort(entries->begin(), entries->end(),
                     [](const LSFile& a, const LSFile& b) { return a.id < b.id; });
    // Pointers are taken only after the vector is filled and sorted. Sorting moves entries between
    // slots, so a pointer taken earlier could end up at a different file.
    for (const auto& file : *entries)
        offer.files.push_back(&file);
    // keeper takes over the vector that the pointers in files lead into, so it has to live as long
    // as they are used. Moving the shared pointer leaves the entries where they are, and the
    // pointers stay valid.
    offer.keeper = std::move(entries);
    return offer;
}

LSPrepareUploadRequest LSPrepareUploadOffer::request() const {
    LSPrepareUploadRequest request;
    request.info = info;
    // Entries are copied, so the result does not depend on the offer's storage. emplace ignores an
    // ID it already holds, so the first of several entries with the same ID stays.
    for (const auto* file : files)
        request.files.emplace(file->id, *file);
    return request;
}

namespace {

// An offer's entries as the (ID, entry) members a map of them would give.
struct OfferMembers {
    struct Iterator {
        std::vector<const LSFile*>::const_iterator at;
        // The pair is built on each dereference but holds references, so no ID or file is copied.
        // They stay valid as long as the entry pointed to does.
        std::pair<const std::string&, const LSFile&> operator*() const { return {(*at)->id, **at}; }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    // Held by reference: the offer must outlive this view, as it does in encodedSorted, where the
    // view is a temporary within one call.
    const std::vector<const LSFile*>& files;
    Iterator begin() const { return {files.begin()}; }
    Iterator end() const { return {files.end()}; }
};

}  // namespace

Bytes encodedSorted(const LSPrepareUploadOffer& offer) {
    return encodedRequest(offer.info, OfferMembers{offer.files});
}

void from_json(const Json& json, LSPrepareUploadRequest& request) {
    request.info = required<LSDeviceInfo>(json, "info");
    request.files = required<std::map<std::string, LSFile>>(json, "files");
}

namespace {

// Tokens are left out of the comparison, so entries with equal IDs count as equivalent and a
// stable sort keeps them in their order of arrival. sortUnique needs that to tell first from last.
bool byID(const LSUploadTokens::Entry& a, const LSUploadTokens::Entry& b) {
    return a.first < b.first;
}

// Sorted by ID; of each run of equal IDs only the one `keepLast` says stays.
void sortUnique(std::vector<LSUploadTokens::Entry>& entries, bool keepLast) {
    std::stable_sort(entries.begin(), entries.end(), byID);
    auto kept = entries.begin();
    // Each pass handles one run of equal IDs, from `it` to `run`, and moves one entry down to
    // `kept`. With b:1, a:2, b:3 the sort gives a:2, b:1, b:3; the result is a:2, b:3 with
    // keepLast and a:2, b:1 without. `kept` never gets ahead of `it`, so no unread entry is
    // overwritten.
    for (auto it = entries.begin(); it != entries.end();) {
        auto run = it;
        while (run + 1 != entries.end() && run[1].first == it->first)
            ++run;
        auto& chosen = keepLast ? *run : *it;
        // Until something has been dropped, the chosen entry can already be in its slot. Moving a
        // string onto itself could lose its contents, hence the test by address.
        if (&*kept != &chosen)
            *kept = std::move(chosen);
        ++kept;
        it = run + 1;
    }
    entries.erase(kept, entries.end());
}

}  // namespace

LSUploadTokens::LSUploadTokens(std::initializer_list<Entry> entries) : entries_(entries) {
    // The first of a repeated ID stays, as in a std::map built from the same list; ofRead keeps
    // the last one.
    sortUnique(entries_, false);
}

LSUploadTokens LSUploadTokens::ofRead(std::vector<Entry> entries) {
    sortUnique(entries, true);
    // Room left by a refused file or a repeated ID is given back.
    if (entries.size() < entries.capacity())
        entries.shrink_to_fit();
    LSUploadTokens tokens;
    tokens.entries_ = std::move(entries);
    return tokens;
}

LSUploadTokens::const_iterator LSUploadTokens::find(std::string_view fileID) const {
    auto found = std::lower_bound(
        entries_.begin(), entries_.end(), fileID,
        [](const Entry& entry, std::string_view id) { return entry.first < id; });
    // lower_bound gives the first entry not less than fileID, which may be a different one: with
    // "a" and "c" stored, "b" lands on "c". The comparison turns that into end().
    return found != entries_.end() && found->first == fileID ? found : entries_.end();
}

const std::string& LSUploadTokens::at(std::string_view fileID) const {
    auto found = find(fileID);
    if (found == end())
        throw std::out_of_range("No upload token for the file");
    return found->second;
}

void to_json(Json& json, const LSPrepareUploadResponse& response) {
    json = Json::object();
    json["sessionId"] = response.sessionId;
    auto& files = json["files"] = Json::object();
    // IDs are distinct here because both ways of filling LSUploadTokens with entries go through
    // sortUnique.
    for (const auto& [id, token] : response.files)
        appendNewMember(files, id, token);
    putOptional(json, "tidewick", response.tidewick);
}

void from_json(const Json& json, LSPrepareUploadResponse& response) {
    response.sessionId = required<std::string>(json, "sessionId");
    auto files = required<std::map<std::string, std::string>>(json, "files");
    // The move iterators spare copying the tokens; the IDs are still copied, since the keys of a
    // map are const.
    response.files = LSUploadTokens::ofRead({std::make_move_iterator(files.begin()),
                                             std::make_move_iterator(files.end())});
    response.tidewick = lenient<TidewickSessionAnswer>(json, "tidewick");
}

LSPrepareUploadResponse readPrepareUploadResponse(std::string_view text, std::size_t asked) {
    LSPrepareUploadResponse response;
    std::vector<LSUploadTokens::Entry> tokens;
    // The expected count only sets aside room. An answer with more or fewer tokens is still read,
    // and ofRead gives back what was not used.
    tokens.reserve(asked);
    JsonMemberSink sink;
    // When the parser calls this, the tokens gathered so far are discarded, so just those taken
    // since the last call count.
    sink.startOver = [&tokens] { tokens.clear(); };
    sink.take = [&tokens](std::string key, Json value) {
        auto token = jsonValue<std::string>(value);
        tokens.emplace_back(std::move(key), std::move(token));
    };
    const auto document = parseJsonHandingOver(text, "files", sink);
    // Both callbacks refer to the local vector, so it may be moved from only once parsing has
    // returned.
    response.files = LSUploadTokens::ofRead(std::move(tokens));
    response.sessionId = required<std::string>(document, "sessionId");
    const auto* files = jsonMember(document, "files");
    // An empty token list alone cannot tell {"files": {}} from a missing member or one of another
    // type. The document is therefore checked as well: the first is a valid answer, the other two
    // are errors.
    if (!files)
        throw JsonError("Missing key \"files\"");
    if (!files->is_object())
        throw JsonError("\"files\": not an object");
    response.tidewick = lenient<TidewickSessionAnswer>(document, "tidewick");
    return response;
}

void to_json(Json& json, const LSPrepareDownloadResponse& response) {
    json = Json::object();
    json["info"] = response.info;
    json["sessionId"] = response.sessionId;
    auto& files = json["files"] = Json::object();
    // The object starts empty and the IDs come from a map, so each one is new to it, as
    // appendNewMember expects.
    for (const auto& [id, file] : response.files)
        appendNewMember(files, id, file);
}

void from_json(const Json& json, LSPrepareDownloadResponse& response) {
    response.info = required<LSDeviceInfo>(json, "info");
    response.sessionId = required<std::string>(json, "sessionId");
    response.files = required<std::map<std::string, LSFile>>(json, "files");
}

}  // namespace tidewick

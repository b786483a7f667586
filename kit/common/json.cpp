/*
 * Turns JSON text into `Json` trees and back, and reads strict 64-bit integers and dates out of
 * them. Parsing is event-driven: the library's parser calls a handler, which is either a
 * `DocumentBuilder` filling one tree, or a `HandingOver` that steers each event to the builder of
 * the outer document or to that of a single member due for the sink. Writing goes the other way,
 * through an optional key-sorted copy, the library's dump and an optional pass over the slashes.
 * Syntax errors, wrong types and refused members surface as `JsonError`.
 */
#include "kit/common/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "kit/common/json_members.h"

namespace tidewick {
namespace {

// A copy with every object's keys in byte order, recursively.
Json sortedCopy(const Json& value) {
    if (value.is_object()) {
        // Holding pointers defers copying to the recursive call below; they stay valid because
        // `value` is not changed meanwhile. Should `value` hold a key twice, the map keeps the
        // last one.
        std::map<std::string, const Json*> members;
        for (const auto& [key, element] : value.items())
            members[key] = &element;
        Json result = Json::object();
        // The map has already made the keys unique, which is what `appendNewMember` requires, and
        // the reserved room means no member is moved while the result grows.
        result.get_ref<Json::object_t&>().reserve(members.size());
        for (const auto& [key, element] : members)
            appendNewMember(result, key, sortedCopy(*element));
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const auto& element : value)
            result.push_back(sortedCopy(element));
        return result;
    }
    return value;
}

}  // namespace

// Goes to the vector beneath the ordered map and so skips its duplicate check. The caller must
// know that the key is new: a repeated one would be stored twice. A null `object` becomes an
// object first; any other type makes `get_ref` throw.
void appendNewMember(Json& object, std::string key, Json value) {
    if (object.is_null())
        object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

namespace {

// Runs on the finished dump, turning "a/b" into "a\/b". Done on the values before dumping, the
// added backslash would itself be escaped.
std::string escapeSlashes(const std::string& text) {
    // "/" appears in JSON text only inside strings, so escaping every one is exact.
    std::string result;
    result.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/')
            result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

std::string writeJson(const Json& value, JsonStyle style) {
    // Bytes that are not UTF-8 become the replacement character; the library's default handler
    // would throw. In the calls below, -1 asks for output without line breaks or indentation, and
    // false leaves non-ASCII characters unescaped.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    switch (style) {
        case JsonStyle::sorted:
            return sortedCopy(value).dump(-1, ' ', false, replace);
        case JsonStyle::ordered:
            return value.dump(-1, ' ', false, replace);
        case JsonStyle::platformDefault:
            return escapeSlashes(value.dump(-1, ' ', false, replace));
        case JsonStyle::sortedEscapedSlashes:
            return escapeSlashes(sortedCopy(value).dump(-1, ' ', false, replace));
    }
    return {};
}

namespace {

// Builds the document as the library's own parser does, except for object keys: that parser
// looks every key up among the members already read, so an object of n members (a
// prepare-upload of n files) costs n^2 / 2 comparisons. Here a key is looked up by scanning
// only while the object is small, then through an index. A repeated key keeps its first place
// and its last value, as before.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Json& root) : root_(root) {}

    // `put` returns the address of the stored value, which converts to true and tells the parser
    // to go on; false would stop it.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) {
        auto* object = put(Json::object());
        // The new container becomes the target of later events until its end event pops it.
        open_.push_back({object, {}});
        return true;
    }
    bool key(Json::string_t& key) {
        auto& frame = open_.back();
        auto& members =
            static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
        std::optional<std::size_t> found;
        // An empty index means fewer than `kScanLimit` members so far, so the scan below is short.
        // Keys are unique here, so at most one member matches.
        if (!frame.index.empty()) {
            if (auto at = frame.index.find(key); at != frame.index.end())
                found = at->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == key)
                    found = i;
        }
        if (found) {
            // Reusing the slot keeps the place: {"a":1,"b":2,"a":3} ends as a=3, b=2. Positions do
            // not shift, so the index needs no update.
            next_ = &members[*found].second;
            *next_ = nullptr;
            return true;
        }
        // The key is copied here because the index may still take the original by move below.
        members.emplace_back(key, nullptr);
        next_ = &members.back().second;
        if (!frame.index.empty()) {
            // Once the index exists, each new member must enter it, or a later repeat would be
            // missed and stored twice.
            frame.index.emplace(std::move(key), members.size() - 1);
        } else if (members.size() == kScanLimit) {
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.index.emplace(members[i].first, i);
        }
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        auto* array = put(Json::array());
        open_.push_back({array, {}});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    // Leaves the parser by exception, so a half-built tree is not returned.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw JsonError(std::string("Invalid JSON: ") + error.what());
    }

private:
    static constexpr std::size_t kScanLimit = 16;
    struct Frame {
        // Points into the parent's storage. It stays valid because the parent gains no element
        // until this container is closed.
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // filled from kScanLimit members on
    };

    // Stores a value where the document stands: as the root when nothing is open, at the end of an
    // open array, or in the slot that `key` prepared in an open object.
    template <typename T>
    Json* put(T&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<T>(value));
            return &root_;
        }
        auto* container = open_.back().value;
        if (container->is_array()) {
            container->get_ref<Json::array_t&>().emplace_back(std::forward<T>(value));
            return &container->get_ref<Json::array_t&>().back();
        }
        *next_ = Json(std::forward<T>(value));
        return next_;
    }

    Json& root_;
    std::vector<Frame> open_;
    // Set by `key` and used by the value event that follows it, before another member can move the
    // storage.
    Json* next_ = nullptr;
};

// Builds the document with a `DocumentBuilder`, except for the members of the top-level
// object's member `name`: each is built on its own and handed to the sink once complete.
class HandingOver {
public:
    // Keeps a view of the name and a reference to the sink, so both must outlive the parse.
    HandingOver(Json& root, std::string_view name, const JsonMemberSink& sink)
        : outer_(root), name_(name), sink_(sink) {}

    bool null() {
        return scalar([](DocumentBuilder& to) { return to.null(); });
    }
    bool boolean(bool value) {
        return scalar([value](DocumentBuilder& to) { return to.boolean(value); });
    }
    bool number_integer(Json::number_integer_t value) {
        return scalar([value](DocumentBuilder& to) { return to.number_integer(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar([value](DocumentBuilder& to) { return to.number_unsigned(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return scalar([&](DocumentBuilder& to) { return to.number_float(value, text); });
    }
    bool string(Json::string_t& value) {
        return scalar([&value](DocumentBuilder& to) { return to.string(value); });
    }
    bool binary(Json::binary_t& value) {
        return scalar([&value](DocumentBuilder& to) { return to.binary(value); });
    }
    // With name "files", {"v":1,"files":{"a":{"n":2}}} sends v to the outer builder and opens
    // "files" there as an empty object. Key a then starts a piece, whose closing brace hands over
    // {"n":2}. The returned root is {"v":1,"files":{}}.
    bool start_object(std::size_t size) {
        if (piece_) {
            ++pieceDepth_;
            return pieceBuilder_->start_object(size);
        }
        const bool handedOver = nameNext_;
        nameNext_ = false;
        ++depth_;
        outer_.start_object(size);
        // A repeated `name` replaces the earlier object, so its recorded failures are dropped and
        // the sink is told to discard what it took.
        if (handedOver) {
            inside_ = true;
            failures_.clear();
            if (sink_.startOver)
                sink_.startOver();
        }
        return true;
    }
    bool key(Json::string_t& key) {
        if (piece_)
            return pieceBuilder_->key(key);
        if (inside_) {
            pieceKey_ = std::move(key);
            // The piece must exist before its builder, which keeps a reference to it; `hand` takes
            // them down in the opposite order.
            piece_.emplace();
            pieceBuilder_.emplace(*piece_);
            pieceDepth_ = 0;
            return true;
        }
        // Depth 1 with a key means the top-level object, so the same name deeper in the document
        // stays ordinary.
        nameNext_ = depth_ == 1 && key == name_;
        return outer_.key(key);
    }
    bool end_object() {
        if (piece_)
            return closePiece([](DocumentBuilder& to) { return to.end_object(); });
        // With no piece open, the object ending while `inside_` is set is the handed-over one
        // itself. For other objects the flag is already false.
        inside_ = false;
        --depth_;
        return outer_.end_object();
    }
    bool start_array(std::size_t size) {
        if (piece_) {
            ++pieceDepth_;
            return pieceBuilder_->start_array(size);
        }
        nameNext_ = false;
        ++depth_;
        return outer_.start_array(size);
    }
    bool end_array() {
        if (piece_)
            return closePiece([](DocumentBuilder& to) { return to.end_array(); });
        --depth_;
        return outer_.end_array();
    }
    bool parse_error(std::size_t at, const std::string& token,
                     const nlohmann::detail::exception& error) {
        return outer_.parse_error(at, token, error);
    }

private:
    // Outside a piece the value goes to the outer document, and clearing `nameNext_` lets a `name`
    // member that is no object be stored as usual. Inside one, depth 0 means that the scalar is
    // the whole member.
    template <typename Event>
    bool scalar(Event event) {
        if (!piece_) {
            nameNext_ = false;
            return event(outer_);
        }
        event(*pieceBuilder_);
        if (pieceDepth_ == 0)
            hand();
        return true;
    }
    template <typename Event>
    bool closePiece(Event event) {
        event(*pieceBuilder_);
        if (--pieceDepth_ == 0)
            hand();
        return true;
    }
    // A member whose value the sink refuses fails the document only if no later member of the
    // same key replaces it: the whole tree holds a repeated key's last value alone.
    void hand() {
        Json value = std::move(*piece_);
        pieceBuilder_.reset();
        piece_.reset();
        // Just `JsonError` is held back; another exception from the sink ends the parse at once.
        try {
            sink_.take(pieceKey_, std::move(value));
            if (!failures_.empty())
                failures_.erase(pieceKey_);
        } catch (const JsonError& error) {
            // If a, b and a again are refused, a moves from order 1 to 3, so b with order 2 is the
            // one reported.
            failures_.insert_or_assign(pieceKey_, Failure{++handed_, error.what()});
            return;
        }
        ++handed_;
    }

public:
    // The first refused member, in the document's order, that nothing replaced.
    void throwRemainingFailure() const {
        // The map has no useful order, hence the search by number. This can run only after the
        // whole text is read, since until then a later member may still replace a refused one.
        const auto first = std::min_element(
            failures_.begin(), failures_.end(),
            [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        if (first != failures_.end())
            throw JsonError(first->second.message);
    }

private:
    struct Failure {
        std::size_t order;
        std::string message;
    };

    DocumentBuilder outer_;
    std::string_view name_;
    const JsonMemberSink& sink_;
    int depth_ = 0;          // containers open in the outer document
    bool nameNext_ = false;  // the key just read is `name` in the top-level object
    bool inside_ = false;    // directly in the object whose members are handed over
    std::string pieceKey_;
    std::optional<Json> piece_;  // the member being read
    std::optional<DocumentBuilder> pieceBuilder_;
    int pieceDepth_ = 0;  // containers open in the member
    std::size_t handed_ = 0;
    std::unordered_map<std::string, Failure> failures_;
};

}  // namespace

// Members reach the sink while the text is still being read, so a syntax error further on throws
// after some were taken; the caller must then discard them.
Json parseJsonHandingOver(std::string_view text, std::string_view name,
                          const JsonMemberSink& sink) {
    Json root;
    HandingOver handler(root, name, sink);
    try {
        Json::sax_parse(text.begin(), text.end(), &handler);
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(std::string("Invalid JSON: ") + error.what());
    }
    handler.throwRemainingFailure();
    return root;
}

Json parseJson(std::string_view text) {
    Json root;
    DocumentBuilder builder(root);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(std::string("Invalid JSON: ") + error.what());
    }
    return root;
}

// Every exception gives nullopt, running out of memory included.
std::optional<Json> tryParseJson(std::string_view text) noexcept {
    try {
        return parseJson(text);
    } catch (...) {
        return std::nullopt;
    }
}

std::uint64_t strictUInt64(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^64 itself is the first double beyond the range.
        if (number >= 0 && number < 18446744073709551616.0 && std::floor(number) == number)
            return static_cast<std::uint64_t>(number);
    }
    json_detail::typeMismatch(value, "an unsigned integer in range");
}

std::optional<std::int64_t> strictInt64OrNull(const Json& value) noexcept {
    if (value.is_number_integer()) {
        // Tested first because a large unsigned value would wrap to a negative one if read as
        // signed: 9223372036854775808 gives nullopt instead.
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is the first double past the range; -2^63 is exactly representable.
        if (!std::isfinite(number) || std::trunc(number) != number ||
            number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        // The range was checked first because converting a double outside it is undefined
        // behaviour.
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::int64_t strictInt64(const Json& value) {
    if (auto number = strictInt64OrNull(value))
        return *number;
    json_detail::typeMismatch(value, "an integer");
}

namespace json_detail {
// Names the JSON type, not the value: 1.5 read as an integer gives "Expected an integer, found
// number".
void typeMismatch(const Json& value, const char* expected) {
    throw JsonError(std::string("Expected ") + expected + ", found " + value.type_name());
}
}  // namespace json_detail

Json referenceDateJson(Timestamp time) {
    return secondsSinceReferenceDate(time);
}

// Accepts integers as well as fractions; null or a string throws `JsonError`.
Timestamp timestampFromReferenceDateJson(const Json& value) {
    return timestampFromReferenceDate(jsonValue<double>(value));
}

}  // namespace tidewick

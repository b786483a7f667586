#include "kit/common/json.h"

#include <cmath>
#include <limits>

namespace tidewick {
namespace {

// A copy with every object's keys in byte order, recursively.
Json sortedCopy(const Json& value) {
    if (value.is_object()) {
        std::map<std::string, const Json*> members;
        for (const auto& [key, element] : value.items()) members[key] = &element;
        Json result = Json::object();
        result.get_ref<Json::object_t&>().reserve(members.size());
        for (const auto& [key, element] : members) appendNewMember(result, key, sortedCopy(*element));
        return result;
    }
    if (value.is_array()) {
        Json result = Json::array();
        for (const auto& element : value) result.push_back(sortedCopy(element));
        return result;
    }
    return value;
}

}  // namespace

void appendNewMember(Json& object, std::string key, Json value) {
    if (object.is_null())
        object = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

namespace {

std::string escapeSlashes(const std::string& text) {
    // "/" appears in JSON text only inside strings, so escaping every one is exact.
    std::string result;
    result.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/') result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

std::string writeJson(const Json& value, JsonStyle style) {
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

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw JsonError(std::string("Invalid JSON: ") + error.what());
    }
}

std::optional<Json> tryParseJson(std::string_view text) noexcept {
    try {
        auto value = Json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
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
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::int64_t strictInt64(const Json& value) {
    if (auto number = strictInt64OrNull(value)) return *number;
    json_detail::typeMismatch(value, "an integer");
}

namespace json_detail {
void typeMismatch(const Json& value, const char* expected) {
    throw JsonError(std::string("Expected ") + expected + ", found " + value.type_name());
}
}  // namespace json_detail

Json referenceDateJson(Timestamp time) { return secondsSinceReferenceDate(time); }

Timestamp timestampFromReferenceDateJson(const Json& value) {
    return timestampFromReferenceDate(jsonValue<double>(value));
}

}  // namespace tidewick

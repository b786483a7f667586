#pragma once
// JSON reading and writing rules shared by every record of the kit.
//
// Reading: an absent key and null both mean absent; unknown keys are ignored; a missing
// required key, a wrong JSON type or an unknown enumeration value fails the record (JsonError).
// Integers are strict: a number with a fractional part fails, an integral float is accepted.
// Booleans must be JSON booleans. An extension block read with `lenient` is dropped on any
// failure and its carrier still decodes.
//
// Writing: records build a `Json` in declaration order and leave absent optionals out; the
// writer applies one of three styles. Text that is not valid UTF-8 is replaced, never thrown.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/common/error.h"
#include "kit/common/out_of_line.h"
#include "kit/common/timestamp.h"

namespace tidewick {

using Json = nlohmann::ordered_json;

class JsonError : public Error {
public:
    using Error::Error;
};

enum class JsonStyle {
    sorted,           // keys sorted (byte order), "/" not escaped: wire answers, control lines
    ordered,          // keys in declaration order, "/" not escaped: the history journal
    platformDefault,  // declaration order, "/" written as "\/": files in the platform's default form
    sortedEscapedSlashes,  // keys sorted, "/" written as "\/": the browser link's answers
};

std::string writeJson(const Json& value, JsonStyle style);

// Adds a member that `object` does not hold yet, in constant time: `object[key]` looks through
// every member first, which makes an object of thousands of members quadratic to build.
void appendNewMember(Json& object, std::string key, Json value);

// Parses a whole document; throws JsonError on bad syntax or trailing data.
Json parseJson(std::string_view text);
std::optional<Json> tryParseJson(std::string_view text) noexcept;

// Strict readers of one value.
std::int64_t strictInt64(const Json& value);
std::optional<std::int64_t> strictInt64OrNull(const Json& value) noexcept;
// The whole unsigned 64-bit range; a negative or fractional number fails.
std::uint64_t strictUInt64(const Json& value);

namespace json_detail {
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
[[noreturn]] void typeMismatch(const Json& value, const char* expected);
}  // namespace json_detail

// Reads one value under the strict rules. Records use their ADL `from_json`, which in turn
// uses `required`, `optional` and `lenient` for their fields.
template <typename T>
T jsonValue(const Json& value) {
    using namespace json_detail;
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) typeMismatch(value, "a boolean");
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return strictUInt64(value);
    } else if constexpr (std::is_integral_v<T>) {
        auto number = strictInt64(value);
        if constexpr (std::is_same_v<T, std::int64_t>) {
            return number;
        } else {
            if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (number > 0 && static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()))
                typeMismatch(value, "an integer in range");
            return static_cast<T>(number);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) typeMismatch(value, "a number");
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) typeMismatch(value, "a string");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) typeMismatch(value, "an array");
        T result;
        result.reserve(value.size());
        for (const auto& element : value) result.push_back(jsonValue<typename T::value_type>(element));
        return result;
    } else if constexpr (IsStringMap<T>::value) {
        if (!value.is_object()) typeMismatch(value, "an object");
        T result;
        for (const auto& [key, element] : value.items())
            result.insert_or_assign(key, jsonValue<typename T::mapped_type>(element));  // last wins
        return result;
    } else {
        T result{};
        try {
            from_json(value, result);
        } catch (const nlohmann::json::exception& error) {
            throw JsonError(error.what());
        }
        return result;
    }
}

// The value of `key` when present and not null.
inline const Json* jsonMember(const Json& object, std::string_view key) {
    if (!object.is_object()) json_detail::typeMismatch(object, "an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename T>
T required(const Json& object, std::string_view key) {
    const Json* member = jsonMember(object, key);
    if (!member) throw JsonError("Missing key \"" + std::string(key) + "\"");
    try {
        return jsonValue<T>(*member);
    } catch (const JsonError& error) {
        throw JsonError("\"" + std::string(key) + "\": " + error.what());
    }
}

template <typename T>
std::optional<T> optional(const Json& object, std::string_view key) {
    const Json* member = jsonMember(object, key);
    if (!member) return std::nullopt;
    try {
        return jsonValue<T>(*member);
    } catch (const JsonError& error) {
        throw JsonError("\"" + std::string(key) + "\": " + error.what());
    }
}

// Absent, null or undecodable: nullopt. The carrier decodes either way.
template <typename T>
std::optional<T> lenient(const Json& object, std::string_view key) noexcept {
    try {
        if (!object.is_object()) return std::nullopt;
        return optional<T>(object, key);
    } catch (...) {
        return std::nullopt;
    }
}

// The whole document as T, or JsonError.
template <typename T>
T decodeJson(std::string_view text) {
    return jsonValue<T>(parseJson(text));
}

// Writing helpers: absent optionals are left out.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}
template <typename T>
void putOptional(Json& object, const char* key, const OutOfLine<T>& value) {
    if (value) object[key] = *value;
}

// Dates as seconds since 2001-01-01 00:00:00 UTC (a JSON number).
Json referenceDateJson(Timestamp time);
Timestamp timestampFromReferenceDateJson(const Json& value);

}  // namespace tidewick

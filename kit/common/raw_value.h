#pragma once
// Enumerations with raw texts: each gives `rawValue(e)`, a specialisation of `fromRaw<E>`,
// which matches the raw texts exactly (case-sensitive) and gives nullopt for anything else,
// and, where the cases are listed, `allCases<E>()` in declaration order.
//
// Most are defined from one table of {case, raw text} rows, so that the texts are written
// once and the lookups, the list of cases and the JSON coding cannot disagree.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/common/json.h"

namespace tidewick {

template <typename E>
std::optional<E> fromRaw(std::string_view text);
template <typename E>
std::span<const E> allCases();

template <typename E>
struct RawCase {
    E value;
    std::string_view text;
};

// Every case once, in declaration order.
template <typename E, std::size_t N>
using RawTable = std::array<RawCase<E>, N>;

namespace raw_table {

// `fallback` is what a value outside the table reads as.
template <typename E, std::size_t N>
constexpr std::string_view text(const RawTable<E, N>& table, E value,
                                std::string_view fallback = {}) {
    for (const auto& row : table) {
        if (row.value == value)
            return row.text;
    }
    return fallback;
}

template <typename E, std::size_t N>
constexpr std::optional<E> match(const RawTable<E, N>& table, std::string_view text) {
    for (const auto& row : table) {
        if (row.text == text)
            return row.value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
constexpr std::array<E, N> cases(const RawTable<E, N>& table) {
    std::array<E, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = table[i].value;
    return result;
}

}  // namespace raw_table

// JSON coding as the raw text.
template <typename E>
void rawToJson(Json& json, E value) {
    json = std::string(rawValue(value));
}

// Strict reading: a string that is not a raw text fails the record as
// `Unknown <what> "<text>"`; a non-string fails as a type mismatch.
template <typename E>
E rawFromJson(const Json& json, std::string_view what) {
    const auto text = jsonValue<std::string>(json);
    const auto parsed = fromRaw<E>(text);
    if (!parsed)
        throw JsonError("Unknown " + std::string(what) + " \"" + text + "\"");
    return *parsed;
}

}  // namespace tidewick

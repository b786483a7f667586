#pragma once
// Enumerations with raw texts: each gives `rawValue(e)`, a specialisation of `fromRaw<E>`,
// which matches the raw texts exactly (case-sensitive) and gives nullopt for anything else,
// and, where the cases are listed, `allCases<E>()` in declaration order.

#include <optional>
#include <span>
#include <string_view>

namespace tidewick {

template <typename E>
std::optional<E> fromRaw(std::string_view text);
template <typename E>
std::span<const E> allCases();

}  // namespace tidewick

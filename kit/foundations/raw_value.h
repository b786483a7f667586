#pragma once
// Enumerations with raw texts: each gives `rawValue(e)` and a specialisation of `fromRaw<E>`,
// which matches the raw texts exactly (case-sensitive) and gives nullopt for anything else.

#include <optional>
#include <string_view>

namespace tidewick {

template <typename E>
std::optional<E> fromRaw(std::string_view text);

}  // namespace tidewick

#pragma once
// Hashing of the engine's value types, field by field.

#include <cstddef>
#include <functional>

namespace tidewick {

// Mixes `value`'s hash into `seed` (the boost recipe, widened to 64 bits).
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace tidewick

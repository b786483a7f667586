/*
 * Names the kit's owning and borrowed byte types and converts between them and text; asBytes only
 * reinterprets the caller's memory, so its view must not outlive that text, while toBytes and
 * toString copy.
 */
#pragma once
// Byte buffers used across the kit.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewick {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return Bytes(view.begin(), view.end());
}

inline std::string toString(ByteView bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace tidewick

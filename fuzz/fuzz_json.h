#pragma once
// Shared by the JSON fuzz targets: a message that decodes must encode again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/common/json.h"

namespace tidewick::fuzz {

template <typename T>
void decodeAndEncode(std::string_view text) {
    try {
        const auto value = decodeJson<T>(text);
        const Json encoded = value;
        (void)encoded.dump();
    } catch (const JsonError&) {
    }
}

// The first byte of the input chooses one of the message types, the rest is its text.
template <typename... Messages>
void decodeAndEncodeOneOf(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t chosen = data[0] % sizeof...(Messages);
    std::size_t index = 0;
    ((index++ == chosen ? decodeAndEncode<Messages>(text) : void()), ...);
}

}  // namespace tidewick::fuzz

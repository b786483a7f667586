#pragma once
// Shared by the targets that feed a peer's bytes to binary decoders: the first byte of the input
// chooses the decoder, the rest is what the peer sent. Refusing the bytes with an Error is fine.

#include <cstddef>
#include <cstdint>

#include "kit/common/bytes.h"
#include "kit/common/error.h"

namespace tidewick::fuzz {

// Calls decode(first byte, rest of the input).
template <typename Decode>
void decodePeerBytes(const std::uint8_t* data, std::size_t size, Decode decode) {
    if (size == 0)
        return;
    const ByteView bytes(data + 1, size - 1);
    try {
        decode(data[0], bytes);
    } catch (const Error&) {
    }
}

// Where a stream reader gets the bytes cut in two: also chosen by the first byte.
inline std::size_t cutPoint(std::uint8_t choice, ByteView bytes) {
    return bytes.empty() ? 0 : choice % (bytes.size() + 1);
}

}  // namespace tidewick::fuzz

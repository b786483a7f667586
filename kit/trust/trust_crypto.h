#pragma once
// The primitives every pairing proof and check is built on: HMAC-SHA256, SHA-256 digests,
// random bytes and nonces, and equality tests whose time does not depend on the bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"

namespace tidewick {

struct TrustCrypto {
    // RFC 2104 over SHA-256, block size 64.
    static Bytes hmac(ByteView key, ByteView message);
    // The same over the UTF-8 bytes of `message`, as 64 lower-case hexadecimal characters.
    static std::string hmacHex(ByteView key, std::string_view message);
    static Bytes sha256(ByteView bytes);
    static Bytes randomBytes(std::size_t count);
    // 16 random bytes as 32 lower-case hexadecimal characters.
    static std::string nonce();
    // False at once for different lengths; otherwise every byte is looked at.
    static bool constantTimeEqual(ByteView a, ByteView b);
    // Compares UTF-8 bytes, not characters.
    static bool constantTimeEqual(std::string_view a, std::string_view b);
};

}  // namespace tidewick

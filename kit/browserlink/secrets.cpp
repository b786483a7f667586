/*
 * Turns random draws into base64url tokens and decimal PINs, and compares strings without the
 * timing showing where they differ.
 */
#include "kit/browserlink/secrets.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "kit/common/encoding.h"

namespace tidewick::BrowserLinkSecrets {

std::string token(std::size_t byteCount) { return token(byteCount, SystemRandom::shared()); }

std::string token(std::size_t byteCount, RandomGenerator& generator) {
    Bytes bytes(byteCount);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator.next() & 0xFF);
    return base64UrlEncode(bytes);
}

std::string sessionID() { return token(16); }

std::string pin() {
    char digits[8];
    // Padding turns 42 into "000042"; the upper bound keeps six digits and the terminator within
    // the buffer.
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(randomInt(0, 999'999)));
    return digits;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // An empty view may hold a null pointer, so it never reaches CRYPTO_memcmp.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tidewick::BrowserLinkSecrets

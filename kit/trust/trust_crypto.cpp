/*
 * Builds HMAC-SHA256 from the project's streaming SHA-256 and wraps digests, random bytes and
 * comparison for callers. The text variants convert their input to bytes and go through the byte
 * versions, so each algorithm exists once.
 */
#include "kit/trust/trust_crypto.h"

#include <openssl/crypto.h>

#include <array>

#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/common/sha256.h"

namespace tidewick {

namespace {
constexpr std::size_t kBlockSize = 64;
}  // namespace

Bytes TrustCrypto::hmac(ByteView key, ByteView message) {
    std::array<std::uint8_t, kBlockSize> block{};
    // Keys must fill exactly one block. A 65-byte key becomes its 32-byte digest followed by 32
    // zeros; a 64-byte key is used as it is, and shorter keys keep the zeros `block` started with.
    if (key.size() > kBlockSize) {
        const auto digest = sha256Digest(key);
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kBlockSize> pad{};
    for (std::size_t i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    StreamingSHA256 inner;
    inner.update(pad);
    inner.update(message);
    const auto innerDigest = inner.digest();

    // Derived from `block` again, not from the inner pad, which this loop overwrites.
    for (std::size_t i = 0; i < kBlockSize; ++i)
        pad[i] = block[i] ^ 0x5C;
    StreamingSHA256 outer;
    outer.update(pad);
    outer.update(innerDigest);
    const auto result = outer.digest();
    // The padded key is as secret as the key.
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    return Bytes(result.begin(), result.end());
}

std::string TrustCrypto::hmacHex(ByteView key, std::string_view message) {
    return hexString(hmac(key, asBytes(message)));
}

Bytes TrustCrypto::sha256(ByteView bytes) {
    const auto digest = sha256Digest(bytes);
    return Bytes(digest.begin(), digest.end());
}

Bytes TrustCrypto::randomBytes(std::size_t count) {
    return secureRandomBytes(count);
}

std::string TrustCrypto::nonce() {
    return hexString(randomBytes(16));
}

bool TrustCrypto::constantTimeEqual(ByteView a, ByteView b) {
    // CRYPTO_memcmp reads a.size() bytes from both sides, so the lengths must match before it is
    // called.
    if (a.size() != b.size())
        return false;
    // An empty view may have a null data pointer, so it never reaches CRYPTO_memcmp.
    if (a.empty())
        return true;
    // XOR and OR over every byte; the compiler cannot turn it into an early exit.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool TrustCrypto::constantTimeEqual(std::string_view a, std::string_view b) {
    return constantTimeEqual(asBytes(a), asBytes(b));
}

}  // namespace tidewick

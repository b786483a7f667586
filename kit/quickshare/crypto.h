#pragma once
// The OpenSSL primitives Quick Share needs beyond the kit's SHA-256 and HMAC: SHA-512,
// HKDF-SHA256, P-256 key agreement with a curve check on imported points, AES-256-CBC.

#include <cstddef>
#include <memory>
#include <utility>

#include <openssl/types.h>

#include "kit/common/bytes.h"

namespace tidewick {

Bytes sha256Data(ByteView bytes);
Bytes sha512Data(ByteView bytes);

// RFC 5869 with SHA-256; an empty salt means a string of 32 zero bytes.
Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

// A P-256 key-agreement private key.
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    // The public point as 64 bytes, x then y, big-endian.
    Bytes rawPublicKey() const;
    EVP_PKEY* get() const { return key_.get(); }

private:
    struct Deleter {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    explicit P256PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// The x coordinate of the shared point with a peer's public point (x, y of 32 bytes each).
// Throws QSCryptoError::invalidPublicKey when the point is not on the curve.
Bytes p256SharedSecret(const P256PrivateKey& privateKey, ByteView x, ByteView y);

// `count` bytes from the system's secure random generator.
Bytes randomByteData(std::size_t count);

}  // namespace tidewick

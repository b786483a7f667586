/*
 * Digests, key derivation and P-256 key agreement on top of OpenSSL. For an agreement, a caller
 * generates a key, sends its rawPublicKey(), and hands the peer's two coordinates to
 * p256SharedSecret(), which imports and checks them before deriving anything. A peer's key that
 * can't be used throws QSCryptoError::invalidPublicKey, while OpenSSL failures elsewhere throw
 * std::runtime_error. OpenSSL objects held as raw pointers are freed before the result of the call
 * that used them is checked, so that a throw doesn't leak them.
 */
#include "kit/quickshare/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <stdexcept>

#include "kit/common/random.h"
#include "kit/common/sha256.h"
#include "kit/quickshare/secure_channel.h"

namespace tidewick {

namespace {

// A P-256 coordinate is 256 bits.
constexpr std::size_t coordinateLength = 32;
// OpenSSL's other name for the curve that generate() asks for as P-256.
constexpr const char* curveName = "prime256v1";

struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

[[noreturn]] void opensslFailure(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

// The peer's point, refused unless it lies on P-256 (the import alone is not trusted to check).
Pkey importPublicPoint(ByteView x, ByteView y) {
    // Coordinates must be padded to full width: one sent as 31 bytes, without its leading zero, is
    // refused.
    if (x.size() != coordinateLength || y.size() != coordinateLength)
        throw QSCryptoError::invalidPublicKey();
    // 0x04 marks an uncompressed point, giving 1 + 32 + 32 = 65 bytes.
    Bytes encoded{0x04};
    encoded.insert(encoded.end(), x.begin(), x.end());
    encoded.insert(encoded.end(), y.begin(), y.end());

    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (builder == nullptr)
        opensslFailure("OSSL_PARAM_BLD_new");
    // The builder keeps pointers to these buffers, so `encoded` must live until
    // OSSL_PARAM_BLD_to_param() has copied it.
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                     encoded.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    OSSL_PARAM_BLD_free(builder);
    if (params == nullptr)
        opensslFailure("OSSL_PARAM_BLD_to_param");

    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // The outcome is kept in a bool so that `params` can be freed before anything throws.
    const bool imported = context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                          EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    Pkey key(raw);
    if (!imported || !key)
        throw QSCryptoError::invalidPublicKey();
    PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        throw QSCryptoError::invalidPublicKey();
    return key;
}

}  // namespace

Bytes sha256Data(ByteView bytes) {
    const auto digest = sha256Digest(bytes);
    return Bytes(digest.begin(), digest.end());
}

Bytes sha512Data(ByteView bytes) {
    // Sized up front, because EVP_Q_digest() isn't told the buffer's capacity and writes all 64
    // bytes.
    Bytes out(64);
    std::size_t size = 0;
    if (EVP_Q_digest(nullptr, "SHA512", nullptr, bytes.data(), bytes.size(), out.data(), &size) != 1)
        opensslFailure("SHA-512");
    return out;
}

// HKDF can give at most 255 blocks of 32 bytes, so a `length` above 8160 fails in the derive step
// and throws.
Bytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    // Fetched once, on first use, and kept for the life of the process. A failed fetch is kept
    // too, so every later call would throw.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr)
        opensslFailure("HKDF");
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    if (context == nullptr)
        opensslFailure("HKDF context");
    // A writable array, since the parameter constructor doesn't take a const string; the size of 0
    // passed with it means "measure the string".
    char digest[] = "SHA256";
    // OpenSSL takes non-const pointers; it does not write through them.
    auto* key = const_cast<std::uint8_t*>(inputKeyMaterial.data());
    // Room for digest, key, salt, info and the end marker. `count` closes the gaps when salt or
    // info is left out.
    OSSL_PARAM params[5];
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, inputKeyMaterial.size());
    // An absent salt is HashLen zero bytes, which is what an empty one means.
    if (!salt.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    if (!info.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    params[count] = OSSL_PARAM_construct_end();
    Bytes out(length);
    const int status = EVP_KDF_derive(context, out.data(), out.size(), params);
    EVP_KDF_CTX_free(context);
    if (status != 1)
        opensslFailure("HKDF derive");
    return out;
}

// Defined here so that the header needs only OpenSSL's type declarations.
void P256PrivateKey::Deleter::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

P256PrivateKey P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr)
        opensslFailure("P-256 key generation");
    // Copies of a P256PrivateKey share one OpenSSL key, freed with the last of them.
    return P256PrivateKey(std::shared_ptr<EVP_PKEY>(key, Deleter{}));
}

Bytes P256PrivateKey::rawPublicKey() const {
    std::uint8_t encoded[65];
    std::size_t size = 0;
    // The checks on size and first byte refuse a compressed point, which would have 33 bytes and
    // no y.
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                        sizeof encoded, &size) != 1 ||
        size != 65 || encoded[0] != 0x04)
        opensslFailure("P-256 public key");
    return Bytes(encoded + 1, encoded + 65);
}

Bytes p256SharedSecret(const P256PrivateKey& privateKey, ByteView x, ByteView y) {
    const Pkey peer = importPublicPoint(x, y);
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey.get(), nullptr));
    std::size_t size = 0;
    // The derive call with a null buffer only asks how much room the secret needs.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &size) != 1)
        throw QSCryptoError::invalidPublicKey();
    Bytes secret(size);
    // Any failure to derive is reported as a bad peer key, even one with a local cause.
    if (EVP_PKEY_derive(context.get(), secret.data(), &size) != 1)
        throw QSCryptoError::invalidPublicKey();
    // The second call sets `size` to the bytes actually written, which may be fewer than it first
    // asked for.
    secret.resize(size);
    return secret;
}

Bytes randomByteData(std::size_t count) { return count == 0 ? Bytes{} : secureRandomBytes(count); }

}  // namespace tidewick

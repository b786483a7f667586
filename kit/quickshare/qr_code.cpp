/*
 * Makes a P-256 key for a QR code, derives a token and an AES key from its public point, and tests
 * advertised records against both. The path runs from generateCompact through fromSigningKey to
 * match, which compares the record with the token first and otherwise tries to decrypt it as a
 * name. Key and signature failures throw std::runtime_error, while a record that fits neither way
 * gives nullopt.
 */
#include "kit/quickshare/qr_code.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string_view>

#include "kit/common/text.h"
#include "kit/quickshare/crypto.h"

namespace tidewick {

namespace {

// Runs when the last shared_ptr goes: copies of a P256SigningKey share one EVP_PKEY.
struct QrPkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

[[noreturn]] void qrOpensslFailure(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

Bytes asciiBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The uncompressed public point, 04 || x || y.
Bytes uncompressedPoint(EVP_PKEY* key) {
    // One form byte plus 32 bytes each for x and y; callers index into this fixed layout.
    std::uint8_t encoded[65];
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                        sizeof encoded, &size) != 1 ||
        size != 65 || encoded[0] != 0x04)
        qrOpensslFailure("P-256 public key");
    return Bytes(encoded, encoded + 65);
}

}  // namespace

P256SigningKey P256SigningKey::generateCompact() {
    // p - y < y for about half the keys; those are drawn again (a compact key's y is the
    // smaller root, which the x coordinate alone then names).
    static const BIGNUM* const prime = [] {
        // Built once on first use and kept for the life of the process. BN_hex2bn allocates the
        // number because p starts as null.
        BIGNUM* p = nullptr;
        BN_hex2bn(&p, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
        return p;
    }();
    for (;;) {
        EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        if (raw == nullptr)
            qrOpensslFailure("P-256 signing key");
        std::shared_ptr<EVP_PKEY> key(raw, QrPkeyDeleter{});
        const Bytes point = uncompressedPoint(raw);
        // Skips the form byte and x, so y starts at offset 33.
        BIGNUM* y = BN_bin2bn(point.data() + 33, 32, nullptr);
        BIGNUM* other = BN_new();
        // With 23 standing in for the prime, y = 9 leaves 14 and is kept, while y = 14 leaves 9
        // and leads to a new draw.
        const bool compact = y != nullptr && other != nullptr && BN_sub(other, prime, y) == 1 &&
                             BN_cmp(y, other) <= 0;
        // BN_free accepts null, so both numbers can be released before the result is looked at.
        BN_free(y);
        BN_free(other);
        if (compact)
            return P256SigningKey(std::move(key));
    }
}

Bytes P256SigningKey::compressedPublicKey() const {
    const Bytes point = uncompressedPoint(key_.get());
    Bytes out;
    out.reserve(33);
    // The point is big-endian, so its last byte holds the lowest bit of y and thereby the parity.
    out.push_back((point[64] & 1) != 0 ? 0x03 : 0x02);
    out.insert(out.end(), point.begin() + 1, point.begin() + 33);
    return out;
}

Bytes P256SigningKey::signature(ByteView data) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        qrOpensslFailure("signing context");
    std::size_t size = 0;
    Bytes der;
    // The first EVP_DigestSign call only reports an upper bound for the size; the second signs and
    // sets size to the real DER length, which varies. The chain stops at the first failure, so the
    // context is freed in one place.
    const bool signedOK =
        EVP_DigestSignInit_ex(context, nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) == 1 &&
        EVP_DigestSign(context, nullptr, &size, data.data(), data.size()) == 1 &&
        (der.resize(size), EVP_DigestSign(context, der.data(), &size, data.data(), data.size()) == 1);
    EVP_MD_CTX_free(context);
    if (!signedOK)
        qrOpensslFailure("ECDSA signature");
    // d2i_ECDSA_SIG advances the pointer it is given, hence a separate cursor.
    const std::uint8_t* cursor = der.data();
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size));
    if (parsed == nullptr)
        qrOpensslFailure("ECDSA signature form");
    Bytes raw(64);
    // Padding keeps r and s at fixed offsets even when one has leading zero bytes. Both numbers
    // belong to parsed, so it is freed only after the conversion.
    const bool converted = BN_bn2binpad(ECDSA_SIG_get0_r(parsed), raw.data(), 32) == 32 &&
                           BN_bn2binpad(ECDSA_SIG_get0_s(parsed), raw.data() + 32, 32) == 32;
    ECDSA_SIG_free(parsed);
    if (!converted)
        qrOpensslFailure("ECDSA signature form");
    return raw;
}

QSQRCode QSQRCode::fromSigningKey(P256SigningKey signingKey) {
    // Two zero bytes and the 33-byte compressed key make up the 35 bytes of keyDataLength.
    Bytes keyData{0x00, 0x00};
    const Bytes compressed = signingKey.compressedPublicKey();
    keyData.insert(keyData.end(), compressed.begin(), compressed.end());
    // Token and name key come from the same key data; only the label sets them apart.
    Bytes token = hkdfSHA256(keyData, {}, asciiBytes("advertisingContext"), 16);
    Bytes nameKey = hkdfSHA256(keyData, {}, asciiBytes("encryptionKey"), 16);
    return QSQRCode{std::move(signingKey), std::move(keyData), std::move(token), std::move(nameKey)};
}

std::optional<QSQRCodeMatch> QSQRCode::match(const QSEndpointInfo& info) const {
    const auto record = info.qrCodeRecord();
    if (!record)
        return std::nullopt;
    if (*record == advertisingToken)
        return QSQRCodeMatch{QSQRCodeMatch::TokenMatch{}};
    // At least one byte must remain between nonce and tag, which also keeps the slices below in
    // range. A 33-byte record leaves 5 bytes of ciphertext.
    if (record->size() <= nonceLength + tagLength)
        return std::nullopt;
    const ByteView value(*record);
    // The token is passed as additional data, so a name opens only if it was sealed for this
    // code's token as well as its key.
    const auto plain =
        aesGCMOpen(nameEncryptionKey, value.first(nonceLength),
                   value.subspan(nonceLength, value.size() - nonceLength - tagLength),
                   value.last(tagLength), advertisingToken);
    if (!plain)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    return QSQRCodeMatch{QSQRCodeMatch::Name{sanitizeUtf8(text)}};
}

std::optional<Bytes> aesGCMOpen(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag,
                                ByteView additionalData) {
    // OpenSSL reads key, nonce and tag through bare pointers, so their sizes must be settled
    // first.
    if (key.size() != 16 || nonce.size() != 12 || tag.size() != 16)
        return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return std::nullopt;
    Bytes plain(ciphertext.size() + 16);
    int length = 0;
    int finalLength = 0;
    // The order matters: cipher, nonce length, then key and nonce; additional data, marked by a
    // null output, before ciphertext; the tag before the final call, which checks it. Until that
    // check succeeds the bytes in plain are unauthenticated and must not be returned.
    const bool opened =
        EVP_DecryptInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        EVP_DecryptUpdate(context, nullptr, &length, additionalData.data(),
                          static_cast<int>(additionalData.size())) == 1 &&
        EVP_DecryptUpdate(context, plain.data(), &length, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t*>(tag.data())) == 1 &&
        EVP_DecryptFinal_ex(context, plain.data() + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!opened)
        return std::nullopt;
    // The ciphertext update overwrote the length left by the additional data, so this sum counts
    // plaintext alone and trims the 16 spare bytes.
    plain.resize(static_cast<std::size_t>(length + finalLength));
    return plain;
}

}  // namespace tidewick

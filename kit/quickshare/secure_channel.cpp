#include "kit/quickshare/secure_channel.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/ukey2_records.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {

QSCryptoError QSCryptoError::badSequenceNumber(std::int32_t expected, std::int32_t got) {
    return {QSCryptoErrorKind::badSequenceNumber,
            "Bad sequence number: expected " + std::to_string(expected) + ", got " +
                std::to_string(got),
            expected, got};
}
QSCryptoError QSCryptoError::badSignature() {
    return {QSCryptoErrorKind::badSignature, "Bad message signature", 0, 0};
}
QSCryptoError QSCryptoError::cipherFailure() {
    return {QSCryptoErrorKind::cipherFailure, "Cipher failure", 0, 0};
}
QSCryptoError QSCryptoError::invalidPublicKey() {
    return {QSCryptoErrorKind::invalidPublicKey, "Invalid public key", 0, 0};
}

namespace {

constexpr std::size_t keyLength = 32;
constexpr std::size_t ivLength = 16;
constexpr std::size_t blockLength = 16;

const Bytes& d2dSalt() {
    static const Bytes salt = sha256Data(asBytes("D2D"));
    return salt;
}

const Bytes& secureMessageSalt() {
    static const Bytes salt = sha256Data(asBytes("SecureMessage"));
    return salt;
}

// Counters wrap from INT32_MAX to INT32_MIN by design.
std::int32_t nextSequence(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1U);
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

QSSessionKeys QSSessionKeys::fromNextSecret(ByteView nextSecret, bool isServer) {
    const Bytes client = hkdfSHA256(nextSecret, d2dSalt(), asBytes("client"), keyLength);
    const Bytes server = hkdfSHA256(nextSecret, d2dSalt(), asBytes("server"), keyLength);
    const Bytes& own = isServer ? server : client;
    const Bytes& peer = isServer ? client : server;
    const Bytes& salt = secureMessageSalt();
    return {hkdfSHA256(own, salt, asBytes("ENC:2"), keyLength),
            hkdfSHA256(own, salt, asBytes("SIG:1"), keyLength),
            hkdfSHA256(peer, salt, asBytes("ENC:2"), keyLength),
            hkdfSHA256(peer, salt, asBytes("SIG:1"), keyLength)};
}

Bytes aes256CBC(bool encrypt, ByteView key, ByteView iv, ByteView data) {
    if (key.size() != keyLength || iv.size() != ivLength)
        throw QSCryptoError::cipherFailure();
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !context)
        throw QSCryptoError::cipherFailure();
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - blockLength)
        throw QSCryptoError::cipherFailure();
    Bytes out(data.size() + blockLength);
    int moved = 0;
    int last = 0;
    if (EVP_CipherInit_ex2(context.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &moved, data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + moved, &last) != 1)
        throw QSCryptoError::cipherFailure();
    out.resize(static_cast<std::size_t>(moved + last));
    return out;
}

QSSecureChannel::QSSecureChannel(QSSessionKeys keys)
    : keys(std::move(keys)), makeIV([] { return randomByteData(ivLength); }) {}

Bytes QSSecureChannel::encrypt(ByteView payload) {
    sendSequence = nextSequence(sendSequence);
    const Bytes message = encodeDeviceToDeviceMessage(payload, sendSequence);
    const Bytes iv = makeIV();
    const Bytes ciphertext = aes256CBC(true, keys.encryptKey, iv, message);
    const Bytes headerAndBody = encodeHeaderAndBody(iv, ciphertext);
    const Bytes signature = TrustCrypto::hmac(keys.sendHMACKey, headerAndBody);
    return encodeSecureMessage(headerAndBody, signature);
}

Bytes QSSecureChannel::decrypt(ByteView message) {
    const QSSecureMessage secure = decodeSecureMessage(message);
    // Nothing is decrypted before the signature holds.
    const Bytes expectedSignature = TrustCrypto::hmac(keys.receiveHMACKey, secure.headerAndBody);
    if (!TrustCrypto::constantTimeEqual(expectedSignature, secure.signature))
        throw QSCryptoError::badSignature();
    const QSHeaderAndBody parts = decodeHeaderAndBody(secure.headerAndBody);
    const Bytes plaintext = aes256CBC(false, keys.decryptKey, parts.iv, parts.body);
    QSDeviceToDeviceMessage inner = decodeDeviceToDeviceMessage(plaintext);
    const std::int32_t expected = nextSequence(receiveSequence);
    if (inner.sequenceNumber != expected)
        throw QSCryptoError::badSequenceNumber(expected, inner.sequenceNumber);
    receiveSequence = inner.sequenceNumber;
    return std::move(inner.payload);
}

}  // namespace tidewick

/*
 * Derives a connection's keys from the handshake secret, then seals outgoing payloads and opens
 * incoming messages with them. Sealing wraps the payload with its sequence number, encrypts that
 * and signs the ciphertext; opening goes the other way and checks the signature before it
 * decrypts. The channel keeps one counter per direction, both starting at 0, so messages must be
 * opened in exactly the order the peer sealed them. Failures surface as exceptions, and a failed
 * open does not advance the receive counter.
 */
#include "kit/quickshare/secure_channel.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "kit/quickshare/crypto.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/ukey2_records.h"
#include "kit/trust/trust_crypto.h"

namespace tidewick {

QSCryptoError QSCryptoError::badSequenceNumber(std::int32_t expected, std::int32_t got) {
    return {QSCryptoErrorKind::badSequenceNumber,
            "Bad sequence number: expected " + std::to_string(expected) + ", got " +
                std::to_string(got),
            expected, got};
}
// The zeros stand for no sequence numbers; equality compares them too, so two errors of this kind
// compare equal.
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
    // The detour through unsigned is needed because signed overflow is undefined: 2147483647
    // becomes 2147483648 as unsigned, which converts to -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1U);
}

// Fetched once: an implicit fetch on every frame costs a provider lookup.
const EVP_CIPHER* aes256CBCCipher() {
    // Kept for the life of the process and never freed. A failed fetch is kept as well, so callers
    // test for null and every later call then throws cipherFailure.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

// Two derivation steps: the secret gives one key per role, and each role key gives an encryption
// and a signing key. isServer only decides which role is ours, so the two ends must pass opposite
// values for one side's sending keys to equal the other's receiving keys.
QSSessionKeys QSSessionKeys::fromNextSecret(ByteView nextSecret, bool isServer) {
    const Bytes client = hkdfSHA256(nextSecret, d2dSalt(), asBytes("client"), keyLength);
    const Bytes server = hkdfSHA256(nextSecret, d2dSalt(), asBytes("server"), keyLength);
    const Bytes& own = isServer ? server : client;
    const Bytes& peer = isServer ? client : server;
    const Bytes& salt = secureMessageSalt();
    // The order must follow the fields of QSSessionKeys; all four have the same type, so a swap
    // would still compile.
    return {hkdfSHA256(own, salt, asBytes("ENC:2"), keyLength),
            hkdfSHA256(own, salt, asBytes("SIG:1"), keyLength),
            hkdfSHA256(peer, salt, asBytes("ENC:2"), keyLength),
            hkdfSHA256(peer, salt, asBytes("SIG:1"), keyLength)};
}

Bytes aes256CBC(bool encrypt, ByteView key, ByteView iv, ByteView data) {
    // OpenSSL gets bare pointers and reads 32 key bytes and 16 IV bytes whatever the buffers hold,
    // so shorter ones must be stopped here.
    if (key.size() != keyLength || iv.size() != ivLength)
        throw QSCryptoError::cipherFailure();
    const EVP_CIPHER* cipher = aes256CBCCipher();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !context)
        throw QSCryptoError::cipherFailure();
    // OpenSSL takes lengths as int; the block subtracted leaves room for the padding in the output
    // count.
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - blockLength)
        throw QSCryptoError::cipherFailure();
    Bytes out(data.size() + blockLength);
    int moved = 0;
    int last = 0;
    // The final call writes the padding block when encrypting and checks the padding when
    // decrypting, so ciphertext that is not whole blocks or ends in malformed padding throws here.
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
    // Advanced before anything can throw. The first message of a channel carries 1, which is what
    // the peer's decrypt expects first.
    sendSequence = nextSequence(sendSequence);
    const Bytes iv = makeIV();
    if (keys.encryptKey.size() != keyLength || iv.size() != ivLength)
        throw QSCryptoError::cipherFailure();

    // The same bytes as encodeSecureMessage(encodeHeaderAndBody(iv, aes256CBC(encode-
    // DeviceToDeviceMessage(payload))), signature), written into one buffer: the plaintext is
    // never assembled, the ciphertext lands in place and the signature covers it there.
    Bytes plainHead;
    // A protobuf tag is the field number times 8 plus the wire type; 2 means length-delimited, so
    // this byte is 10.
    appendVarint(plainHead, 1 * 8 + 2);
    appendVarint(plainHead, payload.size());
    Bytes plainTail;
    appendVarintField(plainTail, 2, varintPattern(sendSequence));
    const std::size_t plainLength = plainHead.size() + payload.size() + plainTail.size();
    // PKCS#7 adds 1 to 16 bytes, never none: 104 plain bytes become 112, and 112 become 128.
    const std::size_t cipherLength = (plainLength / blockLength + 1) * blockLength;

    const Bytes empty;
    // Encoding an empty body yields everything that precedes the ciphertext. Its length can be
    // written before encrypting because cipherLength is already known.
    Bytes headerAndBodyHead = encodeHeaderAndBody(iv, empty);
    headerAndBodyHead.resize(headerAndBodyHead.size() - 1);  // the body's zero length
    appendVarint(headerAndBodyHead, cipherLength);
    const std::size_t headerAndBodyLength = headerAndBodyHead.size() + cipherLength;

    Bytes out;
    // 16 bytes cover the outer tag and length varint, 2 the signature's tag and length, 32 the
    // HMAC-SHA256 itself.
    out.reserve(16 + headerAndBodyLength + 2 + 32);
    appendVarint(out, 1 * 8 + 2);
    appendVarint(out, headerAndBodyLength);
    // The signature covers the header and body from here on, not the outer tag and length before
    // it.
    const std::size_t signedStart = out.size();
    out.insert(out.end(), headerAndBodyHead.begin(), headerAndBodyHead.end());
    const std::size_t cipherStart = out.size();
    out.resize(cipherStart + cipherLength + 2 + 32);

    const EVP_CIPHER* cipher = aes256CBCCipher();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !context ||
        EVP_CipherInit_ex2(context.get(), cipher, keys.encryptKey.data(), iv.data(), 1, nullptr) != 1)
        throw QSCryptoError::cipherFailure();
    std::size_t written = 0;
    // CBC holds back an incomplete block between updates, so three parts encrypt as if joined.
    // With parts of 2, 100 and 2 bytes, written goes 0, 96, 96, and the final call adds 16 to
    // reach 112.
    for (const ByteView part : {ByteView(plainHead), payload, ByteView(plainTail)}) {
        if (part.size() > static_cast<std::size_t>(INT32_MAX) - blockLength)
            throw QSCryptoError::cipherFailure();
        int moved = 0;
        if (EVP_CipherUpdate(context.get(), out.data() + cipherStart + written, &moved, part.data(),
                             static_cast<int>(part.size())) != 1)
            throw QSCryptoError::cipherFailure();
        written += static_cast<std::size_t>(moved);
    }
    int last = 0;
    // The length prefixes are already in the buffer, so any other ciphertext size would make the
    // message unreadable.
    if (EVP_CipherFinal_ex(context.get(), out.data() + cipherStart + written, &last) != 1 ||
        written + static_cast<std::size_t>(last) != cipherLength)
        throw QSCryptoError::cipherFailure();

    // Must follow the final encryption call, since it signs the ciphertext in place.
    const Bytes signature = TrustCrypto::hmac(
        keys.sendHMACKey, ByteView(out).subspan(signedStart, headerAndBodyLength));
    const std::size_t signatureField = cipherStart + cipherLength;
    out[signatureField] = 2 * 8 + 2;
    // A single byte is a complete varint only below 128; the 32-byte signature fits.
    out[signatureField + 1] = static_cast<std::uint8_t>(signature.size());
    std::copy(signature.begin(), signature.end(), out.begin() + static_cast<std::ptrdiff_t>(signatureField + 2));
    return out;
}

Bytes QSSecureChannel::decrypt(ByteView message) {
    // Views into `message` all the way down: the only copy of the payload is the decryption.
    const QSSecureMessageView secure = viewSecureMessage(message);
    // Nothing is decrypted before the signature holds.
    const Bytes expectedSignature = TrustCrypto::hmac(keys.receiveHMACKey, secure.headerAndBody);
    // Compared in constant time, so the duration does not tell how many leading bytes matched.
    if (!TrustCrypto::constantTimeEqual(expectedSignature, secure.signature))
        throw QSCryptoError::badSignature();
    const QSHeaderAndBodyView parts = viewHeaderAndBody(secure.headerAndBody);
    Bytes plaintext = aes256CBC(false, keys.decryptKey, parts.iv, parts.body);
    const QSDeviceToDeviceMessageView inner = viewDeviceToDeviceMessage(plaintext);
    const std::int32_t expected = nextSequence(receiveSequence);
    // Only the direct successor passes: after 4, a repeated 4 or a skipped-to 6 throws even though
    // its signature holds.
    if (inner.sequenceNumber != expected)
        throw QSCryptoError::badSequenceNumber(expected, inner.sequenceNumber);
    receiveSequence = inner.sequenceNumber;
    // The payload moves to the front of the plaintext's own buffer.
    if (inner.payload.empty())
        return {};
    // The payload is a view into plaintext, so the pointer difference is its offset. Offset and
    // length are both taken before erase shifts the bytes under the view.
    const std::size_t start = static_cast<std::size_t>(inner.payload.data() - plaintext.data());
    const std::size_t length = inner.payload.size();
    plaintext.erase(plaintext.begin(), plaintext.begin() + static_cast<std::ptrdiff_t>(start));
    plaintext.resize(length);
    return plaintext;
}

}  // namespace tidewick

#pragma once
// The D2D secure channel of a Quick Share connection: four keys derived from the UKEY2 next
// secret, AES-256-CBC and HMAC-SHA256 around every frame, strict sequence numbers.

#include <cstdint>
#include <functional>

#include "kit/common/bytes.h"
#include "kit/common/error.h"

namespace tidewick {

enum class QSCryptoErrorKind { badSequenceNumber, badSignature, cipherFailure, invalidPublicKey };

// Carries no user-facing text; the sessions map it to a QuickShareError.
class QSCryptoError : public KindError<QSCryptoErrorKind> {
public:
    static QSCryptoError badSequenceNumber(std::int32_t expected, std::int32_t got);
    static QSCryptoError badSignature();
    static QSCryptoError cipherFailure();
    static QSCryptoError invalidPublicKey();

    std::int32_t expected() const { return expected_; }
    std::int32_t got() const { return got_; }

    friend bool operator==(const QSCryptoError& a, const QSCryptoError& b) {
        return a.kind() == b.kind() && a.expected_ == b.expected_ && a.got_ == b.got_;
    }

private:
    QSCryptoError(QSCryptoErrorKind kind, std::string message, std::int32_t expected,
                  std::int32_t got)
        : KindError(kind, std::move(message)), expected_(expected), got_(got) {}
    std::int32_t expected_ = 0;
    std::int32_t got_ = 0;
};

struct QSSessionKeys {
    Bytes encryptKey;
    Bytes sendHMACKey;
    Bytes decryptKey;
    Bytes receiveHMACKey;

    // The inbound session (we are the UKEY2 server) passes true.
    static QSSessionKeys fromNextSecret(ByteView nextSecret, bool isServer);
    bool operator==(const QSSessionKeys&) const = default;
};

// AES-256-CBC with PKCS#7 padding; throws QSCryptoError::cipherFailure.
Bytes aes256CBC(bool encrypt, ByteView key, ByteView iv, ByteView data);

// A mutating value owned by one session; not meant to be copied.
struct QSSecureChannel {
    QSSessionKeys keys;
    std::int32_t sendSequence = 0;
    std::int32_t receiveSequence = 0;
    std::function<Bytes()> makeIV;

    explicit QSSecureChannel(QSSessionKeys keys);
    QSSecureChannel(const QSSecureChannel&) = delete;
    QSSecureChannel& operator=(const QSSecureChannel&) = delete;
    QSSecureChannel(QSSecureChannel&&) = default;
    QSSecureChannel& operator=(QSSecureChannel&&) = default;

    // Seals one payload into a SecureMessage; throws QSCryptoError::cipherFailure. The send
    // number is used up even when sealing fails.
    Bytes encrypt(ByteView payload);
    // Opens one SecureMessage; throws QSProtoError or QSCryptoError and then leaves the channel
    // as it was.
    Bytes decrypt(ByteView message);
};

}  // namespace tidewick

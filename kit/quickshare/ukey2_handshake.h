#pragma once
// The UKEY2 handshake in both roles: fresh P-256 keys, a SHA-512 commitment to the client's
// final message, and the two secrets both ends derive (the PIN's and the channel's).

#include <exception>
#include <string>
#include <string_view>

#include "kit/common/bytes.h"
#include "kit/common/error.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/ukey2_records.h"

namespace tidewick {

struct QSUkey2Constants {
    static constexpr std::int64_t version = 1;
    static constexpr std::int64_t cipher = 100;
    static constexpr std::string_view nextProtocol = "AES_256_CBC-HMAC_SHA256";
    static constexpr std::size_t randomLength = 32;
    static constexpr std::string_view authLabel = "UKEY2 v1 auth";
    static constexpr std::string_view nextLabel = "UKEY2 v1 next";
    static constexpr std::size_t derivedLength = 32;
};

enum class QSHandshakeErrorKind {
    unsupportedNextProtocol,
    peerAlert,
    unexpectedMessage,
    unsupportedVersion,
    unsupportedCipher,
    commitmentMismatch,
    badPublicKey,
};

// Carries no user-facing text; the sessions map it to a QuickShareError.
class QSHandshakeError : public KindError<QSHandshakeErrorKind> {
public:
    static QSHandshakeError unsupportedNextProtocol(std::string received);
    static QSHandshakeError peerAlert(std::string who);
    static QSHandshakeError unexpectedMessage();
    static QSHandshakeError unsupportedVersion();
    static QSHandshakeError unsupportedCipher();
    static QSHandshakeError commitmentMismatch();
    static QSHandshakeError badPublicKey();

    // The received next protocol, or "client alert" / "server alert".
    const std::string& text() const { return text_; }

    friend bool operator==(const QSHandshakeError& a, const QSHandshakeError& b) {
        return a.kind() == b.kind() && a.text_ == b.text_;
    }

private:
    QSHandshakeError(QSHandshakeErrorKind kind, std::string message, std::string text)
        : KindError(kind, std::move(message)), text_(std::move(text)) {}
    std::string text_;
};

struct QSHandshakeResult {
    Bytes authString;
    Bytes nextSecret;
    bool operator==(const QSHandshakeResult&) const = default;
};

struct QSUkey2Client {
    P256PrivateKey privateKey;
    Bytes clientInitBytes;
    Bytes clientFinishedBytes;

    static QSUkey2Client fromPrivateKey(P256PrivateKey privateKey, ByteView random);
    // Takes the server-init envelope as received; throws QSHandshakeError or QSProtoError.
    QSHandshakeResult handleServerInit(ByteView envelope) const;
};

struct QSUkey2Server {
    P256PrivateKey privateKey;
    Bytes clientInitBytes;
    Bytes serverInitBytes;
    Bytes commitment;

    static QSUkey2Server fromPrivateKey(P256PrivateKey privateKey);
    // Returns the server-init envelope to send; throws QSHandshakeError or QSProtoError.
    Bytes handleClientInit(ByteView envelope, ByteView random);
    QSHandshakeResult handleClientFinished(ByteView envelope) const;
};

// SHA-256 of the ECDH x coordinate with the peer's point; QSCryptoError::invalidPublicKey when
// the point is not on P-256.
Bytes ecdhSecret(const P256PrivateKey& privateKey, ByteView x, ByteView y);
QSHandshakeResult deriveHandshakeResult(ByteView sharedSecret, ByteView clientInitBytes,
                                        ByteView serverInitBytes);
// Four decimal digits from the authentication string.
std::string derivePIN(ByteView authString);
// The alert the inbound session answers a refused client init with.
QSUkey2AlertType alertType(const std::exception& error);

}  // namespace tidewick

/*
 * Runs both ends of the key exchange on encoded envelopes, and maps failures to alert codes. The
 * client builds its final message before its first one, because the first carries a hash of the
 * last. The server must handle the client init before the client's final message, since that step
 * stores the commitment and both init envelopes. Each end then hashes its ECDH result and derives
 * two secrets from it, with the exact bytes of both init envelopes mixed in, so the ends agree
 * only if neither re-encodes a message.
 */
#include "kit/quickshare/ukey2_handshake.h"

#include <cstdlib>

#include "kit/common/text.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/secure_channel.h"

namespace tidewick {

QSHandshakeError QSHandshakeError::unsupportedNextProtocol(std::string received) {
    // Braced arguments are evaluated left to right, so the message is built before received is
    // moved away. The message gets the cleaned text, while text() keeps the bytes as they came.
    // peerAlert relies on the same order.
    return {QSHandshakeErrorKind::unsupportedNextProtocol,
            "Unsupported UKEY2 next protocol \"" + sanitizeUtf8(received) + "\"", std::move(received)};
}
QSHandshakeError QSHandshakeError::peerAlert(std::string who) {
    return {QSHandshakeErrorKind::peerAlert, "UKEY2 " + who, std::move(who)};
}
QSHandshakeError QSHandshakeError::unexpectedMessage() {
    return {QSHandshakeErrorKind::unexpectedMessage, "Unexpected UKEY2 message", {}};
}
QSHandshakeError QSHandshakeError::unsupportedVersion() {
    return {QSHandshakeErrorKind::unsupportedVersion, "Unsupported UKEY2 version", {}};
}
QSHandshakeError QSHandshakeError::unsupportedCipher() {
    return {QSHandshakeErrorKind::unsupportedCipher, "Unsupported UKEY2 cipher", {}};
}
QSHandshakeError QSHandshakeError::commitmentMismatch() {
    return {QSHandshakeErrorKind::commitmentMismatch, "UKEY2 commitment mismatch", {}};
}
QSHandshakeError QSHandshakeError::badPublicKey() {
    return {QSHandshakeErrorKind::badPublicKey, "Bad UKEY2 public key", {}};
}

namespace {

Bytes ownPublicKeyRecord(const P256PrivateKey& key) {
    // Yields nothing unless the raw key is exactly 64 bytes, x followed by y.
    const auto coordinates = splitRawPublicKey(key.rawPublicKey());
    if (!coordinates)
        throw QSHandshakeError::badPublicKey();
    return encodePublicKeyRecord(coordinates->x, coordinates->y);
}

// The shared secret with the point in a peer's public-key record; every fault is badPublicKey.
Bytes peerSecret(const P256PrivateKey& key, ByteView record) {
    try {
        const QSCoordinates point = decodePublicKeyRecord(record);
        return ecdhSecret(key, point.x, point.y);
    } catch (const QSProtoError&) {
        throw QSHandshakeError::badPublicKey();
    } catch (const QSCryptoError&) {
        throw QSHandshakeError::badPublicKey();
    }
}

}  // namespace

QSUkey2Client QSUkey2Client::fromPrivateKey(P256PrivateKey privateKey, ByteView random) {
    // The parameter is moved from here, so the steps below have to read client.privateKey.
    QSUkey2Client client{std::move(privateKey), {}, {}};
    client.clientFinishedBytes = encodeUkey2Envelope(
        QSUkey2MessageType::clientFinish, encodeClientFinished(ownPublicKeyRecord(client.privateKey)));
    QSUkey2ClientInit init;
    init.version = QSUkey2Constants::version;
    init.random = Bytes(random.begin(), random.end());
    // The hash covers the whole envelope, not just the record inside it, because the server hashes
    // the envelope as received. The stored final message must therefore be sent byte for byte.
    init.commitments.push_back({QSUkey2Constants::cipher, sha512Data(client.clientFinishedBytes)});
    init.nextProtocol = std::string(QSUkey2Constants::nextProtocol);
    client.clientInitBytes = encodeUkey2Envelope(QSUkey2MessageType::clientInit, init.encode());
    return client;
}

QSHandshakeResult QSUkey2Client::handleServerInit(ByteView envelope) const {
    const auto decoded = decodeUkey2Envelope(envelope);
    // Tested before the general type check, so that a refusal by the peer is told apart from a
    // message out of order.
    if (decoded.type == QSUkey2MessageType::alert)
        throw QSHandshakeError::peerAlert("server alert");
    if (decoded.type != QSUkey2MessageType::serverInit)
        throw QSHandshakeError::unexpectedMessage();
    const auto init = QSUkey2ServerInit::decode(decoded.data);
    if (init.version != QSUkey2Constants::version)
        throw QSHandshakeError::unsupportedVersion();
    if (init.cipher != QSUkey2Constants::cipher)
        throw QSHandshakeError::unsupportedCipher();
    const Bytes secret = peerSecret(privateKey, init.publicKey);
    // Uses the envelope as received. Encoding the decoded fields again could give other bytes, and
    // so other secrets than the server's.
    return deriveHandshakeResult(secret, clientInitBytes, envelope);
}

QSUkey2Server QSUkey2Server::fromPrivateKey(P256PrivateKey privateKey) {
    return QSUkey2Server{std::move(privateKey), {}, {}, {}};
}

Bytes QSUkey2Server::handleClientInit(ByteView envelope, ByteView random) {
    const auto decoded = decodeUkey2Envelope(envelope);
    if (decoded.type == QSUkey2MessageType::alert)
        throw QSHandshakeError::peerAlert("client alert");
    if (decoded.type != QSUkey2MessageType::clientInit)
        throw QSHandshakeError::unexpectedMessage();
    const auto init = QSUkey2ClientInit::decode(decoded.data);
    if (init.version != QSUkey2Constants::version)
        throw QSHandshakeError::unsupportedVersion();
    const QSUkey2ClientInit::Commitment* chosen = nullptr;
    // The first entry with the supported cipher wins. With ciphers 200, 100, 100 the second entry
    // is chosen and the third is never looked at.
    for (const auto& entry : init.commitments) {
        if (entry.cipher == QSUkey2Constants::cipher) {
            chosen = &entry;
            break;
        }
    }
    if (chosen == nullptr)
        throw QSHandshakeError::unsupportedCipher();
    if (init.nextProtocol != QSUkey2Constants::nextProtocol)
        throw QSHandshakeError::unsupportedNextProtocol(init.nextProtocol);
    // Stored only after the checks above, so an init refused by them leaves the server's state as
    // it was. The copy is needed because chosen points into the local init.
    commitment = chosen->commitment;
    clientInitBytes = Bytes(envelope.begin(), envelope.end());

    QSUkey2ServerInit reply;
    reply.version = QSUkey2Constants::version;
    reply.random = Bytes(random.begin(), random.end());
    reply.cipher = QSUkey2Constants::cipher;
    reply.publicKey = ownPublicKeyRecord(privateKey);
    // The stored and returned bytes must stay identical: the client derives its secrets from what
    // it receives, the server from what it stored.
    serverInitBytes = encodeUkey2Envelope(QSUkey2MessageType::serverInit, reply.encode());
    return serverInitBytes;
}

QSHandshakeResult QSUkey2Server::handleClientFinished(ByteView envelope) const {
    // Before any parsing; an unprimed server has an empty commitment and matches nothing.
    if (commitment.empty() || sha512Data(envelope) != commitment)
        throw QSHandshakeError::commitmentMismatch();
    // A matching hash shows only that these are the bytes the client committed to. Their type and
    // the key inside still have to be checked.
    const auto decoded = decodeUkey2Envelope(envelope);
    if (decoded.type != QSUkey2MessageType::clientFinish)
        throw QSHandshakeError::unexpectedMessage();
    const Bytes record = decodeClientFinished(decoded.data);
    const Bytes secret = peerSecret(privateKey, record);
    return deriveHandshakeResult(secret, clientInitBytes, serverInitBytes);
}

Bytes ecdhSecret(const P256PrivateKey& privateKey, ByteView x, ByteView y) {
    return sha256Data(p256SharedSecret(privateKey, x, y));
}

QSHandshakeResult deriveHandshakeResult(ByteView sharedSecret, ByteView clientInitBytes,
                                        ByteView serverInitBytes) {
    // Client init first, then server init, whichever end is calling. Swapping them on one side
    // would make the secrets differ.
    Bytes info(clientInitBytes.begin(), clientInitBytes.end());
    info.insert(info.end(), serverInitBytes.begin(), serverInitBytes.end());
    // Both calls share the secret and info; only the label separates the two 32-byte results. The
    // first is authString, the second nextSecret.
    return {hkdfSHA256(sharedSecret, asBytes(QSUkey2Constants::authLabel), info,
                       QSUkey2Constants::derivedLength),
            hkdfSHA256(sharedSecret, asBytes(QSUkey2Constants::nextLabel), info,
                       QSUkey2Constants::derivedLength)};
}

std::string derivePIN(ByteView authString) {
    constexpr int modulus = 9973;
    // Bytes count as signed, so 0xFF is -1. For the bytes FF 02, hash becomes -1, multiplier 31,
    // then hash is -1 + 2 * 31 = 61, and the result is "0061". Reducing at each step keeps the
    // products far inside the range of int.
    int hash = 0;
    int multiplier = 1;
    for (const std::uint8_t byte : authString) {
        // C++ remainder truncates towards zero, as the algorithm wants.
        hash = (hash + static_cast<std::int8_t>(byte) * multiplier) % modulus;
        multiplier = (multiplier * 31) % modulus;
    }
    // The remainder lies between -9972 and 9972, so there are at most four digits and the padding
    // length cannot go below zero. Empty input gives "0000".
    std::string digits = std::to_string(std::abs(hash));
    return std::string(4 - digits.size(), '0') + digits;
}

QSUkey2AlertType alertType(const std::exception& error) {
    // Errors of another type, such as a QSProtoError from decoding, are answered as a bad message.
    const auto* handshake = dynamic_cast<const QSHandshakeError*>(&error);
    if (handshake == nullptr)
        return QSUkey2AlertType::badMessage;
    switch (handshake->kind()) {
        case QSHandshakeErrorKind::unexpectedMessage: return QSUkey2AlertType::incorrectMessage;
        case QSHandshakeErrorKind::unsupportedVersion: return QSUkey2AlertType::badVersion;
        case QSHandshakeErrorKind::unsupportedCipher: return QSUkey2AlertType::badHandshakeCipher;
        case QSHandshakeErrorKind::unsupportedNextProtocol: return QSUkey2AlertType::badNextProtocol;
        // Covers peerAlert, commitmentMismatch and badPublicKey. A new error kind also lands here
        // unless it gets its own case.
        default: return QSUkey2AlertType::badMessage;
    }
}

}  // namespace tidewick

#pragma once
// The records of the UKEY2 handshake and of the D2D secure-message layer, as we write and read
// them. Decoders throw QSProtoError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

enum class QSUkey2MessageType { unknown = 0, alert = 1, clientInit = 2, serverInit = 3, clientFinish = 4 };

enum class QSUkey2AlertType {
    badMessage = 1,
    badMessageType = 2,
    incorrectMessage = 3,
    badMessageData = 4,
    badVersion = 100,
    badRandom = 101,
    badHandshakeCipher = 102,
    badNextProtocol = 103,
    badPublicKey = 104,
    internalError = 200,
};

struct QSUkey2ClientInit {
    struct Commitment {
        std::int64_t cipher = 0;
        Bytes commitment;
        bool operator==(const Commitment&) const = default;
    };
    std::int64_t version = 0;
    Bytes random;
    std::vector<Commitment> commitments;
    std::string nextProtocol;

    Bytes encode() const;
    static QSUkey2ClientInit decode(ByteView data);
    bool operator==(const QSUkey2ClientInit&) const = default;
};

struct QSUkey2ServerInit {
    std::int64_t version = 0;
    Bytes random;
    std::int64_t cipher = 0;
    Bytes publicKey;

    Bytes encode() const;
    static QSUkey2ServerInit decode(ByteView data);
    bool operator==(const QSUkey2ServerInit&) const = default;
};

struct QSUkey2Envelope {
    QSUkey2MessageType type = QSUkey2MessageType::unknown;
    Bytes data;
};

Bytes encodeUkey2Envelope(QSUkey2MessageType type, ByteView data);
QSUkey2Envelope decodeUkey2Envelope(ByteView envelope);

Bytes encodeClientFinished(ByteView publicKeyRecord);
// Field 1 of a client-finished record; empty when missing.
Bytes decodeClientFinished(ByteView record);

struct QSCoordinates {
    Bytes x;  // 32 bytes
    Bytes y;  // 32 bytes
};

Bytes encodePublicKeyRecord(ByteView x, ByteView y);
QSCoordinates decodePublicKeyRecord(ByteView record);
std::optional<QSCoordinates> splitRawPublicKey(ByteView raw);
Bytes encodeCoordinate(ByteView coordinate);
Bytes decodeCoordinate(ByteView coordinate);

Bytes encodeAlertEnvelope(QSUkey2AlertType alert, std::string_view message);

struct QSDeviceToDeviceMessage {
    std::int32_t sequenceNumber = 0;
    Bytes payload;
};
struct QSHeaderAndBody {
    Bytes iv;
    Bytes body;
};
struct QSSecureMessage {
    Bytes headerAndBody;
    Bytes signature;
};

// The secure channel's data path reads the same records as views into the received bytes, with
// the same checks and errors as the decoders below.
struct QSSecureMessageView {
    ByteView headerAndBody;
    ByteView signature;
};
struct QSHeaderAndBodyView {
    ByteView iv;
    ByteView body;
};
struct QSDeviceToDeviceMessageView {
    std::int32_t sequenceNumber = 0;
    ByteView payload;
};
QSSecureMessageView viewSecureMessage(ByteView data);
QSHeaderAndBodyView viewHeaderAndBody(ByteView data);
QSDeviceToDeviceMessageView viewDeviceToDeviceMessage(ByteView data);

Bytes encodeDeviceToDeviceMessage(ByteView payload, std::int32_t sequenceNumber);
QSDeviceToDeviceMessage decodeDeviceToDeviceMessage(ByteView data);
Bytes encodeHeaderAndBody(ByteView iv, ByteView body);
QSHeaderAndBody decodeHeaderAndBody(ByteView data);
Bytes encodeSecureMessage(ByteView headerAndBody, ByteView signature);
QSSecureMessage decodeSecureMessage(ByteView data);

}  // namespace tidewick

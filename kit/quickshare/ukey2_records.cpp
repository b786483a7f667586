/*
 * Converts the handshake and secure-message records to and from protobuf wire bytes. Decoders of
 * the init messages and envelopes read absent fields as zero or empty and leave the refusal to the
 * handshake code, while public keys and the secure-message layers throw when a required field is
 * absent. The view functions return ranges inside the caller's buffer, which must outlive them;
 * their decode counterparts call them and copy the result. Curve coordinates pass through one pair
 * of helpers that switch between the signed wire form and a fixed 32 bytes.
 */
#include "kit/quickshare/ukey2_records.h"

#include "kit/quickshare/proto_fields.h"

namespace tidewick {

namespace {

constexpr std::size_t coordinateBytes = 32;
constexpr std::size_t ivBytes = 16;
// The public metadata of every header: message kind 13, version 1.
constexpr std::uint8_t publicMetadata[] = {0x08, 0x0D, 0x10, 0x01};

}  // namespace

Bytes QSUkey2ClientInit::encode() const {
    Bytes out;
    appendVarintField(out, 1, varintPattern(version));
    appendField(out, 2, random);
    // Each commitment becomes its own field 3, in list order. The order matters, since the server
    // takes the first entry with a cipher it supports.
    for (const auto& entry : commitments) {
        Bytes nested;
        appendVarintField(nested, 1, varintPattern(entry.cipher));
        appendField(nested, 2, entry.commitment);
        appendField(out, 3, nested);
    }
    appendField(out, 4, asBytes(nextProtocol));
    return out;
}

QSUkey2ClientInit QSUkey2ClientInit::decode(ByteView data) {
    const auto fields = QSProtoFields::fromData(data);
    QSUkey2ClientInit init;
    // An absent version reads as 0, which is not the required 1, so the handshake refuses it as an
    // unsupported version.
    init.version = signed64(fields.varint(1).value_or(0));
    init.random = fields.bytes(2).value_or(Bytes{});
    for (const auto& nested : fields.messages(3))
        init.commitments.push_back(
            {signed64(nested.varint(1).value_or(0)), nested.bytes(2).value_or(Bytes{})});
    init.nextProtocol = utf8Field(fields, 4).value_or("");
    return init;
}

Bytes QSUkey2ServerInit::encode() const {
    Bytes out;
    appendVarintField(out, 1, varintPattern(version));
    appendField(out, 2, random);
    appendVarintField(out, 3, varintPattern(cipher));
    appendField(out, 4, publicKey);
    return out;
}

QSUkey2ServerInit QSUkey2ServerInit::decode(ByteView data) {
    const auto fields = QSProtoFields::fromData(data);
    QSUkey2ServerInit init;
    init.version = signed64(fields.varint(1).value_or(0));
    init.random = fields.bytes(2).value_or(Bytes{});
    init.cipher = signed64(fields.varint(3).value_or(0));
    init.publicKey = fields.bytes(4).value_or(Bytes{});
    return init;
}

Bytes encodeUkey2Envelope(QSUkey2MessageType type, ByteView data) {
    Bytes out;
    appendVarintField(out, 1, static_cast<std::uint64_t>(type));
    appendField(out, 2, data);
    return out;
}

QSUkey2Envelope decodeUkey2Envelope(ByteView envelope) {
    const auto fields = QSProtoFields::fromData(envelope);
    QSUkey2Envelope result;
    // A type number that enumFromRaw does not accept becomes unknown instead of an exception, and
    // the handshake then reports an unexpected message.
    result.type = enumFromRaw(fields.varint(1).value_or(0), QSUkey2MessageType::clientFinish)
                      .value_or(QSUkey2MessageType::unknown);
    result.data = fields.bytes(2).value_or(Bytes{});
    return result;
}

Bytes encodeClientFinished(ByteView publicKeyRecord) {
    Bytes out;
    appendField(out, 1, publicKeyRecord);
    return out;
}

Bytes decodeClientFinished(ByteView record) {
    // An absent key comes back as empty bytes, which decodePublicKeyRecord later refuses.
    return QSProtoFields::fromData(record).bytes(1).value_or(Bytes{});
}

Bytes encodePublicKeyRecord(ByteView x, ByteView y) {
    Bytes point;
    appendField(point, 1, encodeCoordinate(x));
    appendField(point, 2, encodeCoordinate(y));
    Bytes out;
    // Key type 1 is the only one decodePublicKeyRecord accepts, so the two must change together.
    appendVarintField(out, 1, 1);
    appendField(out, 2, point);
    return out;
}

QSCoordinates decodePublicKeyRecord(ByteView record) {
    const auto fields = QSProtoFields::fromData(record);
    // Comparing optionals refuses an absent type as well as a wrong one.
    if (fields.varint(1) != std::optional<std::uint64_t>(1))
        throw QSProtoError::invalidValue("public key type is not EC P-256");
    const auto pointBytes = fields.bytes(2);
    if (!pointBytes)
        throw QSProtoError::missingField("EcP256PublicKey");
    const auto point = QSProtoFields::fromData(*pointBytes);
    const auto x = point.bytes(1);
    const auto y = point.bytes(2);
    if (!x || !y)
        throw QSProtoError::missingField("EcP256PublicKey");
    QSCoordinates result;
    // Both coordinates leave here at exactly 32 bytes, whatever length they had on the wire.
    result.x = decodeCoordinate(*x);
    result.y = decodeCoordinate(*y);
    return result;
}

std::optional<QSCoordinates> splitRawPublicKey(ByteView raw) {
    // Expects the bare coordinates. A 65-byte key with a leading format byte is refused, not
    // trimmed.
    if (raw.size() != 2 * coordinateBytes)
        return std::nullopt;
    return QSCoordinates{Bytes(raw.begin(), raw.begin() + coordinateBytes),
                         Bytes(raw.begin() + coordinateBytes, raw.end())};
}

// A 32-byte coordinate starting with 0x9A becomes 33 bytes with a zero in front. Leading zeros
// already there are kept, so the result is not always the shortest form.
Bytes encodeCoordinate(ByteView coordinate) {
    Bytes out;
    // A first byte of 0x80 or more would read as negative in two's complement.
    if (!coordinate.empty() && coordinate[0] >= 0x80)
        out.push_back(0);
    out.insert(out.end(), coordinate.begin(), coordinate.end());
    return out;
}

Bytes decodeCoordinate(ByteView coordinate) {
    std::size_t start = 0;
    // Drops leading zeros only while more than 32 bytes remain. 33 bytes starting 00 9A lose the
    // zero; 34 bytes starting 00 01 throw at the 01, because dropping it would change the number.
    while (coordinate.size() - start > coordinateBytes) {
        if (coordinate[start] != 0)
            throw QSProtoError::invalidValue("EC coordinate longer than 32 bytes");
        ++start;
    }
    // Pads a short coordinate on the left, which keeps its value: 30 bytes get two zeros in front.
    // The loop above leaves at most 32 bytes, so the subtraction cannot wrap.
    Bytes out(coordinateBytes - (coordinate.size() - start), 0);
    out.insert(out.end(), coordinate.begin() + static_cast<std::ptrdiff_t>(start), coordinate.end());
    return out;
}

Bytes encodeAlertEnvelope(QSUkey2AlertType alert, std::string_view message) {
    Bytes record;
    // The alert record is wrapped in an ordinary envelope, so the receiver's decodeUkey2Envelope
    // can tell it by type before reading its contents.
    appendVarintField(record, 1, static_cast<std::uint64_t>(alert));
    appendField(record, 2, asBytes(message));
    return encodeUkey2Envelope(QSUkey2MessageType::alert, record);
}

Bytes encodeDeviceToDeviceMessage(ByteView payload, std::int32_t sequenceNumber) {
    Bytes out;
    // The extra 16 bytes are room for tags and lengths. This is only a capacity hint; falling
    // short costs a reallocation, not correctness.
    out.reserve(payload.size() + 16);
    appendField(out, 1, payload);
    appendVarintField(out, 2, varintPattern(sequenceNumber));
    return out;
}

QSDeviceToDeviceMessageView viewDeviceToDeviceMessage(ByteView data) {
    const auto fields = QSProtoView::fromData(data);
    const auto sequence = fields.varint(2);
    // The sequence number is required, but an absent payload is read as an empty one.
    if (!sequence)
        throw QSProtoError::missingField("DeviceToDeviceMessage.sequence_number");
    return {signed32(*sequence), fields.bytes(1).value_or(ByteView{})};
}

QSDeviceToDeviceMessage decodeDeviceToDeviceMessage(ByteView data) {
    const auto view = viewDeviceToDeviceMessage(data);
    return {view.sequenceNumber, Bytes(view.payload.begin(), view.payload.end())};
}

Bytes encodeHeaderAndBody(ByteView iv, ByteView body) {
    Bytes header;
    // These two scheme values are the ones viewHeaderAndBody insists on; changing either here
    // alone would make it reject our own messages.
    appendVarintField(header, 1, 1);
    appendVarintField(header, 2, 2);
    appendField(header, 5, iv);
    appendField(header, 6, publicMetadata);
    Bytes out;
    out.reserve(header.size() + body.size() + 16);
    appendField(out, 1, header);
    appendField(out, 2, body);
    return out;
}

QSHeaderAndBodyView viewHeaderAndBody(ByteView data) {
    const auto fields = QSProtoView::fromData(data);
    const auto headerBytes = fields.bytes(1);
    if (!headerBytes)
        throw QSProtoError::missingField("HeaderAndBody");
    const auto header = QSProtoView::fromData(*headerBytes);
    const auto body = fields.bytes(2);
    if (!body)
        throw QSProtoError::missingField("HeaderAndBody");
    // The scheme is settled before the iv is read, and an absent scheme field fails just as a
    // wrong value does.
    if (header.varint(1) != std::optional<std::uint64_t>(1) ||
        header.varint(2) != std::optional<std::uint64_t>(2))
        throw QSProtoError::invalidValue("unsupported SecureMessage scheme");
    const auto iv = header.bytes(5);
    // An iv that is not 16 bytes long is reported like a missing one.
    if (!iv || iv->size() != ivBytes)
        throw QSProtoError::missingField("Header.iv");
    return {*iv, *body};
}

QSHeaderAndBody decodeHeaderAndBody(ByteView data) {
    // The copies stay valid after the input buffer is gone, unlike the view.
    const auto view = viewHeaderAndBody(data);
    return {Bytes(view.iv.begin(), view.iv.end()), Bytes(view.body.begin(), view.body.end())};
}

Bytes encodeSecureMessage(ByteView headerAndBody, ByteView signature) {
    Bytes out;
    out.reserve(headerAndBody.size() + signature.size() + 16);
    appendField(out, 1, headerAndBody);
    appendField(out, 2, signature);
    return out;
}

QSSecureMessageView viewSecureMessage(ByteView data) {
    const auto fields = QSProtoView::fromData(data);
    const auto headerAndBody = fields.bytes(1);
    const auto signature = fields.bytes(2);
    // Tests only that both parts are present. The signature is returned as it came, without being
    // compared with anything at this layer.
    if (!headerAndBody || !signature)
        throw QSProtoError::missingField("SecureMessage");
    return {*headerAndBody, *signature};
}

QSSecureMessage decodeSecureMessage(ByteView data) {
    const auto view = viewSecureMessage(data);
    return {Bytes(view.headerAndBody.begin(), view.headerAndBody.end()),
            Bytes(view.signature.begin(), view.signature.end())};
}

}  // namespace tidewick

/*
 * Translates connection-level messages to and from protobuf bytes. serialized() builds the v1
 * body, a type number plus at most one nested message, and wraps it in the envelope; fromData()
 * unwraps envelope field 2, reads the type and hands the nested message to its decoder. Encoders
 * and decoders spell out their field numbers separately, so a number changed on one side must
 * change on the other. Absent scalars fall back to defaults, while an absent v1 body, transfer
 * body, payload header or payload id throws QSProtoError.
 */
#include "kit/quickshare/offline_frame.h"

#include "kit/quickshare/proto_fields.h"

namespace tidewick {

namespace {

// Wire values of v1 field 1. Each message body sits in the field one above its type: a request is
// type 1 in field 2, a keep-alive type 5 in field 6. Type 4 has no entry, so it decodes as
// Unhandled.
enum V1Type : std::uint64_t {
    connectionRequestType = 1,
    connectionResponseType = 2,
    payloadTransferType = 3,
    keepAliveType = 5,
    disconnectionType = 6,
};

Bytes encodeRequest(const QSConnectionRequest& request) {
    Bytes out;
    appendField(out, 1, asBytes(request.endpointID));
    appendField(out, 2, asBytes(request.endpointName));
    // A repeated field: one entry per medium, which decodeRequest gathers again with varints(5).
    for (const std::int64_t medium : request.mediums)
        appendVarintField(out, 5, varintPattern(medium));
    appendField(out, 6, request.endpointInfo);
    return out;
}

Bytes encodeTransfer(const QSPayloadTransfer& transfer) {
    Bytes header;
    appendVarintField(header, 1, varintPattern(transfer.header.id));
    appendVarintField(header, 2, static_cast<std::uint64_t>(transfer.header.type));
    appendVarintField(header, 3, varintPattern(transfer.header.totalSize));
    appendVarintField(header, 4, transfer.header.isSensitive ? 1 : 0);
    // The optional fields are left out when unset, so the decoder gives back nullopt and not an
    // empty name or a time of 0.
    if (transfer.header.fileName)
        appendField(header, 5, asBytes(*transfer.header.fileName));
    if (transfer.header.lastModifiedMillis)
        appendVarintField(header, 7, varintPattern(*transfer.header.lastModifiedMillis));

    Bytes out;
    appendVarintField(out, 1, static_cast<std::uint64_t>(transfer.packetType));
    appendField(out, 2, header);
    if (transfer.chunk) {
        Bytes chunk;
        appendVarintField(chunk, 1, varintPattern(transfer.chunk->flags));
        appendVarintField(chunk, 2, varintPattern(transfer.chunk->offset));
        // The final chunk of a payload has no body. Leaving field 3 out still round-trips, because
        // the decoder starts from an empty body.
        if (!transfer.chunk->body.empty())
            appendField(chunk, 3, transfer.chunk->body);
        appendField(out, 3, chunk);
    }
    if (transfer.controlEvent) {
        Bytes control;
        appendVarintField(control, 1, static_cast<std::uint64_t>(*transfer.controlEvent));
        // The control offset is borrowed from the chunk if there is one, otherwise 0.
        // decodeTransfer reads only the event, so this offset does not survive a round trip.
        appendVarintField(control, 2, varintPattern(transfer.chunk ? transfer.chunk->offset : 0));
        appendField(out, 4, control);
    }
    return out;
}

// An absent nested message reads as one with no fields, so the caller's defaults apply: a
// keep-alive without a body becomes ack = false. Payload transfers do not go through here, since
// they must have a body.
QSProtoFields offlineNested(const QSProtoView& fields, std::uint64_t field) {
    const auto bytes = fields.bytes(field);
    return bytes ? QSProtoFields::fromData(*bytes) : QSProtoFields{};
}

QSConnectionRequest decodeRequest(const QSProtoFields& fields) {
    QSConnectionRequest request;
    request.endpointID = utf8Field(fields, 1).value_or("");
    request.endpointName = utf8Field(fields, 2).value_or("");
    for (const std::uint64_t medium : fields.varints(5))
        request.mediums.push_back(signed64(medium));
    request.endpointInfo = fields.bytes(6).value_or(Bytes{});
    return request;
}

// Field 3 decides when present, and only 1 means accepted: response 2 declines even beside status
// 0. Without it the status in field 1 counts, where 0 or an absent value means accepted. The
// status is compared by its low 32 bits.
bool decodeAccepted(const QSProtoFields& fields) {
    if (const auto response = fields.varint(3))
        return *response == 1;
    const auto status = fields.varint(1);
    return !status || static_cast<std::uint32_t>(*status) == 0;
}

// Views all the way down: a file chunk's body is copied once, not once per nesting level.
QSPayloadTransfer decodeTransfer(const QSProtoView& fields) {
    // Packet types that cannot be mapped become unknown instead of failing the frame; payload
    // types and control events are treated the same way below.
    QSPayloadTransfer transfer;
    const std::uint64_t packetType = fields.varint(1).value_or(0);
    transfer.packetType = enumFromRaw(packetType, QSPayloadTransfer::PacketType::payloadAck)
                              .value_or(QSPayloadTransfer::PacketType::unknown);

    const auto headerBytes = fields.bytes(2);
    if (!headerBytes)
        throw QSProtoError::missingField("PayloadHeader");
    const auto header = QSProtoFields::fromData(*headerBytes);
    // The id is the one header field without a default: it ties a chunk to its payload, and a
    // made-up 0 could be mistaken for a real one.
    const auto id = header.varint(1);
    if (!id)
        throw QSProtoError::missingField("PayloadHeader");
    transfer.header.id = signed64(*id);
    transfer.header.type = enumFromRaw(header.varint(2).value_or(0), QSPayloadType::stream)
                               .value_or(QSPayloadType::unknown);
    transfer.header.totalSize = signed64(header.varint(3).value_or(0));
    transfer.header.isSensitive = header.varint(4).value_or(0) != 0;
    transfer.header.fileName = utf8Field(header, 5);
    if (const auto modified = header.varint(7))
        transfer.header.lastModifiedMillis = signed64(*modified);

    if (const auto chunkBytes = fields.bytes(3)) {
        const auto chunk = QSProtoView::fromData(*chunkBytes);
        QSPayloadChunk value;
        value.flags = signed32(chunk.varint(1).value_or(0));
        value.offset = signed64(chunk.varint(2).value_or(0));
        // The one copy of the body. It is needed because the view refers to the caller's buffer,
        // while the returned transfer must own its bytes.
        if (const auto body = chunk.bytes(3))
            value.body.assign(body->begin(), body->end());
        transfer.chunk = std::move(value);
    }
    if (const auto controlBytes = fields.bytes(4)) {
        const auto control = QSProtoFields::fromData(*controlBytes);
        transfer.controlEvent =
            enumFromRaw(control.varint(1).value_or(0), QSPayloadControlEvent::payloadReceivedAck)
                .value_or(QSPayloadControlEvent::unknown);
    }
    return transfer;
}

}  // namespace

Bytes QSOfflineFrame::serialized() const {
    Bytes v1;
    std::visit(
        [&](const auto& frame) {
            using T = std::decay_t<decltype(frame)>;
            if constexpr (std::is_same_v<T, QSConnectionRequest>) {
                appendVarintField(v1, 1, connectionRequestType);
                appendField(v1, 2, encodeRequest(frame));
            } else if constexpr (std::is_same_v<T, ConnectionResponse>) {
                appendVarintField(v1, 1, connectionResponseType);
                Bytes response;
                // The verdict is written twice, as status in field 1 and as response in field 3:
                // accepting gives 0 and 1, declining gives 1 and 2. Keep the pairs in step with
                // decodeAccepted.
                appendVarintField(response, 1, frame.accepted ? 0 : 1);
                appendVarintField(response, 3, frame.accepted ? 1 : 2);
                Bytes os;
                appendVarintField(os, 1, osType);
                appendField(response, 4, os);
                appendField(v1, 3, response);
            } else if constexpr (std::is_same_v<T, QSPayloadTransfer>) {
                appendVarintField(v1, 1, payloadTransferType);
                appendField(v1, 4, encodeTransfer(frame));
            } else if constexpr (std::is_same_v<T, KeepAlive>) {
                appendVarintField(v1, 1, keepAliveType);
                Bytes keepAlive;
                appendVarintField(keepAlive, 1, frame.ack ? 1 : 0);
                appendField(v1, 6, keepAlive);
            } else if constexpr (std::is_same_v<T, Unhandled>) {
                // Only the type number was kept on reading, so writing an Unhandled frame again
                // loses its body.
                appendVarintField(v1, 1, varintPattern(frame.type));
            } else {
                // Disconnection is reached by elimination. An alternative added to Value without
                // its own branch above would compile and go out as a disconnection.
                appendVarintField(v1, 1, disconnectionType);
                appendField(v1, 7, {});
            }
        },
        value);
    return versionOneEnvelope(v1);
}

QSOfflineFrame QSOfflineFrame::fromData(ByteView data) {
    const auto outer = QSProtoView::fromData(data);
    const auto v1Bytes = outer.bytes(2);
    if (!v1Bytes)
        throw QSProtoError::missingField("OfflineFrame.v1");
    const auto v1 = QSProtoView::fromData(*v1Bytes);
    // A missing type reads as 0, which matches no case and ends up as Unhandled{0}.
    const std::uint64_t type = v1.varint(1).value_or(0);
    switch (type) {
        case connectionRequestType:
            return {decodeRequest(offlineNested(v1, 2))};
        case connectionResponseType:
            return {ConnectionResponse{decodeAccepted(offlineNested(v1, 3))}};
        case payloadTransferType: {
            const auto transfer = v1.bytes(4);
            if (!transfer)
                throw QSProtoError::missingField("PayloadTransferFrame");
            return {decodeTransfer(QSProtoView::fromData(*transfer))};
        }
        case keepAliveType:
            return {KeepAlive{offlineNested(v1, 6).varint(1).value_or(0) != 0}};
        case disconnectionType:
            return {Disconnection{}};
        default:
            // Unknown types are returned, not thrown, so the caller decides whether the connection
            // goes on.
            return {Unhandled{signed64(type)}};
    }
}

}  // namespace tidewick

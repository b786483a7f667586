/*
 * Runs the part of a conversation that does not depend on direction: it decodes received frames,
 * reassembles chunked messages, frames and encrypts outgoing ones, and ends the session. Frames go
 * to handlePlainFrame until openChannel creates the channel; after that they are decrypted and
 * dispatched by type. Exceptions thrown while handling a frame lead to fail, and every ending
 * passes through endWith, which raises the closing event once. Nothing here locks, so the owner
 * must make all calls one at a time.
 */
#include "kit/quickshare/session.h"

#include <limits>

#include "kit/common/random.h"
#include "kit/quickshare/file_receiver.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/proto_fields.h"

namespace tidewick {

std::int64_t randomPositiveID() { return randomInt(1, std::numeric_limits<std::int64_t>::max()); }

// Built from localName on first use and then kept, unless setLocalEndpointInfo has supplied one.
const QSEndpointInfo& QSSession::localEndpointInfo() {
    if (!localEndpointInfo_)
        localEndpointInfo_ = QSEndpointInfo::fromName(localName);
    return *localEndpointInfo_;
}

void QSSession::receiveFrame(ByteView frame) {
    if (isFinished)
        return;
    try {
        // Decided before the frame is handled, so the plain frame that opens the channel is still
        // read as plain and the next one is decrypted.
        if (!channel) {
            handlePlainFrame(frame);
        } else {
            const Bytes plain = channel->decrypt(frame);
            handleOfflineFrame(QSOfflineFrame::fromData(plain));
        }
    } catch (...) {
        fail(quickShareError(std::current_exception()));
    }
}

void QSSession::handleOfflineFrame(const QSOfflineFrame& frame) {
    if (const auto* transfer = std::get_if<QSPayloadTransfer>(&frame.value)) {
        // Checked before the chunk and without regard to the payload ID: cancelling one payload
        // ends the whole session.
        if (transfer->controlEvent == QSPayloadControlEvent::payloadError ||
            transfer->controlEvent == QSPayloadControlEvent::payloadCanceled) {
            handlePayloadCancelled();
            return;
        }
        if (!transfer->chunk)
            return;
        const auto& chunk = *transfer->chunk;
        switch (transfer->header.type) {
            case QSPayloadType::bytes: assembleBytes(transfer->header, chunk); break;
            case QSPayloadType::file:
                handleFileChunk(transfer->header, chunk.flags, chunk.offset, chunk.body);
                break;
            default: break;
        }
    } else if (const auto* keepAlive = std::get_if<QSOfflineFrame::KeepAlive>(&frame.value)) {
        // Only requests are answered; answering an acknowledgement too could keep two peers
        // replying to each other forever.
        if (!keepAlive->ack)
            sendFrame(QSOfflineFrame{QSOfflineFrame::KeepAlive{true}});
    } else if (std::holds_alternative<QSOfflineFrame::Disconnection>(frame.value)) {
        handleConnectionClosed();
    }
}

void QSSession::assembleBytes(const QSPayloadHeader& header, const QSPayloadChunk& chunk) {
    auto found = bytesPayloads.find(header.id);
    // The limit applies to new IDs only, so payloads already begun can still finish when 16 are
    // pending. A new one is refused then even if it fits in a single chunk.
    if (found == bytesPayloads.end() && bytesPayloads.size() >= maxPendingBytesPayloads)
        throw QSProtoError::invalidValue("too many bytes payloads");
    const std::size_t held = found == bytesPayloads.end() ? 0 : found->second.size();
    // Written as a subtraction so that nothing can overflow; held never exceeds the maximum
    // because each append passed this test. With 8,388,600 bytes held, a chunk of 8 passes and one
    // of 9 throws.
    if (chunk.body.size() > maxBytesPayloadSize - held)
        throw QSProtoError::invalidValue("bytes payload too large");
    // pendingBytesTotal_ is the sum of the sizes in bytesPayloads. A last chunk is tested against
    // it too, though it is never added.
    if (chunk.body.size() > maxPendingBytesTotal - pendingBytesTotal_)
        throw QSProtoError::invalidValue("bytes payloads too large together");
    const bool last = (chunk.flags & QSPayloadChunk::lastChunkFlag) != 0;
    if (last) {
        Bytes whole;
        if (found != bytesPayloads.end()) {
            whole = std::move(found->second);
            // Subtracted before the last chunk is appended, since only the held bytes were
            // counted. The entry is gone before the handler runs, so the books are right even if
            // that throws.
            pendingBytesTotal_ -= whole.size();
            bytesPayloads.erase(found);
        }
        whole.insert(whole.end(), chunk.body.begin(), chunk.body.end());
        handleBytesPayload(header.id, std::move(whole));
        return;
    }
    // Creates the entry on a first chunk; even an empty one takes up a place among the pending
    // payloads.
    Bytes& pending = bytesPayloads[header.id];
    pending.insert(pending.end(), chunk.body.begin(), chunk.body.end());
    pendingBytesTotal_ += chunk.body.size();
}

void QSSession::handleBytesPayload(std::int64_t id, Bytes data) {
    (void)id;
    handleSharingFrame(QSSharingFrame::fromData(data));
}

void QSSession::sendFrame(const QSOfflineFrame& frame) {
    Bytes encoded = frame.serialized();
    // Encrypting uses up a sequence number, so frames must reach the peer in the order of these
    // calls. The framing goes around the ciphertext.
    if (channel)
        encoded = channel->encrypt(encoded);
    output(QSFrameReader::framed(encoded));
}

void QSSession::sendSharingFrame(const QSSharingFrame& frame) {
    Bytes encoded = frame.serialized();
    // Taken before encoded is moved into the chunk.
    const auto size = static_cast<std::int64_t>(encoded.size());
    QSPayloadTransfer transfer;
    transfer.packetType = QSPayloadTransfer::PacketType::data;
    transfer.header.id = randomPositiveID();
    transfer.header.type = QSPayloadType::bytes;
    transfer.header.totalSize = size;
    transfer.chunk = QSPayloadChunk{0, 0, std::move(encoded)};
    sendFrame(QSOfflineFrame{transfer});
    // The payload ends with an empty last chunk under the same ID: 500 bytes go out as a chunk at
    // offset 0, then an empty one at offset 500.
    transfer.chunk = QSPayloadChunk{QSPayloadChunk::lastChunkFlag, size, {}};
    sendFrame(QSOfflineFrame{std::move(transfer)});
}

void QSSession::endWith(std::optional<QSSessionEvent::Value> event) {
    if (isFinished)
        return;
    // Set before the events are raised, so a callback that ends the session again returns at once
    // and Close is not raised twice.
    isFinished = true;
    if (event)
        raise(std::move(*event));
    raise(QSSessionEvent::Close{});
}

bool QSSession::openChannel(ByteView frame, const std::optional<QSHandshakeResult>& handshake, bool isServer,
                            QSSessionEvent::Value refused) {
    const auto offline = QSOfflineFrame::fromData(frame);
    const auto* response = std::get_if<QSOfflineFrame::ConnectionResponse>(&offline.value);
    if (response == nullptr)
        throw QSHandshakeError::unexpectedMessage();
    // Acceptance without a finished handshake counts as a refusal, as there is no secret to derive
    // keys from.
    if (!response->accepted || !handshake) {
        endWith(std::move(refused));
        return false;
    }
    // From here both sendFrame and receiveFrame use encryption, so our own plain response must
    // already have been sent.
    channel.emplace(QSSessionKeys::fromNextSecret(handshake->nextSecret, isServer));
    return true;
}

void QSSession::sendPairedKeyEncryption(std::optional<Bytes> proof) {
    sendSharingFrame(QSSharingFrame{QSSharingFrame::PairedKeyEncryption{
        randomByteData(6), randomByteData(72), std::move(proof)}});
}

void QSSession::sendDisconnectionQuietly() {
    if (!channel)
        return;
    try {
        sendFrame(QSOfflineFrame{QSOfflineFrame::Disconnection{}});
    } catch (...) {
    }
}

void QSSession::fail(const QuickShareError& error) {
    if (isFinished)
        return;
    // isFinished is still false here, so an override of cleanUp must not call fail again. The
    // disconnection goes out before endWith raises Close, on which the owner may drop the
    // connection.
    cleanUp(error);
    sendDisconnectionQuietly();
    endWith(QSSessionEvent::Failed{error});
}

void QSSession::finish(std::optional<QSSessionEvent> event) {
    if (isFinished)
        return;
    try {
        // Unlike fail, this sends the disconnection even before the channel exists, then in plain
        // form. A failure to send must not keep the final event from being raised.
        sendFrame(QSOfflineFrame{QSOfflineFrame::Disconnection{}});
    } catch (...) {
    }
    if (event)
        endWith(std::move(event->value));
    else
        endWith(std::nullopt);
}

void QSSession::handleConnectionClosed() { endWith(QSSessionEvent::Failed{QuickShareError::connectionLost()}); }

void QSSession::handlePayloadCancelled() { endWith(QSSessionEvent::Cancelled{}); }

QuickShareError QSSession::quickShareError(const std::exception_ptr& error) {
    try {
        // Rethrown so that the catch clauses can sort it by type; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const QSReceiveError& receive) {
        if (receive.kind() == QSReceiveErrorKind::io)
            return QuickShareError::writeFailed(receive.text());
        return QuickShareError::connectionLost();
    } catch (const QuickShareError& quickShare) {
        return quickShare;
    } catch (...) {
        // Everything else ends up here, including a QSCryptoError from a frame long after the
        // handshake.
        return QuickShareError::handshakeFailed();
    }
}

}  // namespace tidewick

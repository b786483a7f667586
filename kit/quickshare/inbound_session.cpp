/*
 * Runs the receiving side of a transfer. Plain frames drive a fixed sequence of states: connection
 * request, key exchange, connection response, then encryption. After that, sharing frames bring
 * the introduction, respond() records the answer, and payloads go to the file receiver or are
 * delivered as texts. `answered`, `pendingTexts` and `receiver` are shared by these paths, and
 * checkCompletion() reads them to decide when everything has arrived.
 */
#include "kit/quickshare/inbound_session.h"

#include "kit/common/text.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/frame_reader.h"
#include "kit/quickshare/proto_fields.h"
#include "kit/quickshare/ukey2_records.h"

namespace tidewick {

QSInboundSession::QSInboundSession(std::string localEndpointID, std::string localName,
                                   QSUkey2Server ukey2)
    : QSSession(std::move(localEndpointID), std::move(localName)), ukey2(std::move(ukey2)) {}

void QSInboundSession::handlePlainFrame(ByteView frame) {
    switch (state) {
        case State::awaitingConnectionRequest: {
            const auto offline = QSOfflineFrame::fromData(frame);
            const auto* request = std::get_if<QSConnectionRequest>(&offline.value);
            if (request == nullptr)
                throw QSHandshakeError::unexpectedMessage();
            // Endpoint info that can't be parsed does not end the connection: the request's plain
            // name serves instead, and the device type keeps its earlier value. An unknown type is
            // shown as a phone.
            try {
                const auto info = QSEndpointInfo::fromData(request->endpointInfo);
                if (info.name && !info.name->empty())
                    peerName = *info.name;
                peerDeviceType = info.deviceType == QuickShareDeviceType::unknown
                                     ? QuickShareDeviceType::phone
                                     : info.deviceType;
            } catch (const std::exception&) {
                if (!request->endpointName.empty())
                    peerName = request->endpointName;
            }
            raise(QSSessionEvent::PeerInfo{peerName, peerDeviceType});
            state = State::awaitingClientInit;
            return;
        }
        case State::awaitingClientInit: {
            const Bytes random = randomByteData(32);
            Bytes serverInit;
            // The peer gets an alert that names the kind of failure before the exception goes on
            // to the caller.
            try {
                serverInit = ukey2.handleClientInit(frame, random);
            } catch (const std::exception& error) {
                output(QSFrameReader::framed(encodeAlertEnvelope(alertType(error), "")));
                throw;
            }
            output(QSFrameReader::framed(serverInit));
            state = State::awaitingClientFinished;
            return;
        }
        case State::awaitingClientFinished: {
            auto result = ukey2.handleClientFinished(frame);
            pin = derivePIN(result.authString);
            raise(QSSessionEvent::Pin{*pin});
            sendFrame(QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}});
            // The key exchange result is only stored here. Our connection response goes out first,
            // and the channel opens once the peer's own response has arrived in the next state.
            enableEncryptionAfterResponse = std::move(result);
            state = State::awaitingConnectionResponse;
            return;
        }
        case State::awaitingConnectionResponse: {
            // On false the state stays unchanged and no paired-key frame is sent.
            if (!openChannel(frame, enableEncryptionAfterResponse, true, QSSessionEvent::Cancelled{}))
                return;
            enableEncryptionAfterResponse.reset();
            state = State::encrypted;
            sendPairedKeyEncryption(std::nullopt);
            return;
        }
        // Plain frames that arrive after the switch to encryption are ignored.
        case State::encrypted: return;
    }
}

void QSInboundSession::handleSharingFrame(const QSSharingFrame& frame) {
    if (const auto* offered = std::get_if<QSIntroduction>(&frame.value)) {
        // Only the first introduction counts, so an offer that was already announced can't change
        // before or after the answer.
        if (introduction)
            return;
        introduction = *offered;
        if (offered->files.empty() && offered->texts.empty()) {
            sendSharingFrame(QSSharingFrame{QSSharingFrame::Response{QSShareResponse::unsupportedAttachmentType}});
            finish(QSSessionEvent{QSSessionEvent::Failed{QuickShareError::unsupportedContent()}});
            return;
        }
        // Registered before the event is raised, so an answer given right away already finds the
        // texts that are expected.
        for (const auto& text : offered->texts)
            pendingTexts[text.payloadID] = text;
        raise(QSSessionEvent::Introduction{*offered});
    } else if (std::holds_alternative<QSSharingFrame::PairedKeyEncryption>(frame.value)) {
        // Always answers "unable", whatever the peer sent.
        sendSharingFrame(QSSharingFrame{QSSharingFrame::PairedKeyResult{QSPairedKeyResult::unable}});
    } else if (std::holds_alternative<QSSharingFrame::Cancel>(frame.value)) {
        removePartialFiles();
        endWith(QSSessionEvent::Cancelled{});
    }
}

// Takes one answer per session; calls before the introduction, after the first answer or after the
// end do nothing. Exceptions end in fail() and do not reach the caller.
void QSInboundSession::respond(bool accept, const std::filesystem::path& directory,
                               std::optional<QSShareResponse> declineReason) {
    if (isFinished || answered || !introduction)
        return;
    // Set before anything is sent, because checkCompletion() and handleBytesPayload() act on it.
    answered = true;
    try {
        if (accept) {
            // Caught separately so that the peer still gets a response. It reads notEnoughSpace
            // whatever the cause, while the local event carries the real error.
            std::exception_ptr receiverError;
            try {
                receiver = std::make_unique<QSFileReceiver>(introduction->files, directory);
            } catch (...) {
                receiverError = std::current_exception();
            }
            if (receiverError) {
                sendSharingFrame(QSSharingFrame{QSSharingFrame::Response{QSShareResponse::notEnoughSpace}});
                finish(QSSessionEvent{QSSessionEvent::Failed{quickShareError(receiverError)}});
                return;
            }
            // Sent only once the receiver exists, since handleFileChunk() rejects chunks without
            // one.
            sendSharingFrame(QSSharingFrame{QSSharingFrame::Response{QSShareResponse::accept}});
            raise(QSSessionEvent::TransferStarted{});
            // Texts that came before the answer are moved out and the members reset before any is
            // delivered; the loop stops as soon as the session is finished.
            auto early = std::move(earlyTexts_);
            earlyTexts_.clear();
            earlyTextBytes_ = 0;
            for (const auto& [id, data] : early) {
                if (isFinished)
                    return;
                deliverText(id, data);
            }
            // Needed when all the texts came early and no file was offered: no later payload would
            // trigger the check.
            checkCompletion();
        } else {
            earlyTexts_.clear();
            earlyTextBytes_ = 0;
            sendSharingFrame(QSSharingFrame{QSSharingFrame::Response{declineReason.value_or(QSShareResponse::reject)}});
            finish(QSSessionEvent{QSSessionEvent::Declined{}});
        }
    } catch (...) {
        fail(quickShareError(std::current_exception()));
    }
}

// Texts count as complete once they leave pendingTexts. With 2 files done, 3 texts offered and 1
// still pending, the result is 2 + 3 - 1 = 4.
int QSInboundSession::completedItemCount() const {
    const int files = receiver ? receiver->completedCount() : 0;
    const int texts = introduction ? static_cast<int>(introduction->texts.size()) : 0;
    return files + texts - static_cast<int>(pendingTexts.size());
}

void QSInboundSession::handleFileChunk(const QSPayloadHeader& header, std::int32_t flags,
                                       std::int64_t offset, ByteView body) {
    // The receiver exists only after an accepted offer, so a file chunk sent before the answer is
    // an error, as is an ID that was not offered as a file.
    if (!receiver || !receiver->holds(header.id))
        throw QSReceiveError::unknownPayload(header.id);
    const std::int64_t written = receiver->write(header.id, flags, offset, body, header.lastModifiedMillis);
    receivedBytes += written;
    std::optional<std::string> current;
    // Reports the name as offered, which can differ from the cleaned or numbered name on disk.
    for (const auto& file : introduction->files) {
        if (file.payloadID == header.id) {
            current = file.name;
            break;
        }
    }
    raise(QSSessionEvent::Progress{receivedBytes, completedItemCount(), std::move(current)});
    // A file can only become complete with its last chunk, so other chunks skip the check.
    if ((flags & QSPayloadChunk::lastChunkFlag) != 0)
        checkCompletion();
}

// Bytes under the ID of a pending text are that text; all others go to the base class. Before the
// answer a text is held back, and a repeat of its ID is ignored.
void QSInboundSession::handleBytesPayload(std::int64_t id, Bytes data) {
    if (pendingTexts.contains(id)) {
        if (answered) {
            deliverText(id, data);
            checkCompletion();
        } else if (!earlyTexts_.contains(id)) {
            // The held total never exceeds the limit, so the subtraction can't wrap around, while
            // adding the new size first might.
            if (data.size() > maxPendingBytesTotal - earlyTextBytes_)
                throw QSProtoError::invalidValue("texts before the answer too large together");
            earlyTextBytes_ += data.size();
            earlyTexts_.emplace(id, std::move(data));
        }
        return;
    }
    QSSession::handleBytesPayload(id, std::move(data));
}

void QSInboundSession::deliverText(std::int64_t id, const Bytes& data) {
    // Removed before the events are raised, so completedItemCount() already includes this text in
    // the progress below. The byte count uses the size received, not the size after the UTF-8
    // cleanup.
    pendingTexts.erase(id);
    receivedBytes += static_cast<std::int64_t>(data.size());
    const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
    raise(QSSessionEvent::TextReceived{id, sanitizeUtf8(raw)});
    raise(QSSessionEvent::Progress{receivedBytes, completedItemCount(), std::nullopt});
}

// Called after each step that could be the last, and raises Completed at most once. Both sides
// must be through: no text pending and, if there is a receiver, no file open.
void QSInboundSession::checkCompletion() {
    if (transferCompleted || !answered || isFinished)
        return;
    if (!pendingTexts.empty())
        return;
    if (receiver && !receiver->allDone())
        return;
    transferCompleted = true;
    raise(QSSessionEvent::Completed{});
}

void QSInboundSession::removePartialFiles() {
    if (receiver)
        receiver->removePartialFiles();
}

// The meaning of a close depends on how far the transfer got, so the order of the checks matters.
// After completion it is the normal end and carries no event; with an unanswered offer it counts
// as the sender cancelling; otherwise the connection was lost and unfinished files are deleted.
void QSInboundSession::handleConnectionClosed() {
    if (transferCompleted) {
        endWith(std::nullopt);
        return;
    }
    if (introduction && !answered) {
        endWith(QSSessionEvent::Cancelled{});
        return;
    }
    if (isFinished)
        return;
    removePartialFiles();
    sendDisconnectionQuietly();
    endWith(QSSessionEvent::Failed{QuickShareError::connectionLost()});
}

// One cancelled payload ends the whole session, not just its own file; files already completed
// stay.
void QSInboundSession::handlePayloadCancelled() {
    removePartialFiles();
    endWith(QSSessionEvent::Cancelled{});
}

// Runs the same cleanup for every error.
void QSInboundSession::cleanUp(const QuickShareError& error) {
    (void)error;
    removePartialFiles();
}

}  // namespace tidewick

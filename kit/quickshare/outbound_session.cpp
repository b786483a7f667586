/*
 * Drives one outgoing transfer from the connection request to the last file chunk. start() sends
 * the request and the UKEY2 client init, handlePlainFrame() carries the handshake until the
 * channel is open, and handleSharingFrame() then covers the paired-key exchange, the introduction
 * and the peer's answer. After an acceptance the files do not move by themselves: the owner calls
 * sendNextChunk() until it returns false. The boolean flags only go from false to true here, which
 * keeps each step in order and stops it from happening twice.
 */
#include "kit/quickshare/outbound_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/foundations/mime_type.h"
#include "kit/quickshare/crypto.h"
#include "kit/quickshare/frame_reader.h"

namespace tidewick {

std::string mimeType(std::string_view forExtension) {
    if (forExtension.empty())
        return std::string(QSFileMetadata::defaultMimeType);
    // The lookup takes a file name, so the bare extension gets a dummy stem: "png" is looked up as
    // "file.png".
    return MIMEType::forFileName("file." + std::string(forExtension));
}

QSFileMetadata::Kind kind(std::string_view forMIMEType) {
    if (forMIMEType.starts_with("image/"))
        return QSFileMetadata::Kind::image;
    if (forMIMEType.starts_with("video/"))
        return QSFileMetadata::Kind::video;
    if (forMIMEType.starts_with("audio/"))
        return QSFileMetadata::Kind::audio;
    // Compared in full, because the application/ prefix covers far more than Android packages.
    if (forMIMEType == "application/vnd.android.package-archive")
        return QSFileMetadata::Kind::androidApp;
    return QSFileMetadata::Kind::unknown;
}

QSOutgoingFile QSOutgoingFile::fromURL(const std::filesystem::path& url) {
    const std::string name = url.filename().string();
    struct stat info {};
    // Checked when the file is picked, so a folder or unreadable item fails before any connection
    // is made. sendNextChunk() opens the file later and can still fail then.
    if (::stat(url.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || ::access(url.c_str(), R_OK) != 0)
        throw QuickShareError::readFailed(name);
    QSOutgoingFile file;
    file.url = url;
    file.name = name;
    file.size = static_cast<std::int64_t>(info.st_size);
    const auto dot = name.rfind('.');
    // Only the part after the last dot counts: "a.tar.gz" gives "gz". A name without a dot, or
    // whose only dot comes first as in ".profile", has no extension and gets the default type.
    file.mimeType = tidewick::mimeType(dot == std::string::npos || dot == 0 ? std::string_view{}
                                                                   : std::string_view(name).substr(dot + 1));
    file.kind = tidewick::kind(file.mimeType);
    file.payloadID = randomPositiveID();
    file.id = randomPositiveID();
    return file;
}

QSOutboundSession::QSOutboundSession(std::string localEndpointID, std::string localName,
                                     QSUkey2Client ukey2, std::optional<QSQRCode> qrCode,
                                     std::vector<QSOutgoingFile> files)
    : QSSession(std::move(localEndpointID), std::move(localName)),
      ukey2(std::move(ukey2)),
      qrCode(std::move(qrCode)),
      files(std::move(files)) {}

// Works once: any state but idle makes it a no-op. The state moves on only after both messages are
// out, and a failed request ends the session through fail().
void QSOutboundSession::start() {
    if (state != State::idle)
        return;
    try {
        QSConnectionRequest request;
        request.endpointID = localEndpointID;
        request.endpointName = localName;
        request.endpointInfo = localEndpointInfo().serialized();
        request.mediums = {5};
        sendFrame(QSOfflineFrame{std::move(request)});
    } catch (...) {
        fail(quickShareError(std::current_exception()));
        return;
    }
    // UKEY2 messages are not offline frames, so they get only the outer framing. This one follows
    // the request without waiting for a reply, and the next plain frame is read as the server
    // init.
    output(QSFrameReader::framed(ukey2.clientInitBytes));
    state = State::awaitingServerInit;
}

void QSOutboundSession::handlePlainFrame(ByteView frame) {
    switch (state) {
        case State::awaitingServerInit: {
            handshake = ukey2.handleServerInit(frame);
            output(QSFrameReader::framed(ukey2.clientFinishedBytes));
            raise(QSSessionEvent::Pin{derivePIN(handshake->authString)});
            // Our own acceptance goes out at once and still unencrypted; the peer's comes back as
            // the next plain frame.
            sendFrame(QSOfflineFrame{QSOfflineFrame::ConnectionResponse{true}});
            state = State::awaitingConnectionResponse;
            return;
        }
        case State::awaitingConnectionResponse: {
            // When the channel does not open, the state stays as it is and no sharing frame is
            // sent.
            if (!openChannel(frame, handshake, false, QSSessionEvent::Declined{}))
                return;
            state = State::encrypted;
            std::optional<Bytes> proof;
            // Signing this handshake's auth string ties the proof to the current connection, so a
            // signature from another session would not match. Without a QR code the paired-key
            // frame goes out with no proof.
            if (qrCode)
                proof = qrCode->signingKey.signature(handshake->authString);
            sendPairedKeyEncryption(std::move(proof));
            return;
        }
        case State::idle:
        case State::encrypted: return;
    }
}

void QSOutboundSession::handleSharingFrame(const QSSharingFrame& frame) {
    if (std::holds_alternative<QSSharingFrame::PairedKeyEncryption>(frame.value)) {
        // The result is sent once even if the peer repeats its frame. Our result and the peer's
        // may come in either order, so both branches try the introduction.
        if (!sentPairedKeyResult) {
            sentPairedKeyResult = true;
            sendSharingFrame(QSSharingFrame{QSSharingFrame::PairedKeyResult{QSPairedKeyResult::unable}});
        }
        sendIntroductionIfReady();
    } else if (std::holds_alternative<QSSharingFrame::PairedKeyResult>(frame.value)) {
        receivedPairedKeyResult = true;
        sendIntroductionIfReady();
    } else if (const auto* response = std::get_if<QSSharingFrame::Response>(&frame.value)) {
        // An answer counts only between the introduction and the start of sending. Earlier or
        // repeated ones are dropped, so a second accept cannot raise TransferStarted again.
        if (!introductionSent || isSendingFiles)
            return;
        switch (response->status) {
            case QSShareResponse::accept:
                // Set before the event, because sendNextChunk() returns false until it is, and a
                // listener may call it straight away.
                isSendingFiles = true;
                raise(QSSessionEvent::TransferStarted{});
                return;
            case QSShareResponse::notEnoughSpace:
                finish(QSSessionEvent{QSSessionEvent::Failed{QuickShareError::notEnoughSpaceOnPeer()}});
                return;
            case QSShareResponse::unsupportedAttachmentType:
                finish(QSSessionEvent{QSSessionEvent::Failed{QuickShareError::unsupportedContent()}});
                return;
            case QSShareResponse::timedOut:
                finish(QSSessionEvent{QSSessionEvent::Failed{QuickShareError::timedOut()}});
                return;
            case QSShareResponse::reject:
            case QSShareResponse::unknown:
                // An answer we do not recognise is treated as a decline. Failing to send the
                // disconnection is ignored, as the session ends either way.
                if (!isFinished) {
                    try {
                        sendFrame(QSOfflineFrame{QSOfflineFrame::Disconnection{}});
                    } catch (...) {
                    }
                }
                endWith(QSSessionEvent::Declined{});
                return;
        }
    } else if (std::holds_alternative<QSSharingFrame::Cancel>(frame.value)) {
        endWith(QSSessionEvent::Cancelled{});
    }
}

void QSOutboundSession::sendIntroductionIfReady() {
    if (!sentPairedKeyResult || !receivedPairedKeyResult || introductionSent)
        return;
    introductionSent = true;
    QSIntroduction intro;
    // payloadID is the id that sendNextChunk() puts in each chunk header, which lets the peer
    // match data to this entry. The initializer is positional and must follow the member order of
    // QSFileMetadata.
    for (const auto& file : files)
        intro.files.push_back({file.name, file.kind, file.payloadID, file.size, file.mimeType, file.id});
    sendSharingFrame(QSSharingFrame{std::move(intro)});
    raise(QSSessionEvent::AwaitingPeerAcceptance{});
}

bool QSOutboundSession::sendNextChunk() {
    if (!isSendingFiles || isFinished)
        return false;
    // Completion comes one call after the last file's final chunk; an empty file list completes on
    // the first call.
    if (fileIndex == files.size()) {
        finish(QSSessionEvent{QSSessionEvent::Completed{}});
        return false;
    }
    const QSOutgoingFile& file = files[fileIndex];
    try {
        if (!fileHandle) {
            try {
                fileHandle = FileHandle::openForReading(file.url);
            } catch (const std::exception&) {
                throw QuickShareError::readFailed(file.name);
            }
            fileOffset = 0;
        }
        buffer_.resize(static_cast<std::size_t>(chunkSize));
        ssize_t count;
        // A read interrupted by a signal is repeated, not reported as an error.
        do {
            count = ::read(fileHandle.fd(), buffer_.data(), buffer_.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            throw QuickShareError::readFailed(file.name);
        // End of file is sent as a separate empty chunk with the last flag. A 1,200,000-byte file
        // goes out as 524,288, 524,288 and 151,424 bytes, then an empty chunk at offset 1,200,000.
        // An empty file sends just that final chunk.
        const bool last = count == 0;
        QSPayloadTransfer transfer;
        transfer.packetType = QSPayloadTransfer::PacketType::data;
        transfer.header.id = file.payloadID;
        transfer.header.type = QSPayloadType::file;
        transfer.header.totalSize = file.size;
        transfer.header.fileName = file.name;
        transfer.chunk = QSPayloadChunk{last ? QSPayloadChunk::lastChunkFlag : 0, fileOffset,
                                        Bytes(buffer_.begin(), buffer_.begin() + count)};
        sendFrame(QSOfflineFrame{std::move(transfer)});
        fileOffset += count;
        sentBytes += count;
        if (last) {
            fileHandle.reset();
            ++fileIndex;
        }
        std::optional<std::string> current;
        // fileIndex has already moved on after a final chunk, so it equals the number of finished
        // files, and the name is that of the next file, or nullopt after the last.
        if (fileIndex < files.size())
            current = files[fileIndex].name;
        raise(QSSessionEvent::Progress{sentBytes, static_cast<std::int64_t>(fileIndex), std::move(current)});
        return true;
    } catch (...) {
        // The cause is saved first, so that fail() reports it and not a problem met while telling
        // the peer.
        const auto error = quickShareError(std::current_exception());
        fileHandle.reset();
        sendCancelQuietly();
        fail(error);
        return false;
    }
}

void QSOutboundSession::cancel() {
    if (isFinished)
        return;
    fileHandle.reset();
    // A cancel is a sharing frame and needs the encrypted channel; before that the session just
    // finishes.
    if (channel)
        sendCancelQuietly();
    finish(QSSessionEvent{QSSessionEvent::Cancelled{}});
}

void QSOutboundSession::sendCancelQuietly() {
    try {
        sendSharingFrame(QSSharingFrame{QSSharingFrame::Cancel{}});
    } catch (...) {
    }
}

void QSOutboundSession::handleConnectionClosed() {
    // A close while the peer still owes an answer counts as a decline. No file is open yet, as
    // sending has not begun.
    if (introductionSent && !isSendingFiles) {
        endWith(QSSessionEvent::Declined{});
        return;
    }
    if (isFinished)
        return;
    fileHandle.reset();
    sendDisconnectionQuietly();
    endWith(QSSessionEvent::Failed{QuickShareError::connectionLost()});
}

void QSOutboundSession::cleanUp(const QuickShareError& error) {
    (void)error;
    fileHandle.reset();
}

}  // namespace tidewick

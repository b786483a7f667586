#pragma once
// The sending side of Quick Share: connects to a phone that scanned our QR code, plays the
// UKEY2 client, proves the code's key, offers the files and streams them in chunks, one chunk
// per call so the connection's pace decides.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/foundations/file_io.h"
#include "kit/quickshare/qr_code.h"
#include "kit/quickshare/session.h"
#include "kit/quickshare/ukey2_handshake.h"

namespace tidewick {

struct QSOutgoingFile {
    std::filesystem::path url;
    std::string name;
    std::int64_t size = 0;
    std::string mimeType;
    QSFileMetadata::Kind kind = QSFileMetadata::Kind::unknown;
    std::int64_t payloadID = 0;
    std::int64_t id = 0;

    // Throws QuickShareError::readFailed for a folder or an item that cannot be read.
    static QSOutgoingFile fromURL(const std::filesystem::path& url);
    bool operator==(const QSOutgoingFile&) const = default;
};

std::string mimeType(std::string_view forExtension);
QSFileMetadata::Kind kind(std::string_view forMIMEType);

class QSOutboundSession final : public QSSession {
public:
    enum class State { idle, awaitingServerInit, awaitingConnectionResponse, encrypted };
    static constexpr std::int64_t chunkSize = 524'288;

    QSOutboundSession(std::string localEndpointID, std::string localName, QSUkey2Client ukey2,
                      std::optional<QSQRCode> qrCode, std::vector<QSOutgoingFile> files);

    State state = State::idle;
    const QSUkey2Client ukey2;
    const std::optional<QSQRCode> qrCode;
    const std::vector<QSOutgoingFile> files;
    std::optional<QSHandshakeResult> handshake;
    bool sentPairedKeyResult = false;
    bool receivedPairedKeyResult = false;
    bool introductionSent = false;
    bool isSendingFiles = false;
    std::size_t fileIndex = 0;
    std::int64_t fileOffset = 0;
    FileHandle fileHandle;
    std::int64_t sentBytes = 0;

    void start();
    bool sendNextChunk();
    void cancel();
    void handleConnectionClosed() override;

protected:
    void handlePlainFrame(ByteView frame) override;
    void handleSharingFrame(const QSSharingFrame& frame) override;
    void cleanUp(const QuickShareError& error) override;

private:
    void sendIntroductionIfReady();
    // We are stopping anyway: a failure to tell the peer is ignored.
    void sendCancelQuietly();
    Bytes buffer_;
};

}  // namespace tidewick

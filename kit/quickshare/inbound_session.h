#pragma once
// The receiving side of Quick Share: one per connection a phone opens to us. Reads the phone's
// connection request, plays the UKEY2 server, switches on the secure channel, reports the
// offer, waits for the user's answer, then writes the files and delivers the texts.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kit/quickshare/file_receiver.h"
#include "kit/quickshare/session.h"
#include "kit/quickshare/ukey2_handshake.h"

namespace tidewick {

class QSInboundSession final : public QSSession {
public:
    enum class State {
        awaitingConnectionRequest,
        awaitingClientInit,
        awaitingClientFinished,
        awaitingConnectionResponse,
        encrypted,
    };
    static constexpr std::string_view defaultPeerName = "Android device";

    QSInboundSession(std::string localEndpointID, std::string localName, QSUkey2Server ukey2);

    State state = State::awaitingConnectionRequest;
    QSUkey2Server ukey2;
    std::string peerName{defaultPeerName};
    QuickShareDeviceType peerDeviceType = QuickShareDeviceType::phone;
    std::optional<std::string> pin;
    std::optional<QSIntroduction> introduction;
    bool answered = false;
    std::unique_ptr<QSFileReceiver> receiver;
    std::map<std::int64_t, QSTextMetadata> pendingTexts;
    std::int64_t receivedBytes = 0;
    bool transferCompleted = false;
    std::optional<QSHandshakeResult> enableEncryptionAfterResponse;

    // The user's answer; a decline reason of nullopt is sent as reject.
    void respond(bool accept, const std::filesystem::path& directory,
                 std::optional<QSShareResponse> declineReason);
    int completedItemCount() const;
    void removePartialFiles();

    void handleConnectionClosed() override;

protected:
    void handlePlainFrame(ByteView frame) override;
    void handleBytesPayload(std::int64_t id, Bytes data) override;
    void handleSharingFrame(const QSSharingFrame& frame) override;
    void handleFileChunk(const QSPayloadHeader& header, std::int32_t flags, std::int64_t offset,
                         ByteView body) override;
    void handlePayloadCancelled() override;
    void cleanUp(const QuickShareError& error) override;

private:
    void deliverText(std::int64_t id, const Bytes& data);
    void checkCompletion();

    // Texts whose content arrived before the user answered: delivered on acceptance,
    // dropped on a decline, so an accepted transfer never completes without them.
    std::map<std::int64_t, Bytes> earlyTexts_;
    std::size_t earlyTextBytes_ = 0;
};

}  // namespace tidewick

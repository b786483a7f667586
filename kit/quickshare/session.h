#pragma once
// One Quick Share conversation with one phone over one connection: what both directions share.
// The session does no I/O and keeps no clock: its owner hands it each whole received frame,
// writes whatever it passes to `output`, and drives the deadlines.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "kit/common/bytes.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/quickshare/offline_frame.h"
#include "kit/quickshare/quick_share_model.h"
#include "kit/quickshare/secure_channel.h"
#include "kit/quickshare/sharing_frame.h"
#include "kit/quickshare/ukey2_handshake.h"

namespace tidewick {

struct QSSessionEvent {
    struct PeerInfo {
        std::string name;
        QuickShareDeviceType deviceType = QuickShareDeviceType::phone;
        bool operator==(const PeerInfo&) const = default;
    };
    struct Pin {
        std::string code;
        bool operator==(const Pin&) const = default;
    };
    struct Introduction {
        QSIntroduction introduction;
        bool operator==(const Introduction&) const = default;
    };
    struct Progress {
        std::int64_t completedBytes = 0;
        std::int64_t completedFiles = 0;
        std::optional<std::string> currentFile;
        bool operator==(const Progress&) const = default;
    };
    struct TextReceived {
        std::int64_t id = 0;
        std::string text;
        bool operator==(const TextReceived&) const = default;
    };
    struct Failed {
        QuickShareError error;
        friend bool operator==(const Failed& a, const Failed& b) { return a.error == b.error; }
    };
    struct AwaitingPeerAcceptance {
        bool operator==(const AwaitingPeerAcceptance&) const = default;
    };
    struct TransferStarted {
        bool operator==(const TransferStarted&) const = default;
    };
    struct Completed {
        bool operator==(const Completed&) const = default;
    };
    struct Declined {
        bool operator==(const Declined&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct Close {
        bool operator==(const Close&) const = default;
    };
    using Value = std::variant<PeerInfo, Pin, Introduction, Progress, TextReceived, Failed,
                               AwaitingPeerAcceptance, TransferStarted, Completed, Declined,
                               Cancelled, Close>;
    Value value;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }
    friend bool operator==(const QSSessionEvent&, const QSSessionEvent&) = default;
};

class QSSession {
public:
    // Bytes payloads held at once, and the size of each (8 MiB itself is allowed).
    static constexpr std::size_t maxPendingBytesPayloads = 16;
    static constexpr std::size_t maxBytesPayloadSize = 8'388'608;
    // All pending bytes payloads of one session together: what a peer that has not been
    // accepted can make us hold.
    static constexpr std::size_t maxPendingBytesTotal = 16'777'216;

    using Output = std::function<void(Bytes frame)>;
    using OnEvent = std::function<void(const QSSessionEvent& event)>;

    virtual ~QSSession() = default;
    QSSession(const QSSession&) = delete;
    QSSession& operator=(const QSSession&) = delete;

    Output output = [](Bytes) {};
    OnEvent onEvent = [](const QSSessionEvent&) {};
    const std::string localEndpointID;
    const std::string localName;
    std::optional<QSSecureChannel> channel;
    bool isFinished = false;
    std::map<std::int64_t, Bytes> bytesPayloads;

    const QSEndpointInfo& localEndpointInfo();
    void setLocalEndpointInfo(QSEndpointInfo info) { localEndpointInfo_ = std::move(info); }

    // Never throws: a failure inside ends the session.
    void receiveFrame(ByteView frame);
    void sendFrame(const QSOfflineFrame& frame);
    void sendSharingFrame(const QSSharingFrame& frame);
    void fail(const QuickShareError& error);
    void finish(std::optional<QSSessionEvent> event);
    virtual void handleConnectionClosed();

    static QuickShareError quickShareError(const std::exception_ptr& error);

protected:
    QSSession(std::string localEndpointID, std::string localName)
        : localEndpointID(std::move(localEndpointID)), localName(std::move(localName)) {}

    virtual void handlePlainFrame(ByteView frame) { (void)frame; }
    virtual void handleOfflineFrame(const QSOfflineFrame& frame);
    virtual void handleBytesPayload(std::int64_t id, Bytes data);
    virtual void handleSharingFrame(const QSSharingFrame& frame) { (void)frame; }
    virtual void handleFileChunk(const QSPayloadHeader& header, std::int32_t flags,
                                 std::int64_t offset, ByteView body) {
        (void)header, (void)flags, (void)offset, (void)body;
    }
    virtual void handlePayloadCancelled();
    virtual void cleanUp(const QuickShareError& error) { (void)error; }

    void raise(QSSessionEvent::Value event) { onEvent(QSSessionEvent{std::move(event)}); }
    // Sets isFinished and raises `event` (if any) and close; nothing when already finished.
    void endWith(std::optional<QSSessionEvent::Value> event);
    // The peer's connection response, after ours: when it accepts and the handshake is done,
    // the channel is encrypted from here on and true comes back; otherwise the session ends
    // with `refused`.
    bool openChannel(ByteView frame, const std::optional<QSHandshakeResult>& handshake, bool isServer,
                     QSSessionEvent::Value refused);
    void sendPairedKeyEncryption(std::optional<Bytes> proof);
    // The link may already be gone: sent only once encrypted, and a failure is ignored.
    void sendDisconnectionQuietly();

private:
    void assembleBytes(const QSPayloadHeader& header, const QSPayloadChunk& chunk);

    std::optional<QSEndpointInfo> localEndpointInfo_;
    std::size_t pendingBytesTotal_ = 0;
};

// A payload ID or file ID: uniform in 1 ... 2^63 - 1.
std::int64_t randomPositiveID();

}  // namespace tidewick

#pragma once
// One Object Push of a list of files to one Bluetooth device: drives the session over the
// channel the application opened, keeps the published status (progress, rate, refused files)
// and turns the session's results into the user's texts. Not thread-safe: the owner calls it
// from one thread, and `onUpdate` runs inside those calls.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/common/clock.h"
#include "kit/common/error.h"
#include "kit/common/uuid.h"
#include "kit/obex/bluetooth_peer.h"
#include "kit/obex/obex_push_session.h"

namespace tidewick {

enum class BluetoothTransferErrorKind {
    unreachable,
    noObjectPush,
    notReady,
    notAnswered,
    notEnoughSpace,
    peerError,
    readFailed,
    bluetoothOff,
    notAuthorized,
    timedOut,
    connectionLost,
    protocolError,
};

// what() is the text the user is shown.
class BluetoothTransferError : public KindError<BluetoothTransferErrorKind> {
public:
    static BluetoothTransferError unreachable(std::string deviceName);
    static BluetoothTransferError noObjectPush(std::string deviceName);
    static BluetoothTransferError notReady(std::string deviceName);
    static BluetoothTransferError notAnswered(std::string deviceName);
    static BluetoothTransferError notEnoughSpace(std::string deviceName);
    // `code` is the OBEX response code with its final bit.
    static BluetoothTransferError peerError(std::string deviceName, std::uint8_t code);
    static BluetoothTransferError readFailed(std::string fileName);
    static BluetoothTransferError bluetoothOff();
    static BluetoothTransferError notAuthorized();
    static BluetoothTransferError timedOut();
    static BluetoothTransferError connectionLost();
    static BluetoothTransferError protocolError();

    const std::string& errorDescription() const { return message(); }
    // The device or file name of the cases that carry one.
    const std::string& name() const { return name_; }
    std::uint8_t code() const { return code_; }

    friend bool operator==(const BluetoothTransferError& a, const BluetoothTransferError& b) {
        return a.kind() == b.kind() && a.name_ == b.name_ && a.code_ == b.code_;
    }

private:
    BluetoothTransferError(BluetoothTransferErrorKind kind, std::string message, std::string name,
                           std::uint8_t code = 0)
        : KindError(kind, std::move(message)), name_(std::move(name)), code_(code) {}
    std::string name_;
    std::uint8_t code_ = 0;
};

struct BluetoothTransferPhase {
    enum class Kind { connecting, awaitingAcceptance, sending, completed, declined, cancelled, failed };
    Kind kind = Kind::connecting;
    std::optional<BluetoothTransferError> error{};  // the failure of `failed`

    static BluetoothTransferPhase of(Kind kind) { return {kind, std::nullopt}; }
    static BluetoothTransferPhase failed(BluetoothTransferError error) {
        return {Kind::failed, std::move(error)};
    }

    bool isFinished() const {
        return kind == Kind::completed || kind == Kind::declined || kind == Kind::cancelled ||
               kind == Kind::failed;
    }
    friend bool operator==(const BluetoothTransferPhase&, const BluetoothTransferPhase&) = default;
};

struct BluetoothTransferStatus {
    Uuid id{};
    std::string peerName;
    BluetoothPeerKind peerKind = BluetoothPeerKind::other;
    BluetoothTransferPhase phase{};
    std::int64_t completedBytes = 0;  // acknowledged by the device, over all files
    std::int64_t totalBytes = 0;
    std::vector<std::string> fileNames{};
    std::int64_t sentFileCount = 0;
    std::vector<std::string> refusedFileNames{};
    // The item offered or being sent; kept once the session is past the last one.
    std::optional<std::string> currentFileName{};
    std::optional<double> bytesPerSecond{};

    std::int64_t fileCount() const { return static_cast<std::int64_t>(fileNames.size()); }
    // 0 to 1; without bytes to send, 1 only once completed.
    double fractionCompleted() const;
    // At the measured rate, or the typical Bluetooth rate before one is measured.
    double secondsRemaining() const;

    friend bool operator==(const BluetoothTransferStatus&, const BluetoothTransferStatus&) = default;
};

class BluetoothPushTransfer {
public:
    using Update = std::function<void(const BluetoothTransferStatus&)>;

    // `clock` gives the time of `fail`, the one call that takes none.
    BluetoothPushTransfer(Uuid id, std::string peerName, BluetoothPeerKind peerKind,
                          std::vector<OBEXPushItem> items, double progressInterval,
                          OBEXPushSession::Timeouts timeouts, OBEXPushSession::OpenStream openStream,
                          std::shared_ptr<const Clock> clock = SystemClock::shared());
    BluetoothPushTransfer(const BluetoothPushTransfer&) = delete;
    BluetoothPushTransfer& operator=(const BluetoothPushTransfer&) = delete;

    const Uuid& id() const { return id_; }
    const BluetoothTransferStatus& status() const { return status_; }
    // Receives every published status.
    Update onUpdate;

    // The channel has opened: starts the OBEX session over it.
    void attach(std::shared_ptr<OBEXByteChannel> channel, Timestamp now);
    void channelDidReceive(ByteView bytes, Timestamp now);
    // The channel closed by itself.
    void channelDidClose(Timestamp now);
    // Ends the push with `error` at once (radio off, no access, device or channel not found).
    void fail(BluetoothTransferError error);
    // The user stops the push.
    void cancel(Timestamp now);
    // About once a second, so that deadlines fire and progress is reported.
    void tick(Timestamp now);

private:
    void perform(const OBEXPushSession::Actions& actions, Timestamp now);
    void refresh(Timestamp now);
    void publish(bool force, Timestamp now);
    BluetoothTransferPhase phaseFor(const OBEXPushResult& result) const;
    void closeChannel();

    struct Sample {
        Timestamp time;
        std::int64_t bytes = 0;
    };

    Uuid id_;
    BluetoothTransferStatus status_;
    OBEXPushSession session_;
    std::shared_ptr<OBEXByteChannel> channel_{};
    double progressInterval_;
    Timestamp lastPublished_;
    std::deque<Sample> samples_{};
    std::shared_ptr<const Clock> clock_;
};

}  // namespace tidewick

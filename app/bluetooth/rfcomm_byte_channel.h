#pragma once
// The byte pipe an Object Push runs over: one RFCOMM channel to one device. Outgoing bytes are
// cut into pieces no longer than the link's MTU with one write in flight, so the radio paces the
// sender without blocking the main thread. Everything runs on the main thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kit/common/bytes.h"
#include "kit/obex/obex_push_session.h"

namespace tidewick::app {

// Status codes of the link: 0 is success.
inline constexpr int kRFCOMMNotOpen = -6;  // the link closed before the open completed

// One RFCOMM channel of the Bluetooth stack, as the byte channel drives it. The link calls its
// delegate back later, on the main thread, never from inside the call that started the work.
class RFCOMMLink {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void linkOpenComplete(int status) = 0;
        virtual void linkData(const std::uint8_t* data, std::size_t length) = 0;
        // `tag` is the one given to writeAsync.
        virtual void linkWriteComplete(void* tag, int status) = 0;
        virtual void linkClosed() = 0;
    };

    virtual ~RFCOMMLink() = default;
    // Starts connecting; a failure code when it cannot even start.
    virtual int openAsync(std::uint8_t channelID, Delegate* delegate) = 0;
    virtual int mtu() const = 0;
    // `data` stays valid until linkWriteComplete(tag); a failure code when refused at once.
    virtual int writeAsync(const std::uint8_t* data, std::uint16_t length, void* tag) = 0;
    virtual void clearDelegate() = 0;
    virtual void closeChannel() = 0;
};

class RFCOMMByteChannel final : public OBEXByteChannel, private RFCOMMLink::Delegate {
public:
    explicit RFCOMMByteChannel(std::unique_ptr<RFCOMMLink> link);
    ~RFCOMMByteChannel() override;
    RFCOMMByteChannel(const RFCOMMByteChannel&) = delete;
    RFCOMMByteChannel& operator=(const RFCOMMByteChannel&) = delete;

    // Told once whether the channel opened: 0, else the failure code.
    std::function<void(int)> onOpen;
    std::function<void(ByteView)> onData;
    // The open channel closed or broke.
    std::function<void()> onClose;

    void open(std::uint8_t channelID);
    void write(ByteView bytes) override;
    // For good, without any callback.
    void close() override;

    bool isOpen() const { return isOpen_; }
    bool isClosed() const { return isClosed_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    void linkOpenComplete(int status) override;
    void linkData(const std::uint8_t* data, std::size_t length) override;
    void linkWriteComplete(void* tag, int status) override;
    void linkClosed() override;

    void pump();
    void shutDownWithNotification();
    void shutDown();

    std::unique_ptr<RFCOMMLink> link_;
    bool hasChannel_ = false;
    std::deque<Bytes> pending_;
    // The piece the link is writing: it must stay put until the link is done with it, and it
    // goes with the channel when the link never says so (closed mid-write).
    std::unique_ptr<Bytes> inFlight_;
    bool writing_ = false;
    bool isOpen_ = false;
    bool isClosed_ = false;
};

// A link over an RFCOMM socket of the kernel's Bluetooth stack. `connect` makes the socket and
// starts a non-blocking connect to the device's channel, returning the descriptor or -errno;
// the default one makes an AF_BLUETOOTH socket, tests hand in one end of a socket pair.
class RFCOMMSocketLink final : public RFCOMMLink {
public:
    using Connector = std::function<int(const std::string& address, std::uint8_t channelID)>;
    // BlueZ's default RFCOMM MTU; the kernel frames the stream, so this only sizes our pieces.
    static constexpr int kDefaultMTU = 1013;

    explicit RFCOMMSocketLink(std::string address, Connector connect = bluetoothConnector(),
                              int mtu = kDefaultMTU);
    ~RFCOMMSocketLink() override;

    int openAsync(std::uint8_t channelID, Delegate* delegate) override;
    int mtu() const override { return mtu_; }
    int writeAsync(const std::uint8_t* data, std::uint16_t length, void* tag) override;
    void clearDelegate() override { delegate_ = nullptr; }
    void closeChannel() override;

    // socket(AF_BLUETOOTH, SOCK_STREAM, BTPROTO_RFCOMM), non-blocking, connect() to the
    // address ("AA:BB:CC:DD:EE:FF") and channel; -EINVAL for a malformed address.
    static Connector bluetoothConnector();

private:
    struct State;
    std::string address_;
    Connector connect_;
    int mtu_;
    Delegate* delegate_ = nullptr;
    std::shared_ptr<State> state_;
};

}  // namespace tidewick::app

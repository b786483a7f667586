#pragma once
// OBEX over a stream socket: a connected Unix socket pair or a TCP connection. The bytes that
// arrive and the socket's own end reach the owner through handlers; every call and every
// handler runs on the channel's strand, so an owner that lives there needs no lock.

#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kit/common/bytes.h"
#include "kit/common/runtime.h"
#include "kit/obex/obex_push_session.h"

namespace tidewick {

class OBEXSocketChannel final : public OBEXByteChannel,
                                public std::enable_shared_from_this<OBEXSocketChannel> {
public:
    using Socket = asio::generic::stream_protocol::socket;

    struct Handlers {
        std::function<void(ByteView)> onReceive;
        // The peer closed the link or it failed; never called after our own close().
        std::function<void()> onClose;
    };

    // Takes a connected socket; it works on a strand of the socket's executor.
    static std::shared_ptr<OBEXSocketChannel> make(Socket socket);
    // Connects over TCP (Nagle's delay off: every packet waits for its answer). Throws
    // std::system_error when the host cannot be resolved or reached.
    static asio::awaitable<std::shared_ptr<OBEXSocketChannel>> connect(std::string host,
                                                                       std::uint16_t port);

    ~OBEXSocketChannel() override;

    const asio::strand<Executor>& strand() const { return strand_; }
    // Starts reading. Call on the strand, once.
    void start(Handlers handlers);

    // Queued and sent in call order. Call on the strand.
    void write(ByteView bytes) override;
    // Sends what is queued, then closes; no handler runs afterwards. Call on the strand.
    void close() override;

private:
    explicit OBEXSocketChannel(Socket socket);
    asio::awaitable<void> readLoop();
    asio::awaitable<void> writeLoop();
    void closeSocket();

    asio::strand<Executor> strand_;
    Socket socket_;
    std::shared_ptr<Handlers> handlers_{};
    std::deque<Bytes> queue_{};
    bool writing_ = false;
    bool closing_ = false;
};

}  // namespace tidewick

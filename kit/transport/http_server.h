#pragma once
// The HTTP/1.1 server every LocalSend request, every request of the protocol extension and
// every pairing request reaches. It owns listening, accepting, framing and writing; routes
// belong to the one handler it is given.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/http/transport.h"
#include "kit/transport/tls_stream.h"

namespace tidewick {

class NWHTTPServer final : public HTTPServerTransport {
public:
    // The limits that keep a few peers from holding every connection slot. A peer that
    // follows HTTP never meets them: it sends a head (at most 32 KiB) in one go right after
    // a handshake of a few round trips, sends a body as fast as it can, reads the answer it
    // asked for, and expects an idle keep-alive connection to be closed at any time (it
    // reconnects, as after any server's keep-alive time-out).
    struct Options {
        // The longest a connection may go without moving a byte while the server waits on
        // the peer (body bytes, the peer taking the answer). A silent peer would otherwise
        // hold one of the few connection slots for ever.
        std::chrono::duration<double> stallTimeout = std::chrono::seconds(60);
        // The TLS handshake (from the accept) and each request head (from its first byte)
        // must be complete within this, however steadily the bytes trickle in.
        std::chrono::duration<double> headTimeout = std::chrono::seconds(10);
        // A keep-alive connection with no request in progress is closed after this long.
        std::chrono::duration<double> idleTimeout = std::chrono::seconds(30);
        // With every slot taken, a new connection takes the slot of the connection idle
        // longest between requests or, when none is, of the one longest in its handshake or
        // head, or waiting on a peer that trickles its request (a few KiB in that time), once
        // that has taken more than this. Other requests in progress are never evicted.
        std::chrono::duration<double> evictionGrace = std::chrono::seconds(2);
        // Silent and idle connections cost a socket and a few hundred bytes until their
        // first byte, so the table can be large; requests in progress hold more, but only
        // while a peer actually sends.
        std::size_t maxConnections = 256;
        // A newcomer from an address that holds this many connections outside requests (in
        // the handshake, before or in a head, idle between requests) takes the slot of that
        // address's own oldest one at once, without grace time: one address cannot fill the
        // table with silent connections, nor keep other peers waiting behind them. A peer
        // opens a few connections, one per stream of an upload at most.
        std::size_t maxWaitingPerAddress = 32;
        // Waits between the asks for a port the kernel still refuses.
        std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();
    };
    // Told once when the listener fails after it was ready; the server then accepts nothing
    // until it is stopped and started anew.
    using ListenerFailure = std::function<void(const TransportError& error)>;

    // Without an identity the server speaks plain HTTP.
    NWHTTPServer(const Executor& executor, std::shared_ptr<TLSContext> identity);
    NWHTTPServer(const Executor& executor, std::shared_ptr<TLSContext> identity, Options options);
    ~NWHTTPServer() override;

    // Listens on `port` (clamped into 0...65535; 0 picks a free port). Fails with portInUse
    // for a taken port, other for any other listener error, and other when already started.
    asio::awaitable<void> start(std::int64_t port, Handler handler) override;
    void stop() override;
    asio::awaitable<void> listenerClosed() override;

    void setListenerFailureHandler(ListenerFailure onFailure);
    // The port listened on, once started.
    std::optional<std::uint16_t> localPort() const;
    std::size_t connectionCount() const;
    // For tests: connections waiting between requests, the first to give up their slots.
    std::size_t idleConnectionCount() const;
    // For tests: the receive buffers the open connections hold, in bytes of capacity.
    std::size_t receiveBufferBytes() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tidewick

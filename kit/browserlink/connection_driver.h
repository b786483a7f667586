#pragma once
// The browser link's HTTP/1.1 server core: one driver per TCP connection cuts request heads out
// of the arriving bytes, hands each request to the link's handler as an exchange, and closes the
// connection after a malformed head, a quiet spell between requests, or the peer's end. The
// handler reads the body and answers only through the exchange. Everything runs on the link's
// serial queue; no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/browserlink/heads.h"
#include "kit/browserlink/link_queue.h"
#include "kit/common/bytes.h"

namespace tidewick {

// The byte connection under a driver. Completions arrive on the link's queue, exactly one per
// call.
class BrowserLinkConnection {
public:
    using ReceiveCompletion = std::function<void(std::optional<Bytes> bytes, bool isComplete,
                                                 std::optional<std::error_code> error)>;
    using SendCompletion = std::function<void(std::optional<std::error_code> error)>;

    virtual ~BrowserLinkConnection() = default;
    virtual std::string remoteAddress() const = 0;
    virtual void receive(std::size_t maximumLength, ReceiveCompletion completion) = 0;
    virtual void send(Bytes bytes, SendCompletion completion) = 0;
    // `length` bytes of the open file `fd` from `offset`. Here they are read and sent; a socket
    // connection hands them to the kernel without copying them through this process.
    virtual void sendFile(int fd, std::uint64_t offset, std::size_t length,
                          SendCompletion completion);
    virtual void close() = 0;
};

class HTTPExchange;

class HTTPConnectionDriver : public std::enable_shared_from_this<HTTPConnectionDriver> {
public:
    using Handler = std::function<void(std::shared_ptr<HTTPExchange>)>;
    using CloseHandler = std::function<void(HTTPConnectionDriver&)>;

    static constexpr std::size_t receiveSize = 262'144;
    static constexpr BrowserLinkQueue::Seconds idleTimeout{30.0};
    // A head that has begun must be complete within this time: a peer that sends a byte now and
    // then must not hold one of the link's few connections for ever.
    static constexpr BrowserLinkQueue::Seconds headTimeout{30.0};
    // A body that brings fewer than `bodyStallBytes` within this time has stalled and closes the
    // connection, so a client cannot hold a connection inside a request by sending nothing more,
    // nor by trickling a byte now and then. A browser on the slowest working link moves far more.
    static constexpr BrowserLinkQueue::Seconds bodyTimeout{30.0};
    static constexpr std::uint64_t bodyStallBytes = 4096;
    // The shortest time over which a body's rate is judged, so a body that has just begun is
    // not taken for a stalled one.
    static constexpr BrowserLinkQueue::Seconds bodyRateWindow{1.0};

    static std::shared_ptr<HTTPConnectionDriver> make(
        std::shared_ptr<BrowserLinkConnection> connection, std::shared_ptr<BrowserLinkQueue> queue,
        Handler handler, CloseHandler onClose);

    void start();
    void close();
    bool isClosed() const { return isClosed_; }
    // A request of this connection is being handled (its head is complete, its answer not yet).
    bool isInExchange() const { return inExchange_; }
    // Bytes per second of the body the current request is still waiting for, since its head;
    // nullopt when no body is outstanding.
    std::optional<double> bodyRate() const;
    const BrowserLinkConnection& connection() const { return *connection_; }

private:
    friend class HTTPExchange;
    struct Private {};

public:
    HTTPConnectionDriver(Private, std::shared_ptr<BrowserLinkConnection> connection,
                         std::shared_ptr<BrowserLinkQueue> queue, Handler handler,
                         CloseHandler onClose);

private:
    void processBuffer();
    void receive(std::function<void(bool)> continuation);
    void armIdleTimer();
    void errorAnswer(int status);
    Bytes takeFromBuffer(std::size_t count);

    std::shared_ptr<BrowserLinkConnection> connection_;
    std::shared_ptr<BrowserLinkQueue> queue_;
    Handler handler_;
    CloseHandler onClose_;
    Bytes buffer_;
    bool isClosed_ = false;
    bool peerFinished_ = false;
    bool inExchange_ = false;
    std::uint64_t bodyLength_ = 0;
    std::uint64_t bodyTaken_ = 0;
    BrowserLinkQueue::Seconds bodyStarted_{};
    // Where the body last showed life: its bytes taken then, and when.
    std::uint64_t bodyMarkBytes_ = 0;
    BrowserLinkQueue::Seconds bodyMarkAt_{};
    std::shared_ptr<BrowserLinkQueue::DelayedJob> idleTimer_;
    std::shared_ptr<BrowserLinkQueue::DelayedJob> headTimer_;
    std::shared_ptr<BrowserLinkQueue::DelayedJob> bodyTimer_;
};

class HTTPExchange : public std::enable_shared_from_this<HTTPExchange> {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Always held by a shared_ptr: answers and body reads keep it alive until they complete.
    HTTPExchange(BLRequestHead head, std::shared_ptr<HTTPConnectionDriver> driver,
                 std::uint64_t bodyRemaining);

    const BLRequestHead& head() const { return head_; }
    HTTPConnectionDriver& driver() const { return *driver_; }
    std::string remoteAddress() const { return driver_->connection().remoteAddress(); }
    std::uint64_t bodyRemaining() const { return bodyRemaining_; }
    bool isFinished() const { return finished_; }

    // A whole answer with its body in memory; Content-Length is set here, HEAD sends no body.
    void respond(int status, Headers headers, Bytes body, bool close = false);
    // Raw bytes of a streamed answer; the completion says whether they went out.
    void write(Bytes bytes, std::function<void(bool)> completion);
    // Raw bytes of a streamed answer taken from an open file.
    void writeFile(int fd, std::uint64_t offset, std::size_t length,
                   std::function<void(bool)> completion);
    void finish(bool close = false);
    void abort();
    // The next piece of at most `maximum` bytes; empty at the end of the body; nullopt when the
    // connection went before the body was complete.
    void readBodyChunk(std::size_t maximum, std::function<void(std::optional<Bytes>)> completion);
    void discardBody(std::function<void(bool)> completion);
    // Drops the body bytes that have already arrived, reading nothing more: a request refused
    // before its body keeps its connection when the whole body came with the head.
    void dropArrivedBody();
    void collectBody(std::function<void(std::optional<Bytes>)> completion);

private:
    bool closesAfter(bool close) const;
    void collectInto(std::shared_ptr<Bytes> collected,
                     std::function<void(std::optional<Bytes>)> completion);

    BLRequestHead head_;
    std::shared_ptr<HTTPConnectionDriver> driver_;
    std::uint64_t bodyRemaining_ = 0;
    bool finished_ = false;
};

}  // namespace tidewick

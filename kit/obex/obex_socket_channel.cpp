/*
 * Carries bytes over a stream socket with two coroutines on one strand. The read loop runs from
 * start() until the link ends or the channel closes; a write loop starts when a packet is queued
 * while none is running, and ends once the queue is empty. writing_ and closing_ tie them
 * together: close() leaves the socket open while a write loop is busy, and that loop then shuts
 * it. Each coroutine keeps the channel alive through a shared pointer.
 */
#include "kit/obex/obex_socket_channel.h"

#include <asio/experimental/as_tuple.hpp>

namespace tidewick {

namespace {

// Errors come back as values beside the byte count, so a broken link ends a loop by a plain
// return, not an exception.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// One read takes up to the largest OBEX packet.
constexpr std::size_t kReadSize = 65'536;

}  // namespace

std::shared_ptr<OBEXSocketChannel> OBEXSocketChannel::make(Socket socket) {
    return std::shared_ptr<OBEXSocketChannel>(new OBEXSocketChannel(std::move(socket)));
}

OBEXSocketChannel::OBEXSocketChannel(Socket socket)
    : strand_(asio::make_strand(socket.get_executor())), socket_(std::move(socket)) {}

OBEXSocketChannel::~OBEXSocketChannel() {
    std::error_code ignored;
    socket_.close(ignored);
}

asio::awaitable<std::shared_ptr<OBEXSocketChannel>> OBEXSocketChannel::connect(std::string host,
                                                                              std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    const auto endpoints =
        co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
    asio::ip::tcp::socket socket(executor);
    co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    co_return make(Socket(std::move(socket)));
}

void OBEXSocketChannel::start(Handlers handlers) {
    handlers_ = std::make_shared<Handlers>(std::move(handlers));
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->readLoop(); },
                   asio::detached);
}

asio::awaitable<void> OBEXSocketChannel::readLoop() {
    Bytes buffer(kReadSize);
    for (;;) {
        auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer), kTuple);
        // A handler may close the channel or drop it: hold the handlers for the call.
        const auto handlers = handlers_;
        if (closing_ || !handlers)
            co_return;
        // Bytes are handed over before the error is looked at, so data that came with it isn't
        // lost.
        if (count > 0 && handlers->onReceive)
            handlers->onReceive(ByteView(buffer.data(), count));
        if (error) {
            if (!closing_ && handlers_) {
                // Letting go of the handlers before the call makes onClose run at most once.
                handlers_.reset();
                if (handlers->onClose)
                    handlers->onClose();
            }
            co_return;
        }
    }
}

void OBEXSocketChannel::write(ByteView bytes) {
    if (closing_)
        return;
    queue_.emplace_back(bytes.begin(), bytes.end());
    // One loop at a time: two async_write calls running at once on a socket could mix their bytes.
    if (writing_)
        return;
    writing_ = true;
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->writeLoop(); },
                   asio::detached);
}

asio::awaitable<void> OBEXSocketChannel::writeLoop() {
    while (!queue_.empty()) {
        const Bytes packet = std::move(queue_.front());
        queue_.pop_front();
        auto [error, written] = co_await asio::async_write(socket_, asio::buffer(packet), kTuple);
        (void)written;
        if (error) {
            // The read side sees the broken link and reports it.
            queue_.clear();
            break;
        }
    }
    // No suspension lies between the last look at the queue and this line, so a write() on the
    // strand can't leave a packet that no loop sends.
    writing_ = false;
    if (closing_)
        closeSocket();
}

void OBEXSocketChannel::close() {
    if (closing_)
        return;
    closing_ = true;
    handlers_.reset();
    if (!writing_)
        closeSocket();
}

void OBEXSocketChannel::closeSocket() {
    std::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace tidewick

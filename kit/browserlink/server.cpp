/*
 * Listens on one IPv4 interface and moves the engine's bytes over the accepted sockets. The server
 * binds a port, accepts on the engine's strand, drops peers that the interface does not admit and
 * wraps the others in connections for the engine. A connection works in asynchronous steps that
 * keep it alive through a shared pointer, and reports the outcome through a completion. Sends also
 * run a stall timer that closes the socket. Stopping closes the listener on the strand first and
 * stops the engine afterwards.
 */
#include "kit/browserlink/server.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <sys/sendfile.h>

#include <cerrno>
#include <future>

namespace tidewick {

AsioLinkConnection::AsioLinkConnection(asio::ip::tcp::socket socket, std::string remoteAddress)
    : socket_(std::move(socket)), remoteAddress_(std::move(remoteAddress)) {}

void AsioLinkConnection::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    // At least one byte, because a read into an empty buffer completes at once with a count of 0
    // and would look like data. The handler shares the buffer, which has to outlive the read.
    auto buffer = std::make_shared<Bytes>(std::max<std::size_t>(maximumLength, 1));
    socket_.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), buffer,
                                                    completion = std::move(completion)](std::error_code error,
                                                                                        std::size_t count) {
        // The peer's orderly end is reported as a flag without an error, so callers can tell it
        // from a broken connection.
        if (error == asio::error::eof) {
            completion(std::nullopt, true, std::nullopt);
            return;
        }
        if (error) {
            completion(std::nullopt, false, error);
            return;
        }
        buffer->resize(count);
        completion(std::move(*buffer), false, std::nullopt);
    });
}

void AsioLinkConnection::send(Bytes bytes, SendCompletion completion) {
    // The bytes move into shared state because the socket reads from them after this call has
    // returned. Empty input completes inside this call, before any write.
    auto state = std::make_shared<PendingSend>(PendingSend{std::move(bytes), 0, std::move(completion),
                                                           asio::steady_timer(socket_.get_executor())});
    sendRest(std::move(state));
}

// Writes one piece and calls itself from the handler until all is sent. With 10 bytes of which the
// socket takes 4, the next round starts at byte 4 and offers 6.
void AsioLinkConnection::sendRest(std::shared_ptr<PendingSend> state) {
    if (state->sent == state->bytes.size()) {
        auto completion = std::move(state->completion);
        completion(std::nullopt);
        return;
    }
    // A peer that takes no byte for this long is gone or holding the connection on purpose.
    state->stallTimer.expires_after(sendStallTimeout);
    // Holds the connection weakly, so a waiting timer does not prolong its life. Cancelling the
    // timer delivers an error here, and then nothing is closed. Each piece starts a new 30
    // seconds, so a slow peer that keeps taking bytes is not cut off.
    state->stallTimer.async_wait([weak = weak_from_this()](std::error_code error) {
        if (auto self = weak.lock(); self && !error)
            self->close();
    });
    socket_.async_write_some(asio::buffer(state->bytes.data() + state->sent, state->bytes.size() - state->sent),
                             [self = shared_from_this(), state](std::error_code error, std::size_t count) {
                                 state->stallTimer.cancel();
                                 if (error) {
                                     auto completion = std::move(state->completion);
                                     completion(error);
                                     return;
                                 }
                                 state->sent += count;
                                 self->sendRest(state);
                             });
}

// The descriptor is borrowed: nothing here closes it, so it must stay open until the completion
// has run.
void AsioLinkConnection::sendFile(int fd, std::uint64_t offset, std::size_t length, SendCompletion completion) {
    std::error_code error;
    // Without this, sendfile could block the strand's thread on a full socket instead of returning
    // EAGAIN.
    socket_.native_non_blocking(true, error);
    if (error) {
        completion(error);
        return;
    }
    sendFileRest(std::make_shared<PendingFileSend>(
        PendingFileSend{fd, offset, length, std::move(completion), asio::steady_timer(socket_.get_executor())}));
}

// Sends as much as the socket takes without waiting, then resumes from its handler once there is
// room. Offset and remaining move together: after 60 of 100 bytes, the next call asks for 40 at
// offset + 60. A length of 0 completes with success at once.
void AsioLinkConnection::sendFileRest(std::shared_ptr<PendingFileSend> state) {
    while (state->remaining > 0) {
        // sendfile gets a copy of the offset and leaves the descriptor's own file position alone,
        // so progress lives only in the state.
        off_t offset = static_cast<off_t>(state->offset);
        const ssize_t sent = ::sendfile(socket_.native_handle(), state->fd, &offset, state->remaining);
        if (sent > 0) {
            state->offset += static_cast<std::uint64_t>(sent);
            state->remaining -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            state->stallTimer.expires_after(sendStallTimeout);
            state->stallTimer.async_wait([weak = weak_from_this()](std::error_code error) {
                if (auto self = weak.lock(); self && !error)
                    self->close();
            });
            // Waits for room only and moves no bytes, so the counters are still right when the
            // loop is entered again.
            socket_.async_wait(asio::ip::tcp::socket::wait_write,
                               [self = shared_from_this(), state](std::error_code error) {
                                   state->stallTimer.cancel();
                                   if (error) {
                                       auto completion = std::move(state->completion);
                                       completion(error);
                                   } else {
                                       self->sendFileRest(state);
                                   }
                               });
            return;
        }
        // The file ended early (it shrank) or the socket failed.
        auto completion = std::move(state->completion);
        // A return of 0 sets no errno, hence the fixed I/O error for that case.
        completion(std::make_error_code(sent == 0 ? std::errc::io_error : static_cast<std::errc>(errno)));
        return;
    }
    auto completion = std::move(state->completion);
    completion(std::nullopt);
}

// Errors are dropped, so closing twice has no further effect. Reads and writes still pending
// complete with an error, which is how a stalled send reaches its completion.
void AsioLinkConnection::close() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// An address with the ::ffff: prefix yields its last four bytes as IPv4. acceptNext takes the
// empty result as a refusal.
std::string browserLinkPeerAddress(const asio::ip::address& address) {
    if (address.is_v4())
        return address.to_v4().to_string();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return {};
}

BrowserLinkServer::BrowserLinkServer(std::shared_ptr<BrowserLinkEngine> engine, BrowserLinkInterface interface,
                                     asio::any_io_executor mainExecutor)
    : engine_(std::move(engine)), interface_(std::move(interface)), mainExecutor_(std::move(mainExecutor)) {}

void BrowserLinkServer::start(Completion completion) {
    // Every outcome is posted, so the completion does not run inside start.
    auto report = [this, completion = std::move(completion)](Result result) {
        asio::post(mainExecutor_, [completion, result = std::move(result)] { completion(result); });
    };
    auto* queue = dynamic_cast<AsioLinkQueue*>(engine_->queue().get());
    if (queue == nullptr) {
        report(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    std::error_code error;
    const auto address = asio::ip::make_address_v4(interface_.address, error);
    if (error) {
        report(error);
        return;
    }
    auto listener = std::make_shared<asio::ip::tcp::acceptor>(queue->strand());
    // Port 0 lets the system choose a free port, which is read back below for the URL.
    const asio::ip::tcp::endpoint endpoint(address, 0);
    // Each step runs only if the one before it succeeded, so the first error is the one reported.
    listener->open(endpoint.protocol(), error);
    if (!error)
        listener->set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        listener->bind(endpoint, error);
    if (!error)
        listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        report(error);
        return;
    }
    const auto port = listener->local_endpoint(error).port();
    if (error || port == 0) {
        report(std::make_error_code(std::errc::address_not_available));
        return;
    }
    // Must be set before the posted job runs, since acceptNext returns at once without a listener.
    listener_ = listener;
    asio::post(queue->strand(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->acceptNext();
    });
    report("http://" + interface_.address + ":" + std::to_string(port) + engine_->path());
}

void BrowserLinkServer::acceptNext() {
    auto listener = listener_;
    if (!listener)
        return;
    // The handler shares the listener but holds the server weakly, so a pending accept does not
    // keep the server alive. After stop has closed the listener the loop ends here, while other
    // accept errors just lead to the next accept.
    listener->async_accept([weak = weak_from_this(), listener](std::error_code error, asio::ip::tcp::socket socket) {
        auto self = weak.lock();
        if (!self || !listener->is_open())
            return;
        if (!error) {
            std::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            const std::string peer = ignored ? std::string() : browserLinkPeerAddress(remote.address());
            if (peer.empty() || !self->interface_.admits(peer)) {
                socket.close(ignored);
            } else {
                self->engine_->accept(std::make_shared<AsioLinkConnection>(std::move(socket), peer));
            }
        }
        self->acceptNext();
    });
}

void BrowserLinkServer::stop() {
    // Moving the pointer out leaves it null, so a second stop skips this block. The cast needs no
    // check, because start sets the listener only after the same cast succeeded.
    if (auto listener = std::move(listener_)) {
        auto* queue = dynamic_cast<AsioLinkQueue*>(engine_->queue().get());
        std::promise<void> closed;
        asio::post(queue->strand(), [listener, &closed] {
            std::error_code ignored;
            listener->close(ignored);
            closed.set_value();
        });
        // The posted job refers to the promise on this stack, so the wait must not be left out. It
        // also needs a thread that is still running the strand.
        closed.get_future().wait();
    }
    engine_->stop();
}

}  // namespace tidewick

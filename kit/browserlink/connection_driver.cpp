/*
 * Runs the request cycle of one HTTP connection over a single shared byte buffer. The driver
 * appends received bytes to it and tries to parse a head; a complete head turns into an exchange
 * for the handler, and whatever follows the head stays buffered as body or as the next request.
 * The exchange takes its body from that same buffer and, once its answer has gone out, either
 * closes the connection or posts another round of parsing. Head and body reading therefore
 * alternate and do not overlap: the driver asks for no more head bytes until the exchange
 * finishes. An answer must end in respond, finish or abort.
 */
#include "kit/browserlink/connection_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kit/common/ascii.h"

namespace tidewick {

// Reads the whole range into memory before anything is sent, so a failed read reports an error
// without part of the range going out. pread takes an explicit offset and leaves the descriptor's
// own file position alone.
void BrowserLinkConnection::sendFile(int fd, std::uint64_t offset, std::size_t length,
                                     SendCompletion completion) {
    Bytes bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        // A signal interrupted the read before it moved any bytes, so the same range is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before `length` bytes were read. It sets no errno, so it is
        // reported as io_error; a negative result carries errno itself.
        if (got <= 0) {
            completion(std::make_error_code(got == 0 ? std::errc::io_error
                                                     : static_cast<std::errc>(errno)));
            return;
        }
        done += static_cast<std::size_t>(got);
    }
    send(std::move(bytes), std::move(completion));
}

// The returned pointer has to be kept by the caller: timers and receives hold the driver weakly,
// and only an exchange holds it strongly. The Private tag leaves the constructor public for
// make_shared while outside code cannot name the argument it needs.
std::shared_ptr<HTTPConnectionDriver> HTTPConnectionDriver::make(
    std::shared_ptr<BrowserLinkConnection> connection, std::shared_ptr<BrowserLinkQueue> queue,
    Handler handler, CloseHandler onClose) {
    return std::make_shared<HTTPConnectionDriver>(
        Private{}, std::move(connection), std::move(queue), std::move(handler), std::move(onClose));
}

HTTPConnectionDriver::HTTPConnectionDriver(Private,
                                           std::shared_ptr<BrowserLinkConnection> connection,
                                           std::shared_ptr<BrowserLinkQueue> queue, Handler handler,
                                           CloseHandler onClose)
    : connection_(std::move(connection)),
      queue_(std::move(queue)),
      handler_(std::move(handler)),
      onClose_(std::move(onClose)) {}

void HTTPConnectionDriver::start() {
    processBuffer();
}

void HTTPConnectionDriver::close() {
    if (isClosed_)
        return;
    // Set before the connection and onClose_ are called, so a close() that comes back from either
    // returns at once and onClose_ runs one time at most.
    isClosed_ = true;
    if (idleTimer_)
        idleTimer_->cancel();
    if (headTimer_)
        headTimer_->cancel();
    if (bodyTimer_)
        bodyTimer_->cancel();
    connection_->close();
    if (onClose_)
        onClose_(*this);
}

// `count` must not exceed the buffer's size; callers pass the parsed head's length or a minimum
// that includes that size.
Bytes HTTPConnectionDriver::takeFromBuffer(std::size_t count) {
    Bytes taken(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    // Fresh storage, so a long-lived connection does not keep consumed bytes alive.
    buffer_ = Bytes(buffer_.begin() + static_cast<std::ptrdiff_t>(count), buffer_.end());
    return taken;
}

// One round of head parsing: answers an error, starts an exchange, or waits for more bytes and
// runs again. It is entered from start(), after a receive, and after an exchange that keeps the
// connection.
void HTTPConnectionDriver::processBuffer() {
    if (isClosed_)
        return;
    const auto result = BLHeadParser::parse(buffer_);
    switch (result.kind) {
        case BLHeadParser::Result::Kind::tooLarge:
            errorAnswer(431);
            return;
        case BLHeadParser::Result::Kind::invalid:
            errorAnswer(400);
            return;
        case BLHeadParser::Result::Kind::complete: {
            if (idleTimer_)
                idleTimer_->cancel();
            if (headTimer_)
                headTimer_->cancel();
            // Cleared as well as cancelled, because a new head timer is armed only when this
            // pointer is null; the next request on the connection needs its own.
            headTimer_.reset();
            // Only the head is removed. Body bytes that came in the same receive stay at the front
            // of the buffer, where readBodyChunk finds them first.
            takeFromBuffer(result.consumed);
            // Chunked bodies are not decoded here, so the client is told that a length is
            // required.
            if (result.head.hasChunkedBody()) {
                errorAnswer(411);
                return;
            }
            // Another transfer coding would frame the body in a way this server does not read.
            if (result.head.header("transfer-encoding")) {
                errorAnswer(400);
                return;
            }
            const auto length = result.head.contentLength();
            if (length.kind == BLRequestHead::ContentLength::Kind::invalid) {
                errorAnswer(400);
                return;
            }
            // The exchange state and body counters must be in place before handler_ runs, since
            // the handler may read the body or answer within that very call. A request without
            // Content-Length counts as having a body of 0 bytes.
            inExchange_ = true;
            bodyLength_ =
                length.kind == BLRequestHead::ContentLength::Kind::length ? length.value : 0;
            bodyTaken_ = 0;
            bodyStarted_ = queue_->now();
            bodyMarkBytes_ = 0;
            bodyMarkAt_ = bodyStarted_;
            auto exchange =
                std::make_shared<HTTPExchange>(result.head, shared_from_this(), bodyLength_);
            handler_(std::move(exchange));
            return;
        }
        case BLHeadParser::Result::Kind::needMoreData:
            break;
    }
    if (buffer_.empty()) {
        armIdleTimer();
    } else if (!headTimer_) {
        // Armed once per head and not restarted by later bytes, so the limit runs from the first
        // round that found a partial head. A peer sending one byte every 10 seconds is still
        // closed after 30.
        std::weak_ptr<HTTPConnectionDriver> weak = weak_from_this();
        headTimer_ = queue_->postAfter(headTimeout, [weak] {
            if (auto self = weak.lock(); self && !self->inExchange_ && !self->buffer_.empty())
                self->close();
        });
    }
    if (isClosed_)
        return;
    // The peer has ended its side with the head still incomplete, so no further bytes can finish
    // it.
    if (peerFinished_) {
        close();
        return;
    }
    std::weak_ptr<HTTPConnectionDriver> weak = weak_from_this();
    receive([weak](bool more) {
        if (auto self = weak.lock(); self && more)
            self->processBuffer();
    });
}

// Waits until at least one byte has been added to the buffer, then calls the continuation with
// true; false means the connection is closed or the driver gone. The weak pointer avoids a cycle
// in which the connection's pending completion would own the driver that owns the connection.
void HTTPConnectionDriver::receive(std::function<void(bool)> continuation) {
    std::weak_ptr<HTTPConnectionDriver> weak = weak_from_this();
    connection_->receive(receiveSize, [weak, continuation = std::move(continuation)](
                                          std::optional<Bytes> bytes, bool isComplete,
                                          std::optional<std::error_code> error) mutable {
        auto self = weak.lock();
        if (!self || self->isClosed_) {
            continuation(false);
            return;
        }
        if (bytes)
            self->buffer_.insert(self->buffer_.end(), bytes->begin(), bytes->end());
        // Remembered rather than acted on at once: the last bytes may arrive together with the end
        // and still hold a full request or the rest of a body.
        if (isComplete)
            self->peerFinished_ = true;
        if (error) {
            self->close();
            continuation(false);
        } else if (bytes && !bytes->empty()) {
            continuation(true);
        } else if (isComplete || self->peerFinished_) {
            self->close();
            continuation(false);
        } else {
            // An empty receive with neither an end nor an error brings no progress, so it is
            // repeated with the same continuation.
            self->receive(std::move(continuation));
        }
    });
}

std::optional<double> HTTPConnectionDriver::bodyRate() const {
    if (!inExchange_ || bodyTaken_ >= bodyLength_)
        return std::nullopt;
    // With 500,000 bytes taken after 0.25 seconds, elapsed is raised to 1 second and the rate is
    // 500,000 rather than 2,000,000. The lower bound also prevents a division by zero.
    const auto elapsed = std::max(queue_->now() - bodyStarted_, bodyRateWindow);
    return static_cast<double>(bodyTaken_) / elapsed.count();
}

void HTTPConnectionDriver::armIdleTimer() {
    if (idleTimer_)
        idleTimer_->cancel();
    std::weak_ptr<HTTPConnectionDriver> weak = weak_from_this();
    // The conditions are checked again when the timer fires, because a partial head or an exchange
    // may have begun since; a partial head is then left to the head timer.
    idleTimer_ = queue_->postAfter(idleTimeout, [weak] {
        if (auto self = weak.lock(); self && self->buffer_.empty() && !self->inExchange_)
            self->close();
    });
}

// Answers without an exchange and closes once the send completes. Callers return without another
// receive, so bytes behind a rejected head are not parsed.
void HTTPConnectionDriver::errorAnswer(int status) {
    const Bytes body = toBytes(BLResponseHead::reason(status));
    BLResponseHead head{status,
                        {{"Content-Type", "text/plain; charset=utf-8"},
                         {"Content-Length", std::to_string(body.size())},
                         {"Connection", "close"}}};
    Bytes wire = head.serialized();
    wire.insert(wire.end(), body.begin(), body.end());
    std::weak_ptr<HTTPConnectionDriver> weak = weak_from_this();
    connection_->send(std::move(wire), [weak](std::optional<std::error_code>) {
        if (auto self = weak.lock())
            self->close();
    });
}

HTTPExchange::HTTPExchange(BLRequestHead head, std::shared_ptr<HTTPConnectionDriver> driver,
                           std::uint64_t bodyRemaining)
    : head_(std::move(head)), driver_(std::move(driver)), bodyRemaining_(bodyRemaining) {}

// Unread body bytes also force a close: on a kept connection they would be parsed as the next
// request's head.
bool HTTPExchange::closesAfter(bool close) const {
    return close || !head_.wantsKeepAlive() || bodyRemaining_ != 0;
}

void HTTPExchange::respond(int status, Headers headers, Bytes body, bool close) {
    BLResponseHead head{status, std::move(headers)};
    // Removes a caller's Content-Length in whatever letter case, so that the one added below is
    // the only one. For HEAD it still gives the size of the body that is left out.
    std::erase_if(head.headers, [](const auto& pair) {
        return ascii::equalsIgnoringCase(pair.first, "Content-Length");
    });
    head.headers.emplace_back("Content-Length", std::to_string(body.size()));
    if (driver_->isClosed()) {
        finished_ = true;
        return;
    }
    if (closesAfter(close))
        head.headers.emplace_back("Connection", "close");
    Bytes wire = head.serialized();
    if (head_.method != "HEAD")
        wire.insert(wire.end(), body.begin(), body.end());
    // finish waits for the send's completion, so closing does not overtake the answer. The
    // captured pointer keeps the exchange alive until then.
    driver_->connection_->send(std::move(wire),
                               [self = shared_from_this(), close](std::optional<std::error_code>) {
                                   self->finish(close);
                               });
}

// Sends without marking the exchange finished; a streamed answer still needs finish or abort
// afterwards.
void HTTPExchange::write(Bytes bytes, std::function<void(bool)> completion) {
    driver_->connection_->send(std::move(bytes),
                               [completion = std::move(completion)](
                                   std::optional<std::error_code> error) { completion(!error); });
}

void HTTPExchange::writeFile(int fd, std::uint64_t offset, std::size_t length,
                             std::function<void(bool)> completion) {
    driver_->connection_->sendFile(
        fd, offset, length,
        [completion = std::move(completion)](std::optional<std::error_code> error) {
            completion(!error);
        });
}

void HTTPExchange::finish(bool close) {
    if (finished_)
        return;
    finished_ = true;
    if (!closesAfter(close)) {
        driver_->inExchange_ = false;
        std::weak_ptr<HTTPConnectionDriver> weak = driver_;
        // Posted instead of called directly, so with several requests already buffered the next
        // handler does not run nested inside this one's completion.
        driver_->queue_->post([weak] {
            if (auto driver = weak.lock())
                driver->processBuffer();
        });
    } else {
        driver_->close();
    }
}

void HTTPExchange::abort() {
    // Set first, so that a send completion arriving later finds the exchange finished and its
    // finish does nothing.
    finished_ = true;
    driver_->close();
}

void HTTPExchange::readBodyChunk(std::size_t maximum,
                                 std::function<void(std::optional<Bytes>)> completion) {
    if (bodyRemaining_ == 0) {
        completion(Bytes{});
        return;
    }
    auto& buffer = driver_->buffer_;
    // Buffered bytes are handed out before the closed check, so data that arrived ahead of a close
    // still reaches the reader.
    if (!buffer.empty()) {
        // Example: maximum 262,144, 1,000 bytes remaining and 1,500 buffered give n = 1,000,
        // leaving 500 for the next request. A maximum of 0 counts as 1, because an empty piece
        // means the end of the body.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
            {std::max<std::size_t>(maximum, 1), bodyRemaining_, buffer.size()}));
        bodyRemaining_ -= n;
        driver_->bodyTaken_ += n;
        completion(driver_->takeFromBuffer(n));
        return;
    }
    if (driver_->isClosed()) {
        completion(std::nullopt);
        return;
    }
    if (driver_->peerFinished_) {
        driver_->close();
        completion(std::nullopt);
        return;
    }
    if (driver_->bodyTimer_)
        driver_->bodyTimer_->cancel();
    auto& driver = *driver_;
    const auto moment = driver.queue_->now();
    // The deadline moves only after 4,096 new bytes. With 3,000 bytes taken by second 10 the mark
    // stays at 0 and 20 seconds are left; with 5,000 by second 12 the mark moves there and the
    // full 30 apply.
    if (driver.bodyTaken_ - driver.bodyMarkBytes_ >= HTTPConnectionDriver::bodyStallBytes) {
        driver.bodyMarkBytes_ = driver.bodyTaken_;
        driver.bodyMarkAt_ = moment;
    }
    const auto left = std::max(driver.bodyMarkAt_ + HTTPConnectionDriver::bodyTimeout - moment,
                               BrowserLinkQueue::Seconds(0));
    std::weak_ptr<HTTPConnectionDriver> weak = driver_;
    driver_->bodyTimer_ = driver_->queue_->postAfter(left, [weak] {
        if (auto driver = weak.lock())
            driver->close();
    });
    driver_->receive([self = shared_from_this(), maximum,
                      completion = std::move(completion)](bool more) mutable {
        // Stopped as soon as the receive ends, so it cannot close the connection while the handler
        // works on the piece.
        if (auto& timer = self->driver_->bodyTimer_) {
            timer->cancel();
            timer.reset();
        }
        if (more)
            self->readBodyChunk(maximum, std::move(completion));
        else
            completion(std::nullopt);
    });
}

void HTTPExchange::discardBody(std::function<void(bool)> completion) {
    readBodyChunk(HTTPConnectionDriver::receiveSize,
                  [self = shared_from_this(),
                   completion = std::move(completion)](std::optional<Bytes> piece) mutable {
                      if (!piece)
                          completion(false);
                      else if (piece->empty())
                          completion(true);
                      else
                          self->discardBody(std::move(completion));
                  });
}

// If 4,000 bytes of a 10,000-byte body have arrived, 6,000 remain and closesAfter will close the
// connection; if all have arrived, it can be kept.
void HTTPExchange::dropArrivedBody() {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bodyRemaining_, driver_->buffer_.size()));
    bodyRemaining_ -= n;
    driver_->bodyTaken_ += n;
    driver_->takeFromBuffer(n);
}

void HTTPExchange::collectBody(std::function<void(std::optional<Bytes>)> completion) {
    collectInto(std::make_shared<Bytes>(), std::move(completion));
}

// Each step passes the same shared buffer on to the next read. If the connection goes early, the
// partial body is dropped and the completion gets nullopt.
void HTTPExchange::collectInto(std::shared_ptr<Bytes> collected,
                               std::function<void(std::optional<Bytes>)> completion) {
    readBodyChunk(HTTPConnectionDriver::receiveSize,
                  [self = shared_from_this(), collected,
                   completion = std::move(completion)](std::optional<Bytes> piece) mutable {
                      if (!piece) {
                          completion(std::nullopt);
                      } else if (piece->empty()) {
                          completion(std::move(*collected));
                      } else {
                          collected->insert(collected->end(), piece->begin(), piece->end());
                          self->collectInto(collected, std::move(completion));
                      }
                  });
}

}  // namespace tidewick

#pragma once
// A request body the test lets arrive: bytes reach the "connection" (its count grows) before
// they are handed on, a piece goes out only when the test says, and an abort ends a pending
// read the way the live server does.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "kit/common/one_shot.h"
#include "kit/http/http_body_reader.h"
#include "kit/http/http_request.h"

namespace tidewick::testing {

class HeldBody final : public HTTPBodyReader {
public:
    asio::awaitable<std::optional<Bytes>> next() override {
        std::shared_ptr<OneShot<std::optional<Bytes>>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (aborted_)
                throw HTTPError(HTTPErrorKind::connectionClosed);
            if (!queue_.empty()) {
                auto piece = std::move(queue_.front());
                queue_.pop_front();
                co_return piece;
            }
            waiting_ = OneShot<std::optional<Bytes>>::make();
            waiting = waiting_;
        }
        co_return co_await waiting->wait();
    }
    std::optional<std::uint64_t> arrivedBytes() const override {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void abort() override {
        std::shared_ptr<OneShot<std::optional<Bytes>>> waiting;
        {
            std::lock_guard lock(mutex_);
            aborted_ = true;
            waiting = std::exchange(waiting_, nullptr);
        }
        if (waiting)
            waiting->fail(std::make_exception_ptr(HTTPError(HTTPErrorKind::connectionClosed)));
    }

    // `count` more bytes reached the connection, not yet handed on.
    void arrive(std::uint64_t count) {
        std::lock_guard lock(mutex_);
        arrived_ += count;
    }
    // Hands on a piece (its bytes counted as arrived before), or the end of the body.
    void hand(std::optional<Bytes> piece) {
        std::shared_ptr<OneShot<std::optional<Bytes>>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting = std::exchange(waiting_, nullptr);
            if (!waiting) {
                queue_.push_back(std::move(piece));
                return;
            }
        }
        waiting->complete(std::move(piece));
    }
    // Whether a read waits for the next piece.
    bool reading() const {
        std::lock_guard lock(mutex_);
        return waiting_ != nullptr;
    }
    bool aborted() const {
        std::lock_guard lock(mutex_);
        return aborted_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t arrived_ = 0;
    bool aborted_ = false;
    std::deque<std::optional<Bytes>> queue_;
    std::shared_ptr<OneShot<std::optional<Bytes>>> waiting_;
};

}  // namespace tidewick::testing

#pragma once
// A one-shot completion: the first `complete` or `fail` wins and resumes every waiter exactly
// once; later calls are ignored and say so by returning false. Hold it by shared_ptr so
// callbacks of other threads can outlive the waiting coroutine.

#include <asio.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "kit/common/runtime.h"

namespace tidewick {

template <typename T = std::monostate>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
    struct Private {};

public:
    explicit OneShot(Private) {}
    static std::shared_ptr<OneShot> make() { return std::make_shared<OneShot>(Private{}); }

    bool complete(T value) { return settle(nullptr, std::move(value)); }
    bool fail(std::exception_ptr error) { return settle(error, std::nullopt); }

    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Resolves with the value, or rethrows the failure. Any number of waiters.
    asio::awaitable<T> wait() {
        auto self = this->shared_from_this();
        auto registrar = [self](Resume<T> resume) {
            std::unique_lock lock(self->mutex_);
            if (!self->done_) {
                self->waiters_.push_back(std::move(resume));
                return;
            }
            auto error = self->error_;
            T value = self->value_ ? *self->value_ : T{};
            lock.unlock();
            resume(error, std::move(value));
        };
        co_return co_await suspend<T>(std::move(registrar));
    }

private:
    bool settle(std::exception_ptr error, std::optional<T> value) {
        auto self = this->shared_from_this();  // the waiters below read the kept value
        std::vector<Resume<T>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) return false;
            done_ = true;
            error_ = error;
            value_ = std::move(value);
            waiters.swap(waiters_);
        }
        // Settled for good: `value_` never changes again, so it is read without the lock. Each
        // waiter gets its own copy; the kept value, moved in, serves those that wait later.
        for (auto& waiter : waiters) waiter(error, value_ ? T(*value_) : T{});
        return true;
    }

    mutable std::mutex mutex_;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<T> value_;
    std::vector<Resume<T>> waiters_;
};

}  // namespace tidewick

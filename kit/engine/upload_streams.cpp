/*
 * Three lock-guarded helpers for uploads that run in parallel. One bounds concurrency by parking
 * callers as stored resume callbacks, one adds per-stream byte counts to a settled base, and one
 * feeds the newest count to a slow sink through a single detached coroutine. Stored callbacks are
 * called only after the lock is dropped, so a coroutine that resumes at once can re-enter the same
 * object without deadlock.
 */
#include "kit/engine/upload_streams.h"

#include <algorithm>

namespace tidewick {

StreamLimiter::StreamLimiter(std::int64_t slots) : available_(std::max<std::int64_t>(1, slots)) {}

asio::awaitable<void> StreamLimiter::acquire() {
    {
        std::lock_guard lock(lock_);
        if (available_ >= 1) {
            --available_;
            co_return;
        }
    }
    // Looks at the count again under the lock: a release between the first check and this point
    // finds no waiter and only raises the count, so queueing blindly could leave the caller asleep
    // beside a free slot.
    auto registrar = [this](Resume<std::monostate> resume) {
        std::unique_lock lock(lock_);
        if (available_ >= 1) {  // a slot came free meanwhile
            --available_;
            lock.unlock();
            resume(nullptr, {});
            return;
        }
        waiters_.push_back(std::move(resume));
    };
    co_await suspend<std::monostate>(std::move(registrar));
}

asio::awaitable<StreamLimiter::Slot> StreamLimiter::slot() {
    co_await acquire();
    co_return Slot(*this);
}

void StreamLimiter::release() {
    std::unique_lock lock(lock_);
    if (waiters_.empty()) {
        ++available_;
        return;
    }
    // The count stays unchanged on a hand-over. With one slot held and one waiter it remains 0, so
    // a newcomer cannot overtake the waiter.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next(nullptr, {});  // the slot passes straight to the oldest waiter
}

std::int64_t StreamLimiter::available() const {
    std::lock_guard lock(lock_);
    return available_;
}

std::size_t StreamLimiter::waiting() const {
    std::lock_guard lock(lock_);
    return waiters_.size();
}

RangeProgress::RangeProgress(std::int64_t base) : base_(base) {}

// Expects the caller to hold lock_, which is not recursive; calling total() from update or finish
// would deadlock.
std::int64_t RangeProgress::totalLocked() const {
    std::int64_t sum = base_;
    for (const auto& [stream, bytes] : running_)
        sum += bytes;
    return sum;
}

std::int64_t RangeProgress::update(int stream, std::int64_t bytes) {
    std::lock_guard lock(lock_);
    running_[stream] = bytes;
    return totalLocked();
}

// Replaces the running figure with the final one under one lock, so no reader sees the range twice
// or not at all. Base 100 with 40 running, finished at 50, gives 150.
std::int64_t RangeProgress::finish(int stream, std::int64_t bytes) {
    std::lock_guard lock(lock_);
    running_.erase(stream);
    base_ += bytes;
    return totalLocked();
}

std::int64_t RangeProgress::total() const {
    std::lock_guard lock(lock_);
    return totalLocked();
}

std::shared_ptr<ProgressRelay> ProgressRelay::make(const Executor& executor, Sink sink) {
    return std::make_shared<ProgressRelay>(Private{}, executor, std::move(sink));
}

ProgressRelay::ProgressRelay(Private, const Executor& executor, Sink sink)
    : executor_(executor), sink_(std::move(sink)) {}

void ProgressRelay::report(std::int64_t count) {
    {
        std::lock_guard lock(lock_);
        latest_ = count;
        if (inFlight_)
            return;  // the running drain delivers it, or a newer count
        inFlight_ = true;
    }
    spawnDetached(executor_, drain(shared_from_this()));
}

asio::awaitable<void> ProgressRelay::drain(std::shared_ptr<ProgressRelay> relay) {
    for (;;) {
        std::int64_t count = 0;
        {
            std::unique_lock lock(relay->lock_);
            // Finding nothing pending and clearing the flag share one locked section; otherwise a
            // report in between would rely on a drain that is about to end, and its count would be
            // stranded.
            if (!relay->latest_) {
                relay->inFlight_ = false;
                auto waiters = std::move(relay->idleWaiters_);
                relay->idleWaiters_.clear();
                lock.unlock();
                for (auto& waiter : waiters)
                    waiter(nullptr, {});
                co_return;
            }
            count = *std::exchange(relay->latest_, std::nullopt);
        }
        // An escaping exception would end the loop with inFlight_ still set, and untilIdle would
        // never resume.
        try {
            co_await relay->sink_(count);
        } catch (...) {
        }
    }
}

bool ProgressRelay::isIdle() const {
    std::lock_guard lock(lock_);
    return !inFlight_;
}

asio::awaitable<void> ProgressRelay::untilIdle() {
    auto relay = shared_from_this();
    auto registrar = [relay](Resume<std::monostate> resume) {
        std::unique_lock lock(relay->lock_);
        if (relay->inFlight_) {
            relay->idleWaiters_.push_back(std::move(resume));
            return;
        }
        lock.unlock();
        resume(nullptr, {});
    };
    co_await suspend<std::monostate>(std::move(registrar));
}

}  // namespace tidewick

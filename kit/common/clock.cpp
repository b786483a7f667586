/*
 * Supplies the shared real clock and sleeper, and a hand-driven time source whose sleepers wait in
 * a map. In both sleepers the coroutine hands its resumption to a registrar; the wake-up by time
 * and the token's callback then compete to take it under a mutex, and the loser does nothing.
 * Resuming and registering with the token happen outside that mutex, because either can run code
 * that locks it again.
 */
#include "kit/common/clock.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "kit/common/error.h"

namespace tidewick {

std::shared_ptr<SystemClock> SystemClock::shared() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<AsioSleeper> AsioSleeper::shared() {
    static auto sleeper = std::make_shared<AsioSleeper>();
    return sleeper;
}

asio::awaitable<void> AsioSleeper::sleep(Seconds duration, CancellationToken token) {
    token.throwIfCancelled();
    if (duration.count() <= 0)
        co_return;
    // The timer and the token race to resume the sleeper; the first wins. The mutex keeps the
    // timer's own calls (wait here, cancel from the cancelling thread) from overlapping.
    struct State {
        std::mutex mutex;
        std::optional<asio::steady_timer> timer;
        Resume<std::monostate> resume;
        CancellationToken::Registration registration;
    };
    // Only the timer's handler owns the state while the sleeper waits: the state holds the
    // sleeper's resumption, so a strong reference from here would keep both alive for ever
    // when the io_context goes away before the timer fires.
    auto owned = std::make_shared<State>();
    std::weak_ptr<State> weak = owned;
    auto executor = co_await asio::this_coro::executor;
    auto registrar = [state = std::move(owned), executor, duration,
                      token](Resume<std::monostate> resume) {
        std::unique_lock lock(state->mutex);
        state->resume = std::move(resume);
        state->timer.emplace(
            executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
        state->timer->async_wait([state](std::error_code) {
            std::unique_lock lock(state->mutex);
            auto resume = std::move(state->resume);
            lock.unlock();
            if (resume)
                resume(nullptr, {});
        });
        lock.unlock();
        auto registration = token.onCancel([weak = std::weak_ptr(state)] {
            auto state = weak.lock();
            if (!state)
                return;
            std::unique_lock lock(state->mutex);
            auto resume = std::move(state->resume);
            // Makes the timer's handler run early; it ignores the error code, finds the resumption
            // already taken and lets go of the state.
            if (resume && state->timer)
                state->timer->cancel();
            lock.unlock();
            if (resume)
                resume(std::make_exception_ptr(CancelledError()), {});
        });
        lock.lock();
        state->registration = std::move(registration);
    };
    co_await suspend<std::monostate>(std::move(registrar));
    if (auto state = weak.lock())
        state->registration.reset();
}

ManualTime::ManualTime(Timestamp start) : now_(start) {}

Timestamp ManualTime::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

asio::awaitable<void> ManualTime::sleep(Seconds duration, CancellationToken token) {
    token.throwIfCancelled();
    // A sleep that ends at once takes no number, so sleepsBegun does not count it.
    if (duration.count() <= 0)
        co_return;
    auto registrar = [this, duration, token](Resume<std::monostate> resume) {
        std::unique_lock lock(mutex_);
        // Deadline first, number second: the map's order is the wake order, and equal deadlines
        // stay distinct. From time 100, sleeps of 5 and then 3 seconds get the keys (105, 0) and
        // (103, 1), so the second wakes first.
        auto key = std::make_pair(now_ + duration, nextSequence_++);
        waiters_[key].resume = std::move(resume);
        lock.unlock();
        // Registered outside the lock: an already cancelled token calls back at once.
        auto registration = token.onCancel([this, key] {
            std::unique_lock lock(mutex_);
            // Extracting settles the race: an empty node means wakeDue has already taken this
            // waiter.
            auto node = waiters_.extract(key);
            lock.unlock();
            if (!node.empty())
                node.mapped().resume(std::make_exception_ptr(CancelledError()), {});
        });
        lock.lock();
        // The waiter may have been woken or cancelled between the two locks; the registration is
        // then not stored and unregisters itself on leaving this scope.
        if (auto it = waiters_.find(key); it != waiters_.end())
            it->second.registration = std::move(registration);
    };
    co_await suspend<std::monostate>(std::move(registrar));
}

void ManualTime::advance(Seconds by) {
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    wakeDue();
}

void ManualTime::set(Timestamp time) {
    {
        std::lock_guard lock(mutex_);
        now_ = time;
    }
    wakeDue();
}

std::size_t ManualTime::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

std::uint64_t ManualTime::sleepsBegun() const {
    std::lock_guard lock(mutex_);
    return nextSequence_;
}

// Numbers start at 0 and sleepsBegun returns the next one to be given, so a mark of 3 matches
// waiters numbered 3 and up. A sleep that has already ended is no longer in the map and does not
// count.
bool ManualTime::sleepingSince(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    return std::any_of(waiters_.begin(), waiters_.end(),
                       [mark](const auto& waiter) { return waiter.first.second >= mark; });
}

// Takes the due waiters out under the lock and resumes them after it, since a resumed coroutine
// may call now or sleep, which lock the same mutex. The earliest deadline is at the front of the
// map, so the loop stops at the first one still ahead.
void ManualTime::wakeDue() {
    std::vector<Waiter> due;
    {
        std::lock_guard lock(mutex_);
        while (!waiters_.empty() && waiters_.begin()->first.first <= now_)
            due.push_back(std::move(waiters_.extract(waiters_.begin()).mapped()));
    }
    for (auto& waiter : due) {
        waiter.registration.reset();
        waiter.resume(nullptr, {});
    }
}

}  // namespace tidewick

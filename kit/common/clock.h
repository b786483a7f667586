#pragma once
// Injectable time: a clock for "now" and a cancellable sleeper, with one fake that serves
// both so tests drive time by hand and never sleep for real.

#include <asio.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "kit/common/cancellation.h"
#include "kit/common/runtime.h"
#include "kit/common/timestamp.h"

namespace tidewick {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Resumes after `duration` (at once when it is not positive). Throws CancelledError when
    // `token` is cancelled before or during the sleep.
    virtual asio::awaitable<void> sleep(Seconds duration, CancellationToken token = {}) = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override { return wallClockNow(); }
    static std::shared_ptr<SystemClock> shared();
};

// Sleeps on a steady timer of the calling coroutine's executor.
class AsioSleeper final : public Sleeper {
public:
    asio::awaitable<void> sleep(Seconds duration, CancellationToken token = {}) override;
    static std::shared_ptr<AsioSleeper> shared();
};

// The fake: time stands still until `advance` or `set`; sleepers wake when the time reaches
// their deadline, in deadline order (ties in the order they went to sleep).
class ManualTime final : public Clock, public Sleeper {
public:
    explicit ManualTime(Timestamp start = timestampFromUnix(1'700'000'000.0));

    Timestamp now() const override;
    asio::awaitable<void> sleep(Seconds duration, CancellationToken token = {}) override;

    void advance(Seconds by);
    void set(Timestamp time);
    std::size_t sleeperCount() const;

    // Sleeps are numbered in the order they begin. A test takes the mark before a step and
    // waits for a sleeper since it: the timer that step starts, rather than any sleeper that
    // happens to be waiting (another task's, or one about to be cancelled).
    std::uint64_t sleepsBegun() const;
    bool sleepingSince(std::uint64_t mark) const;

private:
    struct Waiter {
        Resume<std::monostate> resume;
        CancellationToken::Registration registration;
    };
    void wakeDue();

    mutable std::mutex mutex_;
    Timestamp now_;
    std::uint64_t nextSequence_ = 0;
    std::map<std::pair<Timestamp, std::uint64_t>, Waiter> waiters_;
};

}  // namespace tidewick

#pragma once
// What the upload streams of one round share: a first-come-first-served bound on how many
// run at once, the running byte count of one file's parallel ranges, and a relay that hands a
// fast stream of progress counts to a slower asynchronous consumer without queueing them.

#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "kit/common/runtime.h"

namespace tidewick {

class StreamLimiter {
public:
    // At least one slot.
    explicit StreamLimiter(std::int64_t slots);
    StreamLimiter(const StreamLimiter&) = delete;
    StreamLimiter& operator=(const StreamLimiter&) = delete;

    // Returns once the caller holds a slot; waiters are served in arrival order. The wait
    // ignores cancellation: a cancelled caller still gets its slot, and must give it back.
    asio::awaitable<void> acquire();
    // Hands the slot to the oldest waiter, or frees it.
    void release();

    std::int64_t available() const;
    std::size_t waiting() const;

    // Gives its slot back when it goes, on every path.
    class Slot {
    public:
        explicit Slot(StreamLimiter& limiter) : limiter_(&limiter) {}
        Slot(Slot&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot() {
            if (limiter_)
                limiter_->release();
        }

    private:
        StreamLimiter* limiter_;
    };
    // acquire() wrapped in a Slot.
    asio::awaitable<Slot> slot();

private:
    mutable std::mutex lock_;
    std::int64_t available_;
    std::deque<Resume<std::monostate>> waiters_;
};

// The bytes of one file sent by several range streams: the settled bytes (held by the
// receiver before, plus every finished range) and what each stream's current range has sent.
class RangeProgress {
public:
    explicit RangeProgress(std::int64_t base);

    // The stream's current range has sent `bytes` so far (0 takes a failed range out again).
    std::int64_t update(int stream, std::int64_t bytes);
    // The stream completed a range of `bytes`, which become settled.
    std::int64_t finish(int stream, std::int64_t bytes);
    std::int64_t total() const;

private:
    std::int64_t totalLocked() const;
    mutable std::mutex lock_;
    std::int64_t base_;
    std::map<int, std::int64_t> running_;
};

// Delivers counts to `sink` one at a time, in report order; a count reported while a delivery
// runs replaces any count still waiting. At most one pending value and one drain task.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
    struct Private {};

public:
    // Failures of the sink are dropped.
    using Sink = std::function<asio::awaitable<void>(std::int64_t)>;

    static std::shared_ptr<ProgressRelay> make(const Executor& executor, Sink sink);
    ProgressRelay(Private, const Executor& executor, Sink sink);

    // Returns at once, from any thread.
    void report(std::int64_t count);
    // No delivery is running or waiting.
    bool isIdle() const;
    // Resumes once the relay is idle, so that the last count has reached the sink.
    asio::awaitable<void> untilIdle();

private:
    static asio::awaitable<void> drain(std::shared_ptr<ProgressRelay> relay);

    mutable std::mutex lock_;
    std::optional<std::int64_t> latest_;
    bool inFlight_ = false;
    std::vector<Resume<std::monostate>> idleWaiters_;
    Executor executor_;
    Sink sink_;
};

}  // namespace tidewick

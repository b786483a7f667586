#pragma once
// An asynchronous stream of values with one consumer: the producer side (`Continuation`)
// yields and finishes; the consumer awaits `next()`, which gives nullopt once the stream is
// finished and drained. An optional capacity keeps only the newest values (drop-oldest), and
// an optional rule drops buffered values that a newer one makes worthless.
// The termination callback runs once, when the stream is finished or the consumer drops it.

#include <asio.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kit/common/runtime.h"

namespace tidewick {

template <typename T>
class EventStream {
    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        std::optional<std::size_t> capacity;
        std::function<bool(const T&, const T&)> supersedes;
        bool finished = false;    // no more values will come
        bool terminated = false;  // termination callback ran (or is due)
        std::optional<Resume<std::optional<T>>> waiter;
        std::function<void()> onTermination;
    };

public:
    struct Options {
        std::optional<std::size_t> capacity;  // nullopt: unbounded
        // (buffered, incoming): true when the incoming value makes the buffered one worthless;
        // the buffered one is then dropped. Runs under the stream's lock: a plain test.
        std::function<bool(const T&, const T&)> supersedes{};
    };

    class Continuation {
    public:
        Continuation() = default;
        // Hands `value` to the consumer; false when the stream has ended (the value is dropped).
        bool yield(T value) const {
            std::unique_lock lock(state_->mutex);
            if (state_->finished || state_->terminated)
                return false;
            if (state_->waiter) {
                auto waiter = std::move(*state_->waiter);
                state_->waiter.reset();
                lock.unlock();
                waiter(nullptr, std::optional<T>(std::move(value)));
                return true;
            }
            if (state_->supersedes)
                std::erase_if(state_->buffer, [&](const T& buffered) {
                    return state_->supersedes(buffered, value);
                });
            if (state_->capacity) {
                if (*state_->capacity == 0)
                    return true;
                while (state_->buffer.size() >= *state_->capacity)
                    state_->buffer.pop_front();
            }
            state_->buffer.push_back(std::move(value));
            return true;
        }
        // Ends the stream after the buffered values; idempotent.
        void finish() const { end(*state_, false); }
        // Set before the first value; runs at once when the stream has already ended.
        void setOnTermination(std::function<void()> callback) const {
            std::unique_lock lock(state_->mutex);
            if (state_->terminated) {
                lock.unlock();
                callback();
                return;
            }
            state_->onTermination = std::move(callback);
        }
        bool isTerminated() const {
            std::lock_guard lock(state_->mutex);
            return state_->terminated;
        }

    private:
        friend class EventStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<EventStream, Continuation> make(Options options = {}) {
        auto state = std::make_shared<State>();
        state->capacity = options.capacity;
        state->supersedes = std::move(options.supersedes);
        return {EventStream(state), Continuation(state)};
    }

    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream() { drop(); }

    // The next value, or nullopt when the stream has finished and every value was read.
    // One call at a time.
    asio::awaitable<std::optional<T>> next() {
        auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                co_return value;
            }
            if (state->finished)
                co_return std::nullopt;
        }
        auto registrar = [state](Resume<std::optional<T>> resume) {
            std::unique_lock lock(state->mutex);
            // A value or the end may have arrived between the check and now.
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                lock.unlock();
                resume(nullptr, std::move(value));
            } else if (state->finished) {
                lock.unlock();
                resume(nullptr, std::nullopt);
            } else {
                state->waiter = std::move(resume);
            }
        };
        co_return co_await suspend<std::optional<T>>(std::move(registrar));
    }

    // Ends the stream from the consumer's side, from any thread: a waiting or later `next()`
    // gives nullopt, buffered values are dropped and the producer hears of the end. The
    // function stays valid after the stream itself is gone.
    std::function<void()> canceller() const {
        std::weak_ptr<State> weak = state_;
        return [weak] {
            if (auto state = weak.lock())
                end(*state, true);
        };
    }

private:
    explicit EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Marks the stream finished, wakes a waiting consumer and runs the termination once.
    // Without `dropBuffered` the consumer still reads what is buffered, and a second call
    // does nothing.
    static void end(State& state, bool dropBuffered) {
        std::unique_lock lock(state.mutex);
        if (dropBuffered)
            state.buffer.clear();
        else if (state.finished)
            return;
        state.finished = true;
        std::optional<Resume<std::optional<T>>> waiter;
        waiter.swap(state.waiter);
        auto termination = takeTermination(state);
        lock.unlock();
        if (waiter)
            (*waiter)(nullptr, std::nullopt);
        if (termination)
            termination();
    }

    static std::function<void()> takeTermination(State& state) {
        if (state.terminated)
            return {};
        state.terminated = true;
        return std::exchange(state.onTermination, {});
    }

    // The consumer is gone: nothing more is buffered, and the producer hears of it.
    void drop() {
        if (!state_)
            return;
        std::unique_lock lock(state_->mutex);
        std::deque<T> buffered;
        buffered.swap(state_->buffer);
        auto termination = takeTermination(*state_);
        lock.unlock();
        if (termination)
            termination();
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

}  // namespace tidewick

#pragma once
// Child coroutines of one parent, collected in the order they finish, and the bridge that lets
// a task's CancellationToken cut short an awaited operation that honours Asio's cancellation
// (network calls of the client, for example).

#include <asio.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kit/common/cancellation.h"
#include "kit/common/event_stream.h"
#include "kit/common/runtime.h"

namespace tidewick {

// Children run on the group's executor. The parent awaits `next()` until it gives nullopt
// before it lets the group go: a child left running is not cancelled, only no longer heard.
template <typename T>
class TaskGroup {
    struct Finished {
        std::exception_ptr error;
        std::optional<T> value;
    };

public:
    explicit TaskGroup(Executor executor) : executor_(std::move(executor)) {
        auto [stream, continuation] = EventStream<Finished>::make();
        stream_.emplace(std::move(stream));
        continuation_ = continuation;
    }

    // Starts `work` at once.
    void add(asio::awaitable<T> work) {
        ++running_;
        auto continuation = continuation_;
        asio::co_spawn(executor_, std::move(work),
                       [continuation](std::exception_ptr error, T value) {
                           Finished finished{error, std::nullopt};
                           if (!error)
                               finished.value.emplace(std::move(value));
                           continuation.yield(std::move(finished));
                       });
    }

    std::size_t running() const { return running_; }

    // The result of the next child to finish, nullopt when none is running; a child's
    // exception is rethrown here.
    asio::awaitable<std::optional<T>> next() {
        if (running_ == 0)
            co_return std::nullopt;
        auto finished = co_await stream_->next();
        --running_;
        if (finished->error)
            std::rethrow_exception(finished->error);
        co_return std::move(finished->value);
    }

private:
    Executor executor_;
    std::optional<EventStream<Finished>> stream_;
    typename EventStream<Finished>::Continuation continuation_;
    std::size_t running_ = 0;
};

namespace task_group_detail {

// Runs on `strand`: the signal is emitted on the strand that installed its handler, and never
// once the work has ended.
template <typename T>
asio::awaitable<T> guarded(CancellationToken token, asio::strand<Executor> strand,
                           asio::awaitable<T> work) {
    token.throwIfCancelled();
    struct Shared {
        asio::cancellation_signal signal;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    auto registration = token.onCancel([strand, shared] {
        asio::post(strand, [shared] {
            if (!shared->done)
                shared->signal.emit(asio::cancellation_type::terminal);
        });
    });
    auto bound = asio::bind_cancellation_slot(shared->signal.slot(), asio::use_awaitable);
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await asio::co_spawn(strand, std::move(work), bound);
            value.emplace();
        } else {
            value.emplace(co_await asio::co_spawn(strand, std::move(work), bound));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    shared->done = true;
    shared->signal.slot().clear();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

}  // namespace task_group_detail

// Awaits `work` and cancels it when `token` is cancelled (CancelledError at once when it
// already is). What the work throws on cancellation is the work's own.
template <typename T>
asio::awaitable<T> cancellable(CancellationToken token, asio::awaitable<T> work) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto guarded = task_group_detail::guarded<T>(std::move(token), strand, std::move(work));
    co_return co_await asio::co_spawn(strand, std::move(guarded), asio::use_awaitable);
}

}  // namespace tidewick

#pragma once
// Runs blocking work (file reads and writes, hashing, name lookups) for a coroutine without
// tying up the network threads: the work runs on one process-wide pool of its own, the
// caller suspends until it returns.
//
// Cancellation never abandons running work. Cancelled before the start, `run` throws
// CancelledError and the work is never called; cancelled later, the work's probe turns true
// and the work decides itself whether to stop (usually by throwing CancelledError). The
// caller's cancellation is its CancellationToken or the coroutine's Asio cancellation slot
// (a timer raced against the call with `||`, for example).

#include <asio.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kit/common/cancellation.h"
#include "kit/common/error.h"
#include "kit/common/runtime.h"
#include "kit/common/unique_function.h"
#include "kit/common/cancel_flag.h"

namespace tidewick {

// Answers whether the work should stop. Callable from any thread, any number of times.
using CancelProbe = std::function<bool()>;

class BlockingIO {
public:
    // The pool's name: the bundle identifier followed by ".blocking-io".
    static std::string label();
    // Enough threads for every range stream of every concurrent upload to block at once.
    static constexpr unsigned threadCount = 16;

    // `work(probe)` runs on the pool; its value or exception reaches the caller unchanged.
    template <typename Work>
    static auto run(Work work, CancellationToken token = {})
        -> asio::awaitable<std::invoke_result_t<Work&, const CancelProbe&>>;

    // Runs `work` on the pool and forgets it, for work whose caller may stop waiting (a host
    // lookup past its deadline): nothing is posted back, so the work may outlive the caller's
    // io_context. The work must own everything it touches and must not throw.
    static void detach(UniqueFunction<void()> work);

    // True on a pool thread.
    static bool runningOnPool();
    // Inside work started by `run`: whether that call was cancelled. False elsewhere.
    static bool currentJobCancelled();

private:
    struct Job {
        std::shared_ptr<CancelFlag> flag;
        UniqueFunction<void()> body;
    };
    static void submit(Job job);
};

namespace blocking_detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct Outcome {
    std::exception_ptr error;
    std::optional<Stored<T>> value;
};

}  // namespace blocking_detail

template <typename Work>
auto BlockingIO::run(Work work, CancellationToken token)
    -> asio::awaitable<std::invoke_result_t<Work&, const CancelProbe&>> {
    using T = std::invoke_result_t<Work&, const CancelProbe&>;
    using Outcome = blocking_detail::Outcome<T>;

    auto flag = std::make_shared<CancelFlag>();
    auto state = co_await asio::this_coro::cancellation_state;
    if (token.isCancelled() || state.cancelled() != asio::cancellation_type::none)
        throw CancelledError();
    auto registration = token.onCancel([flag] { flag->set(); });

    auto initiation = [flag, work = std::move(work)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([flag](asio::cancellation_type) { flag->set(); });
        auto executor = asio::get_associated_executor(handler);
        auto body = [flag, work = std::move(work), handler = std::move(handler), executor,
                     slot]() mutable {
            Outcome outcome;
            CancelProbe probe = [flag] { return flag->isSet(); };
            try {
                if constexpr (std::is_void_v<T>) {
                    work(probe);
                    outcome.value.emplace();
                } else {
                    outcome.value.emplace(work(probe));
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            asio::post(executor, [handler = std::move(handler), slot,
                                  outcome = std::move(outcome)]() mutable {
                if (slot.is_connected())
                    slot.clear();
                std::move(handler)(std::move(outcome));
            });
        };
        submit(Job{flag, std::move(body)});
    };
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        std::move(initiation), asio::use_awaitable);
    registration.reset();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

}  // namespace tidewick

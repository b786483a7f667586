#pragma once
// The kit's runtime: one io_context driven by a small thread pool, coroutine helpers, and the
// strand-confined actor pattern.

#include <asio.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kit/common/unique_function.h"

namespace tidewick {

using Executor = asio::any_io_executor;

// Owns the io_context and the threads that run it. Destruction stops and joins.
class Runtime {
public:
    explicit Runtime(unsigned threads = defaultThreadCount());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    Executor executor() { return context_.get_executor(); }
    // Stops the context and joins the threads; idempotent. Must not run on a pool thread.
    void stop();

    static unsigned defaultThreadCount();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Starts `work` on `executor`; the future gives its result or rethrows its exception.
template <typename T>
std::future<T> spawnFuture(const Executor& executor, asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor, std::move(work), [promise](std::exception_ptr error) {
            if (error)
                promise->set_exception(error);
            else
                promise->set_value();
        });
    } else {
        asio::co_spawn(executor, std::move(work), [promise](std::exception_ptr error, T value) {
            if (error)
                promise->set_exception(error);
            else
                promise->set_value(std::move(value));
        });
    }
    return future;
}

// Runs `work` on `executor` and blocks this thread until it ends. Never call it from a thread
// that the executor needs to make progress.
template <typename T>
T runBlocking(const Executor& executor, asio::awaitable<T> work) {
    return spawnFuture(executor, std::move(work)).get();
}

// Runs `work` to completion on a fresh single-threaded io_context (tests, tools).
template <typename T>
T runOnce(asio::awaitable<T> work) {
    asio::io_context context;
    auto future = spawnFuture(context.get_executor(), std::move(work));
    context.run();
    return future.get();
}

// Runs every handler that is ready on a single-threaded context without blocking (tests that
// drive time by hand). Restarts the context first: one that ran out of work stays stopped.
inline std::size_t pollReady(asio::io_context& context) {
    context.restart();
    return context.poll();
}

// Starts `work` without waiting; an escaping exception is dropped (the work owns its errors).
inline void spawnDetached(const Executor& executor, asio::awaitable<void> work) {
    asio::co_spawn(executor, std::move(work), [](std::exception_ptr) {});
}

// The resumption of a suspended coroutine: call it once with an error or a value. It posts to
// the coroutine's executor, so it is safe from any thread and never resumes inline.
template <typename T>
using Resume = UniqueFunction<void(std::exception_ptr, T)>;

// Suspends the calling coroutine and hands `registerResume` the function that resumes it.
// Used to bridge callbacks and waiter lists into coroutines.
//
// g++ 12 destroys some temporaries of a co_await expression twice: a lambda or a braced
// aggregate (`T{...}`) written as an argument of the awaited call. Name it first:
//     auto registrar = [state](Resume<int> resume) { ... };
//     co_await suspend<int>(std::move(registrar));
template <typename T, typename Register>
asio::awaitable<T> suspend(Register registerResume) {
    auto initiation = [registerResume = std::move(registerResume)](auto handler) mutable {
        // Once the resumption is handed over, the coroutine may run (and free this
        // initiation) on another thread: keep what is still needed on this stack.
        auto registrar = std::move(registerResume);
        auto executor = asio::get_associated_executor(handler);
        registrar(Resume<T>([handler = std::move(handler), executor](std::exception_ptr error,
                                                                    T value) mutable {
            asio::post(executor, [handler = std::move(handler), error,
                                  value = std::move(value)]() mutable {
                std::move(handler)(error, std::move(value));
            });
        }));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, T)>(std::move(initiation),
                                                                         asio::use_awaitable);
}

// A serialised executor: every public coroutine of a derived class wraps its body in
// `onStrand(...)`, so its state is only touched on the strand and needs no lock. As with any
// actor, state may change across a co_await: never keep references into it across one.
class Actor {
public:
    using Strand = asio::strand<Executor>;
    explicit Actor(const Executor& executor) : strand_(asio::make_strand(executor)) {}
    const Strand& strand() const { return strand_; }

protected:
    template <typename T>
    asio::awaitable<T> onStrand(asio::awaitable<T> work) const {
        co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
    }

    // Runs `body`, a plain function that must not block, on the strand and gives its result;
    // `keepAlive` (the actor's own shared pointer) holds the actor until the body has run.
    template <typename F>
    auto performOnStrand(std::shared_ptr<const void> keepAlive, F body) const
        -> asio::awaitable<std::invoke_result_t<F&>> {
        (void)keepAlive;  // kept in the frame until the body has run
        using Result = std::invoke_result_t<F&>;
        auto run = [](F work) -> asio::awaitable<Result> {
            if constexpr (std::is_void_v<Result>) {
                work();
                co_return;
            } else {
                co_return work();
            }
        };
        auto work = run(std::move(body));
        co_return co_await onStrand(std::move(work));
    }

private:
    Strand strand_;
};

template <>
inline asio::awaitable<void> Actor::onStrand(asio::awaitable<void> work) const {
    co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

}  // namespace tidewick

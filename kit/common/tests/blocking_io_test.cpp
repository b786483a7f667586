/*
 * Checks how blocking work is run for a coroutine: on a pool of its own, with the result or error
 * brought back to the caller's executor. Cancellation has two stages, and the tests take them in
 * turn: before the start it prevents the work, afterwards it only raises a probe that the work may
 * heed or ignore. Atomics and a condition variable fix the order between threads, so the tests
 * rely on long upper bounds and not on short sleeps.
 */
#include "kit/common/blocking_io.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tidewick {
namespace {
using namespace std::chrono_literals;

struct WorkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Spins until `condition` holds; gives up after a generous bound so a fault fails, not hangs.
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock is used so that a change of the system time can neither shorten nor stretch
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BlockingIO, RunsOnItsOwnPoolAndResumesOnTheCaller) {
    Runtime runtime(2);
    auto& context = runtime.context();
    auto task = [&]() -> asio::awaitable<int> {
        auto work = [&](const CancelProbe& probe) {
            // Checked from both sides: the work sees the pool and not the runtime's threads, and
            // the coroutine sees the reverse once it has resumed.
            EXPECT_TRUE(BlockingIO::runningOnPool());
            EXPECT_FALSE(context.get_executor().running_in_this_thread());
            EXPECT_FALSE(probe());
            return 42;
        };
        int value = co_await BlockingIO::run(std::move(work));
        EXPECT_TRUE(context.get_executor().running_in_this_thread());
        EXPECT_FALSE(BlockingIO::runningOnPool());
        co_return value;
    };
    EXPECT_EQ(runBlocking(runtime.executor(), task()), 42);
    EXPECT_EQ(BlockingIO::label(), "app.tidewick.Tidewick.blocking-io");
}

TEST(BlockingIO, CancelledBeforeTheStartThrowsAndNeverRunsTheWork) {
    CancellationToken token;
    token.cancel();
    std::atomic<bool> called = false;
    auto task = [&]() -> asio::awaitable<void> {
        auto work = [&](const CancelProbe&) { called = true; };
        co_await BlockingIO::run(std::move(work), token);
    };
    // The flag is read after the coroutine has ended with the error, so it shows whether the work
    // was ever entered.
    EXPECT_THROW(runOnce(task()), CancelledError);
    EXPECT_FALSE(called);
}

TEST(BlockingIO, LateCancellationOnlyRaisesTheProbe) {
    Runtime runtime(2);
    struct Case {
        bool workHonoursProbe;
    };
    // The same late cancellation meets work that stops by throwing and work that carries on; in
    // both cases the outcome is the work's own, not a CancelledError.
    for (Case c : {Case{true}, Case{false}}) {
        CancellationToken token;
        std::atomic<bool> started = false;
        std::atomic<bool> sawCancelledJob = false;
        auto task = [&]() -> asio::awaitable<std::string> {
            auto work = [&](const CancelProbe& probe) -> std::string {
                started = true;
                if (!eventually([&] { return probe(); }))
                    return "probe never turned";
                // The job's state can also be asked for without the probe, from inside the running
                // work.
                sawCancelledJob = BlockingIO::currentJobCancelled();
                if (c.workHonoursProbe)
                    throw WorkError("stopped by its own choice");
                return "finished anyway";
            };
            co_return co_await BlockingIO::run(std::move(work), token);
        };
        // Started in the background, because this thread has to cancel the token while the work is
        // running.
        auto future = spawnFuture(runtime.executor(), task());
        // Cancelling before the work has begun would test the other stage, where it never runs.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        token.cancel();
        if (c.workHonoursProbe) {
            try {
                future.get();
                ADD_FAILURE() << "expected the work's own error";
            } catch (const WorkError& error) {
                EXPECT_STREQ(error.what(), "stopped by its own choice");
            }
        } else {
            EXPECT_EQ(future.get(), "finished anyway");
        }
        EXPECT_TRUE(sawCancelledJob);
    }
    // Outside a job there is nothing to be cancelled, even after the cancelled jobs above.
    EXPECT_FALSE(BlockingIO::currentJobCancelled());
}

TEST(BlockingIO, ErrorsReachTheCallerUnchanged) {
    auto task = []() -> asio::awaitable<int> {
        auto work = [](const CancelProbe&) -> int { throw WorkError("disk on fire"); };
        co_return co_await BlockingIO::run(std::move(work));
    };
    // Caught by hand rather than with EXPECT_THROW, so that the message is checked along with the
    // type.
    try {
        runOnce(task());
        ADD_FAILURE() << "expected WorkError";
    } catch (const WorkError& error) {
        EXPECT_STREQ(error.what(), "disk on fire");
    }
}

TEST(BlockingIO, CallsRunInParallel) {
    // Each work waits until the other has started: run one after the other, they never would.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    auto rendezvous = [&](const CancelProbe&) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        // Waiting releases the mutex, which lets the second work in to raise the count to 2.
        // Should it never come, the wait gives false after 20 seconds and the test fails instead
        // of hanging.
        return changed.wait_for(lock, 20s, [&] { return arrived == 2; });
    };
    auto task = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto first = BlockingIO::run(rendezvous);
        auto second = BlockingIO::run(rendezvous);
        // The awaitables are lazy: neither call starts before this line, and `&&` then runs them
        // side by side.
        auto [a, b] = co_await (std::move(first) && std::move(second));
        co_return a&& b;
    };
    EXPECT_TRUE(runOnce(task()));
}

TEST(BlockingIO, LosingARaceRaisesTheProbeAndWaitsForTheWork) {
    std::atomic<bool> workReturned = false;
    auto task = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto work = [&](const CancelProbe& probe) {
            bool stopped = eventually([&] { return probe(); });
            workReturned = true;
            return stopped;
        };
        // Expires at once, while the work returns only after its probe has turned or the long
        // bound has passed, so the timer wins.
        asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
        auto job = BlockingIO::run(std::move(work));
        auto wait = timer.async_wait(asio::use_awaitable);
        // `||` cancels the loser but resumes only when both sides have finished.
        auto result = co_await (std::move(job) || std::move(wait));
        // The race ends only after the cancelled work returned.
        EXPECT_TRUE(workReturned);
        // Index 1 is the second operand, the timer.
        co_return result.index() == 1;
    };
    EXPECT_TRUE(runOnce(task()));
}

}  // namespace
}  // namespace tidewick

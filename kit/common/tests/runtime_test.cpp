/*
 * Checks the coroutine building blocks: state confined to a strand, blocking run helpers,
 * cancellation, hand-driven and real sleeps, and a result that is set once. Tests on a Runtime use
 * pool threads and wait on futures. Tests on a bare io_context have no thread running it, so
 * spawned work moves only inside pollReady; they poll before looking at an effect, and a get() on
 * unfinished work would block for good. An exception in a coroutine comes out of its future's
 * get().
 */
#include "kit/common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "kit/common/cancellation.h"
#include "kit/common/clock.h"
#include "kit/common/error.h"
#include "kit/common/one_shot.h"

namespace tidewick {
namespace {

// The actor pattern: a counter whose map is touched only on its strand, driven from many
// coroutines on a multi-threaded pool.
class Tally : public Actor {
public:
    using Actor::Actor;
    // The key passes by value into the coroutine's frame, since the string made from "k" at the
    // call may be gone before the body runs.
    asio::awaitable<int> add(std::string key, int amount) { return onStrand(addImpl(std::move(key), amount)); }
    asio::awaitable<int> total(std::string key) { return onStrand(totalImpl(std::move(key))); }

private:
    asio::awaitable<int> addImpl(std::string key, int amount) {
        EXPECT_TRUE(strand().running_in_this_thread());
        // Suspends and queues the rest on the coroutine's own executor, which lets other adds run
        // in between.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        EXPECT_TRUE(strand().running_in_this_thread());  // still confined after a suspension
        // The read and the write have no suspension between them, so another add on the strand
        // cannot slip in. A new key starts at 0.
        co_return counts_[key] += amount;
    }
    // operator[] inserts a 0 for an unknown key, so even this read may change the map and has to
    // run on the strand.
    asio::awaitable<int> totalImpl(std::string key) { co_return counts_[key]; }
    std::map<std::string, int> counts_;
};

TEST(Runtime, ActorConfinesStateToItsStrand) {
    Runtime runtime(4);
    auto tally = std::make_shared<Tally>(runtime.executor());
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) results.push_back(spawnFuture(runtime.executor(), tally->add("k", 1)));
    // Every add must be finished before the total is asked for; an update lost to a race would
    // leave it below 200.
    for (auto& result : results) result.get();
    EXPECT_EQ(runBlocking(runtime.executor(), tally->total("k")), 200);
}

TEST(Runtime, RunOnceRethrowsAndReturns) {
    EXPECT_EQ(runOnce([]() -> asio::awaitable<int> { co_return 7; }()), 7);
    EXPECT_THROW(runOnce([]() -> asio::awaitable<void> {
                     throw CancelledError();
                     // Never reached, but it makes the lambda a coroutine. Without it the
                     // exception would leave the lambda call itself, before runOnce had anything
                     // to run.
                     co_return;
                 }()),
                 CancelledError);
}

TEST(Cancellation, CallbacksRunOnceAndRegistrationsUnregister) {
    CancellationToken token;
    int first = 0, second = 0;
    auto a = token.onCancel([&] { ++first; });
    {
        auto b = token.onCancel([&] { ++second; });
    }  // b unregistered here
    token.cancel();
    token.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
    int late = 0;
    auto c = token.onCancel([&] { ++late; });  // already cancelled: runs at once
    EXPECT_EQ(late, 1);
    CancellationToken copy = token;
    EXPECT_TRUE(copy.isCancelled());
}

TEST(ManualTime, WakesSleepersInDeadlineOrderOnlyWhenDue) {
    asio::io_context context;
    ManualTime time;
    std::vector<int> order;
    // The closure needs a name that outlives the coroutines, because their frames reach `time` and
    // `order` through it.
    auto sleepThen = [&](double seconds, int tag) -> asio::awaitable<void> {
        co_await time.sleep(Seconds(seconds));
        order.push_back(tag);
    };
    // The longest sleep starts first, so waking in start order would show up as 2 leading. Tags 1
    // and 3 share a deadline and wake in the order they began.
    auto a = spawnFuture(context.get_executor(), sleepThen(2.0, 2));
    auto b = spawnFuture(context.get_executor(), sleepThen(1.0, 1));
    auto c = spawnFuture(context.get_executor(), sleepThen(1.0, 3));
    pollReady(context);
    EXPECT_EQ(time.sleeperCount(), 3u);
    time.advance(Seconds(0.999));
    pollReady(context);
    EXPECT_TRUE(order.empty());
    time.advance(Seconds(0.001));  // exactly at the deadline
    pollReady(context);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    time.advance(Seconds(5));
    pollReady(context);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    a.get(), b.get(), c.get();
}

TEST(ManualTime, CancelledSleepThrowsAndLeavesNoSleeper) {
    asio::io_context context;
    ManualTime time;
    CancellationToken token;
    auto sleeping = spawnFuture(context.get_executor(), time.sleep(Seconds(10), token));
    // The sleep must be registered before the cancel, or this would only repeat the
    // already-cancelled case below.
    pollReady(context);
    EXPECT_EQ(time.sleeperCount(), 1u);
    token.cancel();
    pollReady(context);
    EXPECT_EQ(time.sleeperCount(), 0u);
    EXPECT_THROW(sleeping.get(), CancelledError);

    // Cancelled before the sleep starts: throws at once, never registers.
    auto early = spawnFuture(context.get_executor(), time.sleep(Seconds(1), token));
    pollReady(context);
    EXPECT_THROW(early.get(), CancelledError);
    EXPECT_EQ(time.sleeperCount(), 0u);
}

// A mark tells the sleeps begun after it from those already waiting, whatever their count.
TEST(ManualTime, AMarkSeesOnlySleepsBegunAfterIt) {
    asio::io_context context;
    ManualTime time;
    CancellationToken token;
    auto before = spawnFuture(context.get_executor(), time.sleep(Seconds(5), token));
    pollReady(context);
    const auto mark = time.sleepsBegun();
    EXPECT_FALSE(time.sleepingSince(mark));
    auto after = spawnFuture(context.get_executor(), time.sleep(Seconds(5)));
    pollReady(context);
    EXPECT_TRUE(time.sleepingSince(mark));
    token.cancel();  // the older sleeper leaving changes nothing for the mark
    pollReady(context);
    EXPECT_TRUE(time.sleepingSince(mark));
    time.advance(Seconds(5));
    pollReady(context);
    EXPECT_FALSE(time.sleepingSince(mark));
    EXPECT_THROW(before.get(), CancelledError);
    after.get();
}

TEST(AsioSleeper, CancellationFromAnotherThreadEndsTheSleep) {
    Runtime runtime(2);
    CancellationToken token;
    auto sleeping = spawnFuture(runtime.executor(), AsioSleeper::shared()->sleep(Seconds(3600), token));
    // The thread's copy of the token shares its state with the sleep's copy. The cancel may land
    // before or after the sleep has begun, and both ways must end in CancelledError.
    std::thread([token]() mutable { token.cancel(); }).join();
    EXPECT_THROW(sleeping.get(), CancelledError);
    // A zero sleep returns without waiting.
    runBlocking(runtime.executor(), AsioSleeper::shared()->sleep(Seconds(0)));
}

TEST(OneShot, ResumesEveryWaiterExactlyOnceAndIgnoresLaterResults) {
    asio::io_context context;
    auto shot = OneShot<int>::make();
    auto w1 = spawnFuture(context.get_executor(), shot->wait());
    auto w2 = spawnFuture(context.get_executor(), shot->wait());
    // Both waiters must be suspended before complete() runs, so that this covers resuming them and
    // not just reading a stored result.
    pollReady(context);
    EXPECT_TRUE(shot->complete(5));
    EXPECT_FALSE(shot->complete(6));
    EXPECT_FALSE(shot->fail(std::make_exception_ptr(CancelledError())));
    pollReady(context);
    EXPECT_EQ(w1.get(), 5);
    EXPECT_EQ(w2.get(), 5);
    auto late = spawnFuture(context.get_executor(), shot->wait());  // after completion
    pollReady(context);
    EXPECT_EQ(late.get(), 5);

    auto failing = OneShot<>::make();
    auto w3 = spawnFuture(context.get_executor(), failing->wait());
    // The join makes sure the failure is set before the context is polled.
    std::thread([failing] { failing->fail(std::make_exception_ptr(CancelledError())); }).join();
    pollReady(context);
    EXPECT_THROW(w3.get(), CancelledError);
}

}  // namespace
}  // namespace tidewick

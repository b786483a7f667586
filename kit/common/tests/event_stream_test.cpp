/*
 * Checks a single stream and the continuation that feeds it: delivery order, capacity, waking
 * across threads, and the three ways a stream ends. Values go in through yield() and come out
 * through next(), and finish() lets the buffered ones be read before the end shows. Dropping the
 * stream or calling its canceller ends it as well, but a cancelled stream loses its buffer. Each
 * of these endings runs the termination handler once.
 */
#include "kit/common/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kit/common/runtime.h"

namespace tidewick {
namespace {

// Returns only when the stream has ended, so each caller finishes or cancels it, before the drain
// or from another thread.
asio::awaitable<std::vector<int>> drain(EventStream<int>& stream) {
    std::vector<int> values;
    while (auto value = co_await stream.next()) values.push_back(*value);
    co_return values;
}

TEST(EventStream, DeliversInOrderThenEndsAfterFinish) {
    auto [stream, continuation] = EventStream<int>::make();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(continuation.yield(i));
    continuation.finish();
    EXPECT_FALSE(continuation.yield(99));  // after finish: dropped
    EXPECT_EQ(runOnce(drain(stream)), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(EventStream, CapacityKeepsTheNewest) {
    struct Case {
        std::optional<std::size_t> capacity;
        std::vector<int> expected;
    };
    // No capacity means unbounded. With capacity 2, yielding 1 to 5 pushes out 1, 2 and 3 and
    // leaves 4 and 5; with 0 nothing is kept, yet the end still arrives.
    for (const auto& c : {Case{std::nullopt, {1, 2, 3, 4, 5}}, Case{2, {4, 5}}, Case{1, {5}}, Case{0, {}}}) {
        auto [stream, continuation] = EventStream<int>::make({c.capacity});
        for (int i = 1; i <= 5; ++i) continuation.yield(i);
        continuation.finish();
        EXPECT_EQ(runOnce(drain(stream)), c.expected);
    }
}

TEST(EventStream, WaitingConsumerWakesOnValueFromAnotherThread) {
    Runtime runtime(2);
    auto [stream, continuation] = EventStream<std::string>::make();
    // Holds the stream by reference through the lambda object, so both have to live until
    // result.get() returns.
    auto reader = [&stream]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> values;
        while (auto value = co_await stream.next()) values.push_back(*value);
        co_return values;
    };
    auto result = spawnFuture(runtime.executor(), reader());
    // The continuation is captured by copy, so the thread does not depend on the local one.
    std::thread producer([continuation] {
        for (int i = 0; i < 1000; ++i) continuation.yield(std::to_string(i));
        continuation.finish();
    });
    producer.join();
    auto values = result.get();
    ASSERT_EQ(values.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[i], std::to_string(i));
}

TEST(EventStream, TerminationRunsOnceWhenFinishedOrDropped) {
    int terminations = 0;
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.setOnTermination([&] { ++terminations; });
        continuation.finish();
        continuation.finish();
    }
    EXPECT_EQ(terminations, 1);

    terminations = 0;
    // Declared outside the block so that a continuation outlives its stream; holding one does not
    // keep the stream open.
    EventStream<int>::Continuation survivor;
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.setOnTermination([&] { ++terminations; });
        survivor = continuation;
        continuation.yield(1);
    }  // the consumer drops the stream
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(survivor.isTerminated());
    EXPECT_FALSE(survivor.yield(2));
    int late = 0;
    survivor.setOnTermination([&] { ++late; });  // already ended: runs at once
    EXPECT_EQ(late, 1);
}

TEST(EventStream, CancellerEndsAWaitingConsumerAndDropsWhatIsBuffered) {
    Runtime runtime(2);
    {
        auto [stream, continuation] = EventStream<int>::make();
        auto cancel = stream.canceller();
        auto result = spawnFuture(runtime.executor(), drain(stream));
        // The cancel can land before or during the wait. Nothing was yielded, so both orders give
        // an empty list.
        std::thread other([cancel] { cancel(); });  // before or while the reader waits
        other.join();
        EXPECT_EQ(result.get(), std::vector<int>{});
        EXPECT_FALSE(continuation.yield(2));
    }
    int terminations = 0;
    std::function<void()> cancel;
    {
        auto [stream, continuation] = EventStream<int>::make();
        continuation.setOnTermination([&] { ++terminations; });
        cancel = stream.canceller();
        continuation.yield(1);
        // Discards the buffered 1, which finish() would still have delivered.
        cancel();
        EXPECT_EQ(runOnce(drain(stream)), std::vector<int>{});
    }
    // The cancel and the later destruction of the stream count as one termination.
    EXPECT_EQ(terminations, 1);
    cancel();  // once the stream is gone: nothing
}

}  // namespace
}  // namespace tidewick

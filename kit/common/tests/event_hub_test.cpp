/*
 * Checks how one hub hands published integers to several streams, and how the engine's status and
 * event values compare, hash and expose their payloads. Most hub tests subscribe, publish, call
 * finish() and only then drain, so the expected list is exactly what the stream had buffered. That
 * order matters: a drain returns only once next() gives nothing, so without finish() it would wait
 * on. Where a consumer has to be waiting already, spawnFuture starts it on an io_context and
 * pollReady steps it between publications.
 */
#include "kit/common/event_hub.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "kit/common/runtime.h"
#include "kit/engine/engine_event.h"

namespace tidewick {
namespace {

// Reads until next() gives an empty optional, so the hub must be finished at some point. The
// stream is held by reference and has to outlive the coroutine.
asio::awaitable<std::vector<int>> drainHub(EventStream<int>& stream) {
    std::vector<int> values;
    while (auto value = co_await stream.next())
        values.push_back(*value);
    co_return values;
}

// Stops at count without asking for one more value, so it also works on a hub that is still open.
// A stream that ends early gives a shorter list instead of a hang.
asio::awaitable<std::vector<int>> take(EventStream<int>& stream, std::size_t count) {
    std::vector<int> values;
    while (values.size() < count) {
        auto value = co_await stream.next();
        if (!value)
            break;
        values.push_back(*value);
    }
    co_return values;
}

// Half open: range(44, 300) gives 44 to 299, which is 256 values.
std::vector<int> range(int from, int to) {
    std::vector<int> values;
    for (int i = from; i < to; ++i)
        values.push_back(i);
    return values;
}

TEST(EventHub, InitialEventsComeFirstThenLaterPublications) {
    EventHub<int> hub;
    hub.publish(-1);  // before subscribing: never seen
    auto stream = hub.subscribe({100, 101});
    hub.publish(1);
    hub.publish(2);
    hub.finish();
    EXPECT_EQ(runOnce(drainHub(stream)), (std::vector<int>{100, 101, 1, 2}));
}

TEST(EventHub, SubscriberThatNeverReadsKeepsTheNewest256) {
    EventHub<int> hub;
    auto idle = hub.subscribe();
    auto reader = hub.subscribe();
    std::vector<int> read;
    // Publishes 0 to 299. The idle stream holds 256 values, so the oldest 44 (0 to 43) fall out
    // and 44 to 299 remain.
    for (int i = 0; i < 300; ++i) {
        hub.publish(i);
        // True at 9, 19, 29 and so on: ten values are buffered by then, so take() never has to
        // wait and this reader loses nothing.
        if (i % 10 == 9) {  // this one keeps up; the other never reads
            auto batch = runOnce(take(reader, 10));
            read.insert(read.end(), batch.begin(), batch.end());
        }
    }
    hub.finish();
    EXPECT_EQ(read, range(0, 300));
    EXPECT_EQ(runOnce(drainHub(idle)), range(300 - 256, 300));
}

TEST(EventHub, ANewerEventReplacesTheUndeliveredOneItSupersedes) {
    // Even numbers stand for whole lists: only the newest undelivered one is worth keeping.
    EventHub<int> hub(
        [](int buffered, int incoming) { return buffered % 2 == 0 && incoming % 2 == 0; });
    auto idle = hub.subscribe();
    // Traced: 2, then 2 1, then 4 displaces 2 and leaves 1 4, then 1 4 3, then 6 displaces 4 and
    // leaves 1 3 6. Odd values match no rule and stay.
    for (int value : {2, 1, 4, 3, 6})
        hub.publish(value);
    hub.finish();
    // The newest list comes where it was published, after what came before it.
    EXPECT_EQ(runOnce(drainHub(idle)), (std::vector<int>{1, 3, 6}));
}

TEST(EventHub, DroppedStreamLeavesTheHub) {
    EventHub<int> hub;
    auto stays = hub.subscribe();
    {
        // Lives only in this block; its destructor is what takes it off the hub's count.
        auto leaves = hub.subscribe();
        hub.publish(1);
        EXPECT_EQ(hub.subscriberCount(), 2u);
        EXPECT_EQ(runOnce(take(leaves, 1)), (std::vector<int>{1}));
    }  // the consumer stops and drops its stream
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.publish(2);
    hub.finish();
    EXPECT_EQ(runOnce(drainHub(stays)), (std::vector<int>{1, 2}));

    // A consumer task that ends also ends its subscription.
    auto consumer = [&hub]() -> asio::awaitable<std::vector<int>> {
        // The stream sits in the coroutine's frame, so it is destroyed when the coroutine ends.
        // The coroutine reaches hub through the lambda object, which therefore has to stay alive
        // as long as it runs.
        auto stream = hub.subscribe();
        co_return co_await take(stream, 2);
    };
    asio::io_context context;
    auto result = spawnFuture(context.get_executor(), consumer());
    // Runs the consumer up to its first wait. Without this step it would not have subscribed yet,
    // and 7 and 8 would be lost like any publication before a subscription.
    pollReady(context);
    EXPECT_EQ(hub.subscriberCount(), 1u);
    hub.publish(7);
    hub.publish(8);
    pollReady(context);
    EXPECT_EQ(result.get(), (std::vector<int>{7, 8}));
    EXPECT_EQ(hub.subscriberCount(), 0u);
    hub.publish(9);  // nobody listens: nothing happens
}

TEST(EventHub, FinishEndsStreamsAndHubStaysUsable) {
    EventHub<int> hub;
    asio::io_context context;
    auto first = hub.subscribe();
    auto waiting = spawnFuture(context.get_executor(), drainHub(first));
    // Parks the drain inside next(), so the publication below has to wake a waiting reader and not
    // just fill a buffer.
    pollReady(context);
    hub.publish(1);
    hub.finish();
    pollReady(context);
    EXPECT_EQ(waiting.get(), (std::vector<int>{1}));
    // finish() has removed the subscriber although the stream object itself still exists.
    EXPECT_EQ(hub.subscriberCount(), 0u);

    auto second = hub.subscribe();
    hub.publish(2);
    hub.finish();
    EXPECT_EQ(runOnce(drainHub(second)), (std::vector<int>{2}));
}

TEST(EventHub, EachSubscriberSeesOnePublishersOrderAcrossThreads) {
    Runtime runtime(4);
    EventHub<int> hub;
    std::vector<std::future<std::vector<int>>> results;
    std::vector<EventStream<int>> streams;
    for (int i = 0; i < 3; ++i)
        streams.push_back(hub.subscribe());
    // A second loop, because the readers keep references into the vector: a push_back after the
    // first reader started could reallocate and leave it dangling.
    for (auto& stream : streams)
        results.push_back(spawnFuture(runtime.executor(), take(stream, 200)));
    std::thread publisher([&hub] {
        // 200 values stay under the 256 a stream holds, so even a slow reader misses none and the
        // full range can be expected.
        for (int i = 0; i < 200; ++i)
            hub.publish(i);
    });
    publisher.join();
    for (auto& result : results)
        EXPECT_EQ(result.get(), range(0, 200));
}

TEST(EngineStatus, EqualityAndHashCoverEveryField) {
    EngineStatus a;
    EXPECT_EQ(a.server, EngineStatus::Server::stopped());
    EXPECT_EQ(a.multicast, EngineStatus::Multicast::stopped());
    EXPECT_EQ(a.lastOwnEcho, std::nullopt);
    EXPECT_FALSE(a.isSearching);

    a.server = EngineStatus::Server::listening(53317);
    a.multicast = EngineStatus::Multicast::active();
    a.lastOwnEcho = timestampFromUnix(100);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<EngineStatus>{}(a), std::hash<EngineStatus>{}(b));
    b.lastOwnEcho = timestampFromUnix(101);
    EXPECT_NE(a, b);
    // Makes the two equal again, so that the next inequality rests on the server field alone.
    b = a;
    b.server = EngineStatus::Server::portInUse(53317);
    EXPECT_NE(a, b);
    EXPECT_NE(EngineStatus::Server::listening(1), EngineStatus::Server::listening(2));
    EXPECT_NE(EngineStatus::Server::failed("a"), EngineStatus::Server::failed("b"));
    EXPECT_NE(EngineStatus::Multicast::blocked("a"), EngineStatus::Multicast::blocked("b"));

    // The repeated a collapses into one entry and b differs by its server, which leaves two.
    std::unordered_set<EngineStatus> set{a, a, b};
    EXPECT_EQ(set.size(), 2u);
}

TEST(EngineEvent, CasesCarryTheirPayload) {
    const Uuid id = Uuid::random();
    const auto removed = EngineEvent::transferRemoved(id);
    EXPECT_EQ(removed.kind(), EngineEvent::Kind::transferRemoved);
    // ASSERT and not EXPECT, since the next line dereferences the pointer. An accessor for another
    // case gives null, as the two checks after it show.
    ASSERT_NE(removed.removedTransferID(), nullptr);
    EXPECT_EQ(*removed.removedTransferID(), id);
    EXPECT_EQ(removed.transferSnapshot(), nullptr);
    EXPECT_EQ(removed.expiredRequestID(), nullptr);

    const auto expired = EngineEvent::requestExpired(id);
    EXPECT_EQ(expired.kind(), EngineEvent::Kind::requestExpired);
    EXPECT_NE(expired, removed);  // same id, different case

    const auto status = EngineEvent::status(EngineStatus{});
    EXPECT_EQ(status.kind(), EngineEvent::Kind::status);
    ASSERT_NE(status.engineStatus(), nullptr);
    EXPECT_EQ(EngineEvent::peers({}).kind(), EngineEvent::Kind::peers);
}

}  // namespace
}  // namespace tidewick

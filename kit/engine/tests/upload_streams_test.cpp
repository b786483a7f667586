/*
 * Tests the helpers behind parallel upload streams: a digest cache, a slot limiter, a byte counter
 * and a progress relay. The cache tests run jobs on a two-thread runtime and use promises to hold
 * one inside its hook while the test goes on. The limiter and relay tests poll an io_context by
 * hand on the test's own thread, so nothing moves between two polls and the states in between can
 * be checked exactly.
 */
#include "kit/engine/upload_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "kit/common/one_shot.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/hash_cache.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

// The expected digest of a file holding exactly the three bytes abc; a trailing newline would
// change it.
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class HashCacheTest : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a test reads the file.
    void SetUp() override { std::ofstream(abc, std::ios::binary) << "abc"; }

    std::optional<std::string> digest(HashCache& cache, const fs::path& file) {
        return runBlocking(runtime.executor(), cache.digest(file));
    }

    Runtime runtime{2};
    testing::ScratchFolder scratch{"hashcache"};
    // Built from scratch, as abc is from folder. Members are initialised in declaration order, so
    // these three must stay in this order.
    fs::path folder = scratch.path();
    fs::path abc = folder / "abc.txt";
};

TEST_F(HashCacheTest, OneJobPerFileWhoeverAsks) {
    std::promise<void> entered;
    std::promise<void> proceed;
    auto allowed = proceed.get_future().share();
    std::atomic<int> hooked{0};
    HashCache cache([&](const fs::path& url) {
        EXPECT_EQ(url, abc);
        // Only the first run touches the promise, as a second set_value would throw. A surplus job
        // therefore shows up as a wrong count below.
        if (hooked++ == 0) {
            entered.set_value();
            allowed.wait();
        }
    });
    auto first = spawnFuture(runtime.executor(), cache.digest(abc));
    auto second = spawnFuture(runtime.executor(), cache.digest(abc));
    entered.get_future().wait();
    proceed.set_value();
    EXPECT_EQ(first.get(), std::string(kAbcDigest));
    EXPECT_EQ(second.get(), std::string(kAbcDigest));
    // Asked after the job has ended, so this answer must come from the kept result: started()
    // stays at 1.
    EXPECT_EQ(digest(cache, abc), std::string(kAbcDigest));
    EXPECT_EQ(cache.started(), 1);
    EXPECT_EQ(hooked, 1);
}

TEST_F(HashCacheTest, FailuresAreCachedUntilCancelAll) {
    std::atomic<int> hooked{0};
    HashCache cache([&](const fs::path&) { ++hooked; });
    cache.cancelAll();  // nothing to cancel
    EXPECT_EQ(cache.started(), 0);

    const auto missing = folder / "missing.bin";
    EXPECT_EQ(digest(cache, missing), std::nullopt);
    std::ofstream(missing) << "abc";  // appears too late for this transfer's cache
    EXPECT_EQ(digest(cache, missing), std::nullopt);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(cache.started(), 1);

    // Drops the kept failure, so the next ask reads the file that now exists. The count of started
    // jobs is not reset: it goes from 1 to 2.
    cache.cancelAll();
    EXPECT_EQ(digest(cache, missing), std::string(kAbcDigest));
    EXPECT_EQ(cache.started(), 2);
    EXPECT_EQ(hooked, 2);
}

TEST_F(HashCacheTest, CancelAllStopsRunningJobs) {
    std::promise<void> entered;
    std::promise<void> proceed;
    auto allowed = proceed.get_future().share();
    auto cache = std::make_shared<HashCache>([&](const fs::path&) {
        entered.set_value();
        allowed.wait();
    });
    auto waiting = spawnFuture(runtime.executor(), cache->digest(abc));
    entered.get_future().wait();
    // Must come before proceed is set. The other way round, the job could finish first and deliver
    // a real digest.
    cache->cancelAll();
    proceed.set_value();
    EXPECT_EQ(waiting.get(), std::nullopt);
    // Without a hook the new job runs through.
    HashCache plain;
    EXPECT_EQ(digest(plain, abc), std::string(kAbcDigest));
}

// Coroutines driven by hand on one thread, so every step is observable.
class HandDrivenTest : public ::testing::Test {
protected:
    // Polls right after spawning, so on return the coroutine has run as far as it can without
    // outside help.
    void spawn(asio::awaitable<void> work) {
        spawnDetached(context.get_executor(), std::move(work));
        pollReady(context);
    }
    void settle() { pollReady(context); }

    asio::io_context context;
};

TEST_F(HandDrivenTest, LimiterServesWaitersInArrivalOrder) {
    StreamLimiter limiter(0);  // still one slot
    std::vector<int> holders;
    auto take = [&](int number) -> asio::awaitable<void> {
        co_await limiter.acquire();
        holders.push_back(number);
    };
    spawn(take(1));
    EXPECT_EQ(holders, std::vector<int>{1});
    EXPECT_EQ(limiter.available(), 0);
    spawn(take(2));
    spawn(take(3));
    EXPECT_EQ(holders, std::vector<int>{1});
    EXPECT_EQ(limiter.waiting(), 2u);

    limiter.release();
    // A released waiter runs on the context, so its push is looked for only after another poll.
    settle();
    EXPECT_EQ(holders, (std::vector<int>{1, 2}));
    // The slot went straight to waiter 2 and was never counted as free.
    EXPECT_EQ(limiter.available(), 0);
    limiter.release();
    settle();
    EXPECT_EQ(holders, (std::vector<int>{1, 2, 3}));
    // Nobody is waiting now, so the slot returns to the count: 0 becomes 1.
    limiter.release();
    EXPECT_EQ(limiter.available(), 1);

    auto scoped = [&]() -> asio::awaitable<void> {
        // The slot object gives its place back when the coroutine ends, without a call to
        // release().
        auto slot = co_await limiter.slot();
        EXPECT_EQ(limiter.available(), 0);
    };
    spawn(scoped());
    EXPECT_EQ(limiter.available(), 1);
}

TEST(RangeProgressTest, SumsSettledAndRunningBytes) {
    RangeProgress progress(100);
    // An update replaces the stream's running count, and finish swaps that count for settled
    // bytes: 100 + 10 = 110, then + 5 = 115. Finishing stream 0 with 64 gives 100 + 64 + 5 = 169,
    // and setting stream 1 back to 0 leaves 164.
    EXPECT_EQ(progress.update(0, 10), 110);
    EXPECT_EQ(progress.update(1, 5), 115);
    EXPECT_EQ(progress.finish(0, 64), 169);
    EXPECT_EQ(progress.update(1, 0), 164);
    EXPECT_EQ(progress.total(), 164);
}

TEST_F(HandDrivenTest, RelayDeliversOnlyTheNewestWaitingCount) {
    std::vector<std::int64_t> delivered;
    auto gate = OneShot<>::make();
    auto relay = ProgressRelay::make(context.get_executor(),
                                     [&](std::int64_t count) -> asio::awaitable<void> {
                                         delivered.push_back(count);
                                         // Holds the first delivery open, so later reports pile up
                                         // behind it.
                                         if (count == 1)
                                             co_await gate->wait();
                                     });
    EXPECT_TRUE(relay->isIdle());
    relay->report(1);
    settle();
    relay->report(2);
    // Overwrites the waiting 2, which is never delivered.
    relay->report(3);
    settle();
    EXPECT_EQ(delivered, std::vector<std::int64_t>{1});
    EXPECT_FALSE(relay->isIdle());

    bool idle = false;
    auto waitIdle = [&]() -> asio::awaitable<void> {
        co_await relay->untilIdle();
        idle = true;
    };
    spawn(waitIdle());
    EXPECT_FALSE(idle);
    // Ends delivery 1. The same poll then delivers 3 and wakes the coroutine waiting for idle.
    gate->complete({});
    settle();
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(idle);
    EXPECT_TRUE(relay->isIdle());

    // An idle relay must start delivering again on a new report.
    relay->report(4);
    settle();
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{1, 3, 4}));
    EXPECT_TRUE(relay->isIdle());
}

}  // namespace
}  // namespace tidewick

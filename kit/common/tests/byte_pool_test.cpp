#include "kit/common/byte_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace tidewick {
namespace {

constexpr std::size_t MiB = 1'048'576;

TEST(BytePool, AGivenBufferIsTakenAgainForASizeItFits) {
    BytePool pool(4 * MiB);
    auto first = pool.take(MiB);
    const auto* memory = first.data();
    pool.give(std::move(first));
    EXPECT_EQ(pool.keptBytes(), MiB);

    // Far smaller asks do not take the large buffer: a small body would hold it for its life.
    EXPECT_NE(pool.take(1000).data(), memory);
    EXPECT_EQ(pool.keptBytes(), MiB);

    auto again = pool.take(MiB / 2 + 1);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(again.size(), MiB / 2 + 1);
    EXPECT_EQ(pool.keptBytes(), 0u);
    // Given back shorter (a last, partly filled piece), it is whole again for the next one.
    pool.give(std::move(again));
    auto whole = pool.take(MiB);
    EXPECT_EQ(whole.data(), memory);
}

TEST(BytePool, KeepsOnlyWhatItsBoundAndTheSizeLimitsAllow) {
    BytePool pool(2 * MiB);
    pool.give(Bytes(MiB));
    pool.give(Bytes(MiB));
    pool.give(Bytes(MiB));  // past the bound: freed
    EXPECT_EQ(pool.keptBytes(), 2 * MiB);

    BytePool empty(64 * MiB);
    empty.give(Bytes(BytePool::minKeptCapacity - 1));
    empty.give(Bytes(BytePool::maxKeptCapacity + 1));
    EXPECT_EQ(empty.keptBytes(), 0u);
}

TEST(BytePool, ASharedBufferComesBackWhenItsLastOwnerLetsGo) {
    auto& pool = BytePool::shared();
    const auto before = pool.keptBytes();
    auto shared = BytePool::share(Bytes(MiB));
    const auto* memory = shared->data();
    auto other = shared;
    shared.reset();
    EXPECT_EQ(pool.keptBytes(), before);
    other.reset();
    EXPECT_EQ(pool.keptBytes(), before + MiB);
    EXPECT_EQ(pool.take(MiB).data(), memory);
}

TEST(BytePool, LetsGoOfEverythingOnceQuietAndKeepsAgainAfterwards) {
    BytePool pool(4 * MiB, std::chrono::milliseconds(20));
    pool.give(Bytes(MiB));
    pool.give(Bytes(MiB));
    while (pool.keptBytes() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The next transfer's buffers are kept as before, and go again once it is over.
    pool.give(pool.take(MiB));
    while (pool.keptBytes() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto fresh = pool.take(MiB);
    EXPECT_EQ(fresh.size(), MiB);
}

TEST(BytePool, KeepsWhatItHoldsWhileInUse) {
    BytePool pool(4 * MiB, std::chrono::hours(1));
    pool.give(Bytes(MiB));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.keptBytes(), MiB);
}

}  // namespace
}  // namespace tidewick

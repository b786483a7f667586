#include "kit/receive/in_order_hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "kit/common/encoding.h"
#include "kit/common/runtime.h"

namespace tidewick {
namespace {

Bytes patterned(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) % 256);
    return bytes;
}

// A source whose bytes the hasher may read back, counting what it reads.
struct Source {
    Bytes bytes;
    std::atomic<std::int64_t> readBack{0};
    std::atomic<bool> failing{false};

    InOrderHasher::ReadBack reader() {
        return [this](StreamingSHA256& hasher, std::int64_t from, std::int64_t to) {
            if (failing)
                throw std::runtime_error("unreadable");
            hasher.update(ByteView(bytes).subspan(static_cast<std::size_t>(from),
                                                  static_cast<std::size_t>(to - from)));
            readBack += to - from;
        };
    }
    void add(InOrderHasher& hasher, std::int64_t from, std::int64_t to) const {
        hasher.add(from, ByteView(bytes).subspan(static_cast<std::size_t>(from),
                                                 static_cast<std::size_t>(to - from)));
    }
};

std::string prefixDigest(const InOrderHasher& hasher) {
    return hasher.prefix().first.finalizeHex();
}

std::string digestOf(const Bytes& bytes, std::int64_t upTo) {
    return hexString(sha256Digest(ByteView(bytes).first(static_cast<std::size_t>(upTo))));
}

TEST(InOrderHasher, EarlyPiecesAreHashedFromMemoryOrReadBackPastTheBound) {
    struct Step {
        std::int64_t from, to;
        std::int64_t hashedUpTo, held;
    };
    struct Case {
        const char* name;
        std::int64_t limit;
        std::vector<Step> steps;
        std::int64_t readBack;  // bytes read back from the source in the end
    };
    const std::vector<Case> cases = {
        {"in order", 100, {{0, 40, 40, 0}, {40, 100, 100, 0}}, 0},
        {"a gap closes: the early piece comes from memory",
         100,
         {{0, 10, 10, 0}, {20, 30, 10, 10}, {50, 100, 10, 60}, {10, 20, 30, 50}, {30, 50, 100, 0}},
         0},
        {"past the bound the early piece is read back",
         30,
         {{0, 10, 10, 0}, {20, 40, 10, 20}, {60, 100, 10, 20}, {10, 20, 40, 0}, {40, 60, 100, 0}},
         40},
        {"nothing held: every early byte is read back",
         0,
         {{60, 100, 0, 0}, {20, 60, 0, 0}, {0, 20, 100, 0}},
         80},
        {"a piece overlapping the prefix adds only its new bytes",
         100,
         {{0, 30, 30, 0}, {50, 60, 30, 10}, {10, 50, 60, 0}, {55, 100, 100, 0}},
         0},
        {"a rewrite of a kept piece drops the copy: the source has the newer bytes",
         100,
         {{40, 60, 0, 20}, {50, 70, 0, 20}, {0, 40, 70, 0}, {70, 100, 100, 0}},
         10},
    };
    for (const auto& c : cases) {
        Source source{patterned(100)};
        InOrderHasher hasher(c.limit, source.reader());
        for (const auto& step : c.steps) {
            source.add(hasher, step.from, step.to);
            EXPECT_EQ(hasher.hashedUpTo(), step.hashedUpTo) << c.name << " after " << step.from;
            EXPECT_EQ(hasher.heldBytes(), step.held) << c.name << " after " << step.from;
        }
        EXPECT_EQ(source.readBack, c.readBack) << c.name;
        EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 100)) << c.name;
    }
}

// A file taken up again: bytes an earlier session stored are read back once new bytes join
// them, and the new bytes are hashed from memory after them.
TEST(InOrderHasher, StoredBytesAreReadBackWhenNewBytesJoinThem) {
    Source source{patterned(1000)};
    InOrderHasher hasher(1000, source.reader());
    hasher.addStored({0, 400});
    hasher.addStored({600, 700});
    source.add(hasher, 800, 1000);  // after a gap: kept
    EXPECT_EQ(hasher.hashedUpTo(), 0);
    EXPECT_EQ(source.readBack, 0);
    source.add(hasher, 400, 600);  // joins [0, 400)
    EXPECT_EQ(hasher.hashedUpTo(), 700);
    EXPECT_EQ(source.readBack, 500);  // [0, 400) and [600, 700); not the new bytes
    source.add(hasher, 700, 800);
    EXPECT_EQ(hasher.hashedUpTo(), 1000);
    EXPECT_EQ(hasher.heldBytes(), 0);
    EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 1000));
}

TEST(InOrderHasher, AFailedReadBackStopsThePrefixUntilAdvanced) {
    Source source{patterned(100)};
    InOrderHasher hasher(0, source.reader());
    source.add(hasher, 50, 100);
    source.failing = true;
    source.add(hasher, 0, 50);
    EXPECT_EQ(hasher.hashedUpTo(), 50);  // the hash holds exactly the bytes before the failure
    EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 50));
    source.failing = false;
    hasher.advance();
    EXPECT_EQ(hasher.hashedUpTo(), 100);
    EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 100));
}

TEST(InOrderHasher, DroppedCopiesAreReadBack) {
    Source source{patterned(100)};
    InOrderHasher hasher(100, source.reader());
    source.add(hasher, 30, 100);
    EXPECT_EQ(hasher.heldBytes(), 70);
    hasher.dropHeld();
    EXPECT_EQ(hasher.heldBytes(), 0);
    source.add(hasher, 0, 30);
    EXPECT_EQ(hasher.hashedUpTo(), 100);
    EXPECT_EQ(source.readBack, 70);
    EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 100));
}

// A lent buffer is held as it is, not copied, within the bound, and let go once the gap before
// it closes; past the bound it is not held at all, and its bytes are read back.
TEST(InOrderHasher, LentBuffersAreHeldWithoutACopyAndLetGoOnceHashed) {
    struct Case {
        const char* name;
        std::int64_t limit;
        long usersWhileEarly;
        std::int64_t readBack;
    };
    const Case cases[] = {{"within the bound", 100, 2, 0}, {"past the bound", 10, 1, 50}};
    for (const auto& c : cases) {
        Source source{patterned(100)};
        InOrderHasher hasher(c.limit, source.reader());
        auto lent = std::make_shared<const Bytes>(source.bytes.begin() + 50, source.bytes.end());
        hasher.add(50, ByteView(*lent), lent);
        EXPECT_EQ(lent.use_count(), c.usersWhileEarly) << c.name;
        source.add(hasher, 0, 50);
        EXPECT_EQ(lent.use_count(), 1) << c.name;
        EXPECT_EQ(hasher.hashedUpTo(), 100) << c.name;
        EXPECT_EQ(source.readBack, c.readBack) << c.name;
        EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, 100)) << c.name;
    }
}

// Pieces of `size` bytes handed out in order to streams that bring them chunk by chunk to a
// hasher bound to `limit`, and the most it held.
struct Streams {
    std::int64_t size, piece, chunk, limit;
    std::atomic<std::int64_t> nextPiece{0};
    std::atomic<std::int64_t> mostHeld{0};

    void noteHeld(std::int64_t held) {
        auto seen = mostHeld.load();
        while (held > seen && !mostHeld.compare_exchange_weak(seen, held)) {
        }
    }
};

// Streams adding pieces handed out in order, from several threads at once, with a bound
// smaller than what runs ahead: the digest is right and the bound holds.
TEST(InOrderHasher, ConcurrentStreamsGiveTheDigestWithinTheBound) {
    Streams plan{4 << 20, 64 << 10, 8 << 10, 128 << 10};
    const auto [size, piece, chunk, limit] =
        std::tuple(plan.size, plan.piece, plan.chunk, plan.limit);
    Source source{patterned(size)};
    InOrderHasher hasher(limit, source.reader());
    auto& nextPiece = plan.nextPiece;
    std::vector<std::thread> streams;
    for (int s = 0; s < 4; ++s) {
        streams.emplace_back([&, s] {
            std::mt19937 random(static_cast<unsigned>(s));
            for (;;) {
                const auto start = nextPiece.fetch_add(piece);
                if (start >= size)
                    return;
                for (auto at = start; at < start + piece; at += chunk) {
                    source.add(hasher, at, at + chunk);
                    plan.noteHeld(hasher.heldBytes());
                    if (random() % 8 == 0)
                        std::this_thread::yield();
                }
            }
        });
    }
    for (auto& stream : streams)
        stream.join();
    EXPECT_EQ(hasher.hashedUpTo(), size);  // the stream that closed the last gap went on to the end
    EXPECT_LE(plan.mostHeld.load(), limit);
    EXPECT_EQ(prefixDigest(hasher), digestOf(source.bytes, size));
}

// Hashing on the pool, with streams that wait for room before each chunk they bring: the
// digest is right, the hold never goes past its bound, and nothing is read back.
TEST(InOrderHasher, StreamsThatWaitForRoomLeaveNothingToReadBack) {
    Streams plan{8 << 20, 512 << 10, 32 << 10, 1 << 20};
    const auto [size, piece, chunk, limit] =
        std::tuple(plan.size, plan.piece, plan.chunk, plan.limit);
    Source source{patterned(size)};
    auto hasher = std::make_shared<InOrderHasher>(limit, source.reader());
    hasher->hashOnPool(hasher);
    auto& nextPiece = plan.nextPiece;
    std::atomic<int> waitedOut{0};
    auto stream = [&](unsigned seed) -> asio::awaitable<void> {
        std::mt19937 random(seed);
        for (;;) {
            const auto start = nextPiece.fetch_add(piece);
            if (start >= size)
                co_return;
            for (auto at = start; at < start + piece; at += chunk) {
                if (!co_await hasher->roomFor(at, at + chunk, std::chrono::seconds(30)))
                    ++waitedOut;
                source.add(*hasher, at, at + chunk);
                plan.noteHeld(hasher->heldBytes());
                if (random() % 4 == 0)
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
        }
    };
    asio::io_context context;
    std::vector<std::future<void>> streams;
    for (unsigned s = 0; s < 4; ++s)
        streams.push_back(spawnFuture(context.get_executor(), stream(s)));
    std::thread helper([&] { context.run(); });
    context.run();
    helper.join();
    for (auto& done : streams)
        done.get();
    EXPECT_EQ(prefixDigest(*hasher), digestOf(source.bytes, size));
    EXPECT_EQ(hasher->hashedUpTo(), size);
    EXPECT_EQ(source.readBack, 0);
    EXPECT_LE(plan.mostHeld.load(), limit);
    EXPECT_EQ(waitedOut.load(), 0);
}

// A wait for room ends as soon as the prefix comes within the bound, on the pool's hash, or
// gives up once its patience runs out when the bytes before never come.
TEST(InOrderHasher, AWaitForRoomEndsWithThePrefixOrItsPatience) {
    Source source{patterned(300)};
    auto hasher = std::make_shared<InOrderHasher>(100, source.reader());
    hasher->hashOnPool(hasher);
    asio::io_context context;
    auto room = [&](std::int64_t start, std::int64_t end, std::chrono::milliseconds patience) {
        return spawnFuture(context.get_executor(), hasher->roomFor(start, end, patience));
    };
    auto fits = room(0, 100, std::chrono::milliseconds(1));
    auto never = room(200, 300, std::chrono::milliseconds(20));
    context.run();
    EXPECT_TRUE(fits.get()) << "within the bound of an empty prefix";
    EXPECT_FALSE(never.get()) << "nothing before it came";

    auto woken = room(150, 250, std::chrono::minutes(10));
    std::thread runner([&] {
        auto guard = asio::make_work_guard(context);
        context.restart();
        context.run_for(std::chrono::seconds(30));
    });
    source.add(*hasher, 0, 100);
    source.add(*hasher, 100, 150);  // the pool's job reaches 150: the waiter may go on
    EXPECT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    context.stop();
    runner.join();
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(hasher->prefix().second, 150);
}

// A file taken up again with the hash on the pool: what an earlier session stored is read back
// without waiting for new bytes to join it, so the streams bringing the rest find room.
TEST(InOrderHasher, StoredBytesAreHashedOnThePoolBeforeNewBytesCome) {
    Source source{patterned(400)};
    auto hasher = std::make_shared<InOrderHasher>(100, source.reader());
    hasher->addStored({0, 150});
    hasher->hashOnPool(hasher);
    hasher->addStored({150, 300});
    asio::io_context context;
    auto room =
        spawnFuture(context.get_executor(), hasher->roomFor(300, 400, std::chrono::seconds(20)));
    context.run();
    EXPECT_TRUE(room.get());
    EXPECT_EQ(hasher->prefix().second, 300);
    EXPECT_EQ(source.readBack, 300);
    source.add(*hasher, 300, 400);
    EXPECT_EQ(prefixDigest(*hasher), digestOf(source.bytes, 400));
}

}  // namespace
}  // namespace tidewick

#pragma once
// A running SHA-256 over bytes that become available out of order (pieces written or sent by
// several streams at once). Bytes that continue the hashed prefix are hashed at once by the
// thread that brings them; bytes ahead of it are kept (the caller's buffer itself when it lends
// it, else a copy) while what is kept stays within a bound, and hashed from memory when the gap
// before them closes. Bytes past the bound are only noted, and read back from their source once
// the prefix reaches them. So each byte is hashed once, and read back only when more arrived
// early than the bound holds.
//
// At most one thread advances the prefix at a time, outside the lock; a thread that brings
// bytes meanwhile leaves them to it and returns. Nobody ever waits for a buffer or a pool.
// Hashing on the pool, the thread that brings bytes never hashes: one job at a time follows
// the prefix, beside the streams, and a stream that waits for room before it brings bytes
// keeps the hold within its bound without any read back.

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/common/bytes.h"
#include "kit/common/one_shot.h"
#include "kit/common/sha256.h"
#include "kit/http/byte_range_set.h"

namespace tidewick {

class InOrderHasher {
public:
    // Feeds the stored bytes [from, to) into `hasher`; throws when they cannot be read.
    using ReadBack =
        std::function<void(StreamingSHA256& hasher, std::int64_t from, std::int64_t to)>;

    // `holdLimit` bounds the bytes kept in memory; 0 keeps none.
    InOrderHasher(std::int64_t holdLimit, ReadBack readBack);
    void setHoldLimit(std::int64_t holdLimit);
    // From now on `add` hashes nothing itself: one job at a time on the blocking pool hashes
    // what continues the prefix, so the stream that brings the next bytes never waits for the
    // hash of the others', and stored bytes are read back at once. A job holds `owner` (what
    // keeps this hasher alive) while it runs.
    void hashOnPool(std::weak_ptr<const void> owner);
    InOrderHasher(const InOrderHasher&) = delete;
    InOrderHasher& operator=(const InOrderHasher&) = delete;

    // `bytes` are stored at `offset` (the source already holds them, so a read back finds
    // them). Hashes them when they continue the prefix, with every stored byte they join up
    // with; else keeps a copy within the bound. Bytes at or before the prefix's end change
    // nothing there; a copy they overlap is dropped (the source has the newer bytes).
    // With a `keeper`, the bytes are kept by holding it instead of copying them: it must keep
    // them alive and unchanged for as long as it is held.
    void add(std::int64_t offset, ByteView bytes, std::shared_ptr<const void> keeper = nullptr);
    // Bytes the source held before: read back when the prefix reaches them (on the pool, as
    // soon as it does).
    void addStored(ByteRange range);
    // Reads back and hashes the stored bytes that continue the prefix (after a read failure).
    void advance();
    // Resumes once the bytes [start, end) may be brought without running past the hold: the
    // prefix reached `start`, or `end` is within the hold limit of it; or once `patience` has
    // passed. Gives whether they fit. Streams that wait for this before bringing bytes keep
    // the held bytes within the bound, and the one that brings the bytes the prefix needs
    // never waits, so the others' wait always ends.
    asio::awaitable<bool> roomFor(std::int64_t start, std::int64_t end,
                                  std::chrono::milliseconds patience);

    // The hash of bytes [0, hashedUpTo) and that end, once no thread is advancing.
    std::pair<StreamingSHA256, std::int64_t> prefix() const;
    std::int64_t hashedUpTo() const;
    // Bytes kept in memory now.
    std::int64_t heldBytes() const;
    // Drops the copies (a paused upload should not keep them); their bytes are read back.
    void dropHeld();

private:
    class Advancing;

    // With the lock held and `busy_` set by the caller: hashes from held copies and the
    // source while the prefix can grow, reading back no further than `stopAt`. Unlocks
    // around the hashing.
    void advanceLocked(std::unique_lock<std::mutex>& lock, std::int64_t stopAt);
    // With the lock held: whether the prefix can grow from held or stored bytes now.
    bool canAdvanceLocked() const;
    // With the lock held and nobody advancing: hands the advancing to a job on the pool.
    void startJobLocked();
    bool fitsLocked(std::int64_t start, std::int64_t end) const;
    // With the lock held: lets the waiters whose bytes fit now go on.
    void wakeLocked();
    void dropOverlappingLocked(std::int64_t start, std::int64_t end);
    std::int64_t storedRunEndLocked() const;

    const ReadBack readBack_;

    mutable std::mutex lock_;  // guards everything below
    std::int64_t holdLimit_;
    bool onPool_ = false;
    std::weak_ptr<const void> owner_;
    mutable std::condition_variable idle_;
    bool busy_ = false;  // a thread is advancing: it owns `hasher_` meanwhile
    StreamingSHA256 hasher_;
    std::int64_t hashedUpTo_ = 0;
    ByteRangeSet stored_;  // every byte the source holds, as far as we were told
    // Bytes kept in memory, and what keeps them alive.
    struct Held {
        ByteView bytes;
        std::shared_ptr<const void> keeper;
    };
    std::map<std::int64_t, Held> held_;  // start -> bytes; never overlapping, all past the prefix
    std::int64_t heldBytes_ = 0;
    struct Waiter {
        std::int64_t start, end;
        std::shared_ptr<OneShot<bool>> shot;
    };
    std::vector<Waiter> waiters_;
};

}  // namespace tidewick

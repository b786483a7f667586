#pragma once
// Large I/O buffers kept for the next read: a fresh mebibyte is zero-filled and faulted in page
// by page before the first byte lands in it, which costs as much as the read. Reads of files
// and request bodies take their buffers here and give them back once their bytes are used; a
// buffer shared with a consumer that keeps it for a while (an early piece the hash waits for)
// comes back when its last owner lets go. The pool keeps a bounded number of bytes while they
// are in use, and lets go of all of them once nobody took or gave one for a while, so that an
// idle process holds none of a finished transfer's buffers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/common/bytes.h"

namespace tidewick {

class BytePool {
public:
    // Buffers smaller than this are not worth keeping; larger than the largest piece, not kept.
    static constexpr std::size_t minKeptCapacity = 65'536;
    static constexpr std::size_t maxKeptCapacity = 16'777'216;

    // Kept buffers go once the pool has been quiet (no take, no give) for `idleAfter`.
    explicit BytePool(std::size_t keptLimit,
                      std::chrono::milliseconds idleAfter = std::chrono::seconds(5));
    ~BytePool();
    BytePool(const BytePool&) = delete;
    BytePool& operator=(const BytePool&) = delete;

    // The process's pool (never destroyed, so a buffer coming back at exit still finds it).
    static BytePool& shared();

    // A buffer of `size` bytes whose contents are unspecified: a kept one that holds `size`
    // and is at most twice as large (or `minKeptCapacity`), else a new one. Any thread.
    Bytes take(std::size_t size);
    // Keeps `buffer` for a later `take` while the bytes kept stay within the bound. Any thread.
    void give(Bytes buffer);
    // `buffer` owned jointly; it comes back to the shared pool when the last owner lets go.
    static std::shared_ptr<Bytes> share(Bytes buffer);

    std::size_t keptBytes() const;

private:
    // Marks the pool in use (starting the trimmer the first time); true when it was idle.
    bool noteUseLocked();
    // Waits for the pool to be used and then for a quiet spell; sleeps without a deadline
    // while idle, so an idle process is never woken by it.
    void trimWhenIdle();

    const std::size_t keptLimit_;
    const std::chrono::milliseconds idleAfter_;
    mutable std::mutex lock_;  // guards everything below
    std::condition_variable keptChanged_;
    std::vector<Bytes> kept_;
    std::size_t keptBytes_ = 0;
    std::chrono::steady_clock::time_point lastUse_;
    bool inUse_ = false;  // taken from or given to since the last trim
    bool stopping_ = false;
    std::thread trimmer_;  // started by the first use
};

}  // namespace tidewick

#include "kit/common/byte_pool.h"

#include <malloc.h>

#include <algorithm>

namespace tidewick {

namespace {
// Enough for what both sides of a large transfer have in use at once (four streams' pieces in
// flight and the early pieces each hash holds; a process may send and receive at once, as two
// engines on loopback do), so that they read into no fresh buffer once under way; beyond that
// buffers are made anew. The pool keeps only buffers given back, so one side alone, whose
// pieces are all of a size, keeps no more than it had in use at its peak.
constexpr std::size_t kSharedKeptLimit = 134'217'728;  // 128 MiB
constexpr int kOwnMappingFrom = 1'048'576;
}  // namespace

BytePool::BytePool(std::size_t keptLimit, std::chrono::milliseconds idleAfter)
    : keptLimit_(keptLimit), idleAfter_(idleAfter) {}

BytePool::~BytePool() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    keptChanged_.notify_all();
    if (trimmer_.joinable())
        trimmer_.join();
}

BytePool& BytePool::shared() {
    static auto* pool = [] {
        // Buffers of a mebibyte and more get mappings of their own, which go back to the
        // system when freed. Left to itself, malloc raises that threshold to meet the first
        // such buffer freed and serves the next ones from its heaps, whose free tops it keeps
        // (malloc_trim reaches only the main heap's): a transfer's buffers would stay resident.
        ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
        return new BytePool(kSharedKeptLimit);
    }();
    return *pool;
}

Bytes BytePool::take(std::size_t size) {
    Bytes buffer;
    bool woke = false;
    {
        std::lock_guard guard(lock_);
        woke = noteUseLocked();
        // The smallest kept buffer that holds `size`, and none far larger: a small body must
        // not hold a large piece for as long as it lives.
        const auto largest = std::max(2 * size, minKeptCapacity);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->size() >= size && it->size() <= largest &&
                (best == kept_.end() || it->size() < best->size()))
                best = it;
        if (best != kept_.end()) {
            buffer = std::move(*best);
            *best = std::move(kept_.back());
            kept_.pop_back();
            keptBytes_ -= buffer.size();
        }
    }
    if (woke)
        keptChanged_.notify_one();
    // Kept buffers hold their whole capacity as size, so shrinking writes nothing.
    buffer.resize(size);
    return buffer;
}

void BytePool::give(Bytes buffer) {
    const auto capacity = buffer.capacity();
    if (capacity < minKeptCapacity || capacity > maxKeptCapacity)
        return;
    bool keep = false;
    bool woke = false;
    {
        std::lock_guard guard(lock_);
        woke = noteUseLocked();
        keep = keptBytes_ + capacity <= keptLimit_ && !stopping_;
    }
    if (woke)
        keptChanged_.notify_one();
    if (!keep)
        return;  // freed here, outside the lock; the trimmer hands its pages back later
    // Filled once here, outside the lock, so that later takes up to its capacity write nothing.
    buffer.resize(capacity);
    std::lock_guard guard(lock_);
    // Looked at again: other buffers may have come back meanwhile.
    if (keptBytes_ + capacity > keptLimit_ || stopping_)
        return;
    keptBytes_ += capacity;
    kept_.push_back(std::move(buffer));
}

bool BytePool::noteUseLocked() {
    lastUse_ = std::chrono::steady_clock::now();
    if (!trimmer_.joinable())
        trimmer_ = std::thread([this] { trimWhenIdle(); });
    return !std::exchange(inUse_, true);
}

void BytePool::trimWhenIdle() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (!inUse_) {
            keptChanged_.wait(guard);
            continue;
        }
        const auto quietUntil = lastUse_ + idleAfter_;
        if (std::chrono::steady_clock::now() < quietUntil) {
            keptChanged_.wait_until(guard, quietUntil);
            continue;
        }
        inUse_ = false;
        auto dropped = std::exchange(kept_, {});
        keptBytes_ = 0;
        guard.unlock();
        dropped.clear();
        // Buffers of this size are freed into malloc's heaps rather than back to the system
        // (its mmap threshold rises to meet them), those the pool kept and those it could not:
        // hand their pages back.
        ::malloc_trim(0);
        guard.lock();
    }
}

std::shared_ptr<Bytes> BytePool::share(Bytes buffer) {
    return std::shared_ptr<Bytes>(new Bytes(std::move(buffer)), [](Bytes* done) {
        BytePool::shared().give(std::move(*done));
        delete done;
    });
}

std::size_t BytePool::keptBytes() const {
    std::lock_guard guard(lock_);
    return keptBytes_;
}

}  // namespace tidewick

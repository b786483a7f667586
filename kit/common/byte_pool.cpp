#include "kit/common/byte_pool.h"

#include <malloc.h>

#include <algorithm>

namespace tidewick {

namespace {
// Enough for what one side of a large transfer has in use at once (four streams' pieces in
// flight and the early pieces the hash holds), so that it reads into no fresh buffer once
// under way; beyond that buffers are made anew.
constexpr std::size_t kSharedKeptLimit = 67'108'864;  // 64 MiB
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
    static auto* pool = new BytePool(kSharedKeptLimit);
    return *pool;
}

Bytes BytePool::take(std::size_t size) {
    Bytes buffer;
    {
        std::lock_guard guard(lock_);
        lastUse_ = std::chrono::steady_clock::now();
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
    // Kept buffers hold their whole capacity as size, so shrinking writes nothing.
    buffer.resize(size);
    return buffer;
}

void BytePool::give(Bytes buffer) {
    const auto capacity = buffer.capacity();
    if (capacity < minKeptCapacity || capacity > maxKeptCapacity)
        return;
    {
        std::lock_guard guard(lock_);
        lastUse_ = std::chrono::steady_clock::now();
        if (keptBytes_ + capacity > keptLimit_ || stopping_)
            return;  // freed outside the lock, when `buffer` goes
    }
    // Filled once here, outside the lock, so that later takes up to its capacity write nothing.
    buffer.resize(capacity);
    bool wasEmpty = false;
    {
        std::lock_guard guard(lock_);
        // Looked at again: other buffers may have come back meanwhile.
        if (keptBytes_ + capacity > keptLimit_ || stopping_)
            return;
        keptBytes_ += capacity;
        lastUse_ = std::chrono::steady_clock::now();
        wasEmpty = kept_.empty();
        kept_.push_back(std::move(buffer));
        if (!trimmer_.joinable())
            trimmer_ = std::thread([this] { trimWhenIdle(); });
    }
    // Only the first kept buffer needs the trimmer's attention: it then sleeps until the
    // quiet spell would end and looks again.
    if (wasEmpty)
        keptChanged_.notify_one();
}

void BytePool::trimWhenIdle() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (kept_.empty()) {
            keptChanged_.wait(guard);
            continue;
        }
        const auto quietUntil = lastUse_ + idleAfter_;
        if (std::chrono::steady_clock::now() < quietUntil) {
            keptChanged_.wait_until(guard, quietUntil);
            continue;
        }
        auto dropped = std::exchange(kept_, {});
        keptBytes_ = 0;
        guard.unlock();
        dropped.clear();
        // Freed pieces of this size may sit in malloc's heaps rather than go back to the
        // system (its mmap threshold rises to meet them); hand the pages back.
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

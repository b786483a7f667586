#include "kit/common/byte_pool.h"

#include <algorithm>

namespace tidewick {

namespace {
// Enough for what one side of a large transfer has in use at once (four streams' pieces in
// flight and the early pieces the hash holds), so that it reads into no fresh buffer once
// under way; beyond that buffers are made anew.
constexpr std::size_t kSharedKeptLimit = 67'108'864;  // 64 MiB
}  // namespace

BytePool::BytePool(std::size_t keptLimit) : keptLimit_(keptLimit) {}

BytePool& BytePool::shared() {
    static auto* pool = new BytePool(kSharedKeptLimit);
    return *pool;
}

Bytes BytePool::take(std::size_t size) {
    Bytes buffer;
    {
        std::lock_guard guard(lock_);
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
        if (keptBytes_ + capacity > keptLimit_)
            return;  // freed outside the lock, when `buffer` goes
        keptBytes_ += capacity;
    }
    // Filled once here, outside the lock, so that later takes up to its capacity write nothing.
    buffer.resize(capacity);
    std::lock_guard guard(lock_);
    kept_.push_back(std::move(buffer));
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

#include "kit/receive/in_order_hasher.h"

#include <algorithm>
#include <limits>

#include "kit/common/blocking_io.h"

namespace tidewick {

// Marks the hasher busy for one thread; whatever happens, the mark goes and waiters wake. A
// hash left half-fed by a failure starts over: the rest is read back when someone needs it.
class InOrderHasher::Advancing {
public:
    Advancing(InOrderHasher& owner, std::unique_lock<std::mutex>& lock)
        : owner_(owner), lock_(lock) {
        owner_.busy_ = true;
    }
    Advancing(const Advancing&) = delete;
    Advancing& operator=(const Advancing&) = delete;
    void done() { finished_ = true; }
    ~Advancing() {
        if (!lock_.owns_lock())
            lock_.lock();
        if (!finished_) {
            try {
                owner_.hasher_ = StreamingSHA256();
                owner_.hashedUpTo_ = 0;
            } catch (...) {
            }
        }
        owner_.busy_ = false;
        owner_.idle_.notify_all();
    }

private:
    InOrderHasher& owner_;
    std::unique_lock<std::mutex>& lock_;
    bool finished_ = false;
};

InOrderHasher::InOrderHasher(std::int64_t holdLimit, ReadBack readBack)
    : readBack_(std::move(readBack)), holdLimit_(std::max<std::int64_t>(0, holdLimit)) {}

void InOrderHasher::setHoldLimit(std::int64_t holdLimit) {
    std::lock_guard guard(lock_);
    holdLimit_ = std::max<std::int64_t>(0, holdLimit);
    wakeLocked();
}

void InOrderHasher::hashOnPool(std::weak_ptr<const void> owner) {
    std::lock_guard guard(lock_);
    onPool_ = true;
    owner_ = std::move(owner);
    // Bytes stored before are hashed now, not once new bytes join them: the streams that
    // bring the rest wait for room behind them.
    if (!busy_ && canAdvanceLocked())
        startJobLocked();
}

void InOrderHasher::add(std::int64_t offset, ByteView bytes, std::shared_ptr<const void> keeper) {
    if (bytes.empty() || offset < 0)
        return;
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    std::unique_lock lock(lock_);
    stored_.insert({offset, end});
    if (end <= hashedUpTo_)
        return;
    dropOverlappingLocked(offset, end);
    // Bytes may also join stored bytes the prefix reaches (a file taken up again, whose start
    // came in an earlier session): those are read back first.
    if (!onPool_ && !busy_ && (offset <= hashedUpTo_ || storedRunEndLocked() >= end)) {
        Advancing advancing(*this, lock);
        if (offset > hashedUpTo_)
            advanceLocked(lock, offset);
        if (offset <= hashedUpTo_ && hashedUpTo_ < end) {
            const auto skip = static_cast<std::size_t>(hashedUpTo_ - offset);
            lock.unlock();
            hasher_.update(bytes.subspan(skip));
            lock.lock();
            hashedUpTo_ = end;
            wakeLocked();
        }
        advanceLocked(lock, std::numeric_limits<std::int64_t>::max());
        advancing.done();
        return;
    }
    // Ahead of the prefix, or another thread is advancing it and takes these up as it goes;
    // past the bound they are read back when the prefix gets here.
    const std::int64_t from = std::max(offset, hashedUpTo_);
    if (heldBytes_ + (end - from) <= holdLimit_) {
        const auto kept = bytes.subspan(static_cast<std::size_t>(from - offset));
        if (keeper) {
            held_.emplace(from, Held{kept, std::move(keeper)});
        } else {
            auto copy = std::make_shared<const Bytes>(kept.begin(), kept.end());
            held_.emplace(from, Held{ByteView(*copy), std::move(copy)});
        }
        heldBytes_ += end - from;
    }
    if (onPool_ && !busy_ && canAdvanceLocked())
        startJobLocked();
}

bool InOrderHasher::canAdvanceLocked() const {
    if (!held_.empty() && held_.begin()->first <= hashedUpTo_)
        return true;
    return readBack_ && storedRunEndLocked() > hashedUpTo_;
}

void InOrderHasher::startJobLocked() {
    busy_ = true;
    try {
        BlockingIO::detach([this, owner = owner_]() noexcept {
            const auto alive = owner.lock();
            if (!alive)
                return;  // going away: nobody asks for the digest any more
            try {
                std::unique_lock lock(lock_);
                Advancing advancing(*this, lock);
                advanceLocked(lock, std::numeric_limits<std::int64_t>::max());
                advancing.done();
            } catch (...) {
            }
        });
    } catch (...) {
        busy_ = false;  // whoever needs the digest reads the rest itself
        idle_.notify_all();
    }
}

bool InOrderHasher::fitsLocked(std::int64_t start, std::int64_t end) const {
    return start <= hashedUpTo_ || end - hashedUpTo_ <= holdLimit_;
}

void InOrderHasher::wakeLocked() {
    std::erase_if(waiters_, [this](const Waiter& waiter) {
        if (!fitsLocked(waiter.start, waiter.end))
            return false;
        waiter.shot->complete(true);  // posts the waiter's resumption; nothing runs here
        return true;
    });
}

asio::awaitable<bool> InOrderHasher::roomFor(std::int64_t start, std::int64_t end,
                                             std::chrono::milliseconds patience) {
    auto shot = OneShot<bool>::make();
    {
        std::lock_guard guard(lock_);
        if (fitsLocked(start, end))
            co_return true;
        waiters_.push_back({start, end, shot});
    }
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, patience);
    timer->async_wait([shot](const std::error_code&) { shot->complete(false); });
    const bool fits = co_await shot->wait();
    timer->cancel();
    if (!fits) {
        std::lock_guard guard(lock_);
        std::erase_if(waiters_, [&shot](const Waiter& waiter) { return waiter.shot == shot; });
    }
    co_return fits;
}

void InOrderHasher::addStored(ByteRange range) {
    if (range.isEmpty())
        return;
    std::lock_guard guard(lock_);
    stored_.insert(range);
    if (onPool_ && !busy_ && canAdvanceLocked())
        startJobLocked();
}

void InOrderHasher::advance() {
    std::unique_lock lock(lock_);
    if (busy_)
        return;  // the thread advancing goes as far as it can
    Advancing advancing(*this, lock);
    advanceLocked(lock, std::numeric_limits<std::int64_t>::max());
    advancing.done();
}

void InOrderHasher::advanceLocked(std::unique_lock<std::mutex>& lock, std::int64_t stopAt) {
    while (hashedUpTo_ < stopAt) {
        // Copies the prefix has passed are of no use any more.
        while (!held_.empty()) {
            auto first = held_.begin();
            const auto firstEnd =
                first->first + static_cast<std::int64_t>(first->second.bytes.size());
            if (firstEnd > hashedUpTo_)
                break;
            heldBytes_ -= static_cast<std::int64_t>(first->second.bytes.size());
            held_.erase(first);
        }
        if (!held_.empty() && held_.begin()->first <= hashedUpTo_) {
            auto node = held_.extract(held_.begin());
            const auto bytes = node.mapped().bytes;
            heldBytes_ -= static_cast<std::int64_t>(bytes.size());
            const auto start = node.key();
            const auto skip = static_cast<std::size_t>(hashedUpTo_ - start);
            lock.unlock();
            hasher_.update(bytes.subspan(skip));
            const auto end = start + static_cast<std::int64_t>(bytes.size());
            node.mapped().keeper = nullptr;  // let go outside the lock
            lock.lock();
            hashedUpTo_ = end;
            wakeLocked();
            continue;
        }
        // Stored bytes that were not kept: read back up to the next copy.
        std::int64_t to = std::min(storedRunEndLocked(), stopAt);
        if (!held_.empty())
            to = std::min(to, held_.begin()->first);
        if (to <= hashedUpTo_ || !readBack_)
            break;
        const auto from = hashedUpTo_;
        StreamingSHA256 copy = hasher_;
        lock.unlock();
        bool read = false;
        try {
            readBack_(copy, from, to);
            read = true;
        } catch (...) {
        }
        lock.lock();
        if (!read)
            break;  // left where it is; whoever needs the digest reads the rest itself
        hasher_ = std::move(copy);
        hashedUpTo_ = to;
        wakeLocked();
    }
}

void InOrderHasher::dropOverlappingLocked(std::int64_t start, std::int64_t end) {
    auto it = held_.upper_bound(start);
    if (it != held_.begin()) {
        auto before = std::prev(it);
        if (before->first + static_cast<std::int64_t>(before->second.bytes.size()) > start)
            it = before;
    }
    while (it != held_.end() && it->first < end) {
        heldBytes_ -= static_cast<std::int64_t>(it->second.bytes.size());
        it = held_.erase(it);
    }
}

std::int64_t InOrderHasher::storedRunEndLocked() const {
    for (const auto& range : stored_.ranges()) {
        if (range.start > hashedUpTo_)
            break;
        if (range.end > hashedUpTo_)
            return range.end;
    }
    return hashedUpTo_;
}

std::pair<StreamingSHA256, std::int64_t> InOrderHasher::prefix() const {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return !busy_; });
    return {hasher_, hashedUpTo_};
}

std::int64_t InOrderHasher::hashedUpTo() const {
    std::lock_guard guard(lock_);
    return hashedUpTo_;
}

std::int64_t InOrderHasher::heldBytes() const {
    std::lock_guard guard(lock_);
    return heldBytes_;
}

void InOrderHasher::dropHeld() {
    std::map<std::int64_t, Held> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(held_);
        heldBytes_ = 0;
    }
}

}  // namespace tidewick

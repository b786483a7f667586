#pragma once
// A bound on work running at once: a slot is taken before the work starts and given back when
// the work lets go of it; none is handed out while all are taken, so what comes beyond the
// bound is skipped instead of queued.

#include <atomic>
#include <cstddef>
#include <memory>

namespace tidewick {

class InFlightLimit {
public:
    // Held while the work runs; the slot frees when the last copy goes.
    using Slot = std::shared_ptr<void>;

    static std::shared_ptr<InFlightLimit> make(std::size_t limit) {
        return std::shared_ptr<InFlightLimit>(new InFlightLimit(limit));
    }

    // A slot, or null when `limit` are in use. Safe from any thread.
    static Slot tryTake(const std::shared_ptr<InFlightLimit>& limit) {
        auto used = limit->used_.load();
        do {
            if (used >= limit->limit_)
                return nullptr;
        } while (!limit->used_.compare_exchange_weak(used, used + 1));
        return Slot(limit.get(), [limit](void*) { limit->used_.fetch_sub(1); });
    }

    std::size_t inUse() const { return used_.load(); }
    std::size_t limit() const { return limit_; }

private:
    explicit InFlightLimit(std::size_t limit) : limit_(limit) {}
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace tidewick

#pragma once
// A bound on the bytes that work running at once holds (request bodies being read, whatever
// their sizes): each piece of work claims its bytes before it holds them, grows its claim as
// it grows, and gives all of it back when it ends. What would pass the bound is refused
// instead of queued. When the last claim goes, the budget says how high the claims rose since
// it was last empty, so that memory freed by a burst can be handed back once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tidewick {

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
    struct Private {};

public:
    // Called with the highest sum of claims since the budget was last empty, on the thread
    // whose claim emptied it.
    using Emptied = std::function<void(std::int64_t peak)>;

    ByteBudget(Private, std::int64_t limit, Emptied emptied)
        : limit_(limit), emptied_(std::move(emptied)) {}
    static std::shared_ptr<ByteBudget> make(std::int64_t limit, Emptied emptied = {}) {
        return std::make_shared<ByteBudget>(Private{}, limit, std::move(emptied));
    }

    // One holder's bytes; all of them go back when it is reset or destroyed.
    class Claim {
    public:
        Claim() = default;
        explicit Claim(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim(Claim&& other) noexcept
            : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}
        Claim& operator=(Claim&& other) noexcept {
            if (this != &other) {
                reset();
                budget_ = std::move(other.budget_);
                held_ = std::exchange(other.held_, 0);
            }
            return *this;
        }
        ~Claim() { reset(); }

        // Holds `bytes` in all (a claim never shrinks); false, holding what it held, when the
        // budget lacks the difference.
        bool growTo(std::int64_t bytes) {
            if (!budget_ || bytes <= held_)
                return true;
            if (!budget_->take(bytes - held_))
                return false;
            held_ = bytes;
            return true;
        }
        std::int64_t held() const { return held_; }
        void reset() {
            if (budget_ && held_ > 0)
                budget_->give(held_);
            held_ = 0;
        }

    private:
        std::shared_ptr<ByteBudget> budget_;
        std::int64_t held_ = 0;
    };

    Claim claim() { return Claim(shared_from_this()); }
    std::int64_t inUse() const { return used_.load(); }
    std::int64_t limit() const { return limit_; }

private:
    bool take(std::int64_t bytes) {
        auto used = used_.load();
        do {
            if (bytes > limit_ - used)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        auto peak = peak_.load();
        while (used + bytes > peak && !peak_.compare_exchange_weak(peak, used + bytes)) {
        }
        return true;
    }
    void give(std::int64_t bytes) {
        if (used_.fetch_sub(bytes) != bytes)
            return;
        const auto peak = peak_.exchange(0);
        if (emptied_ && peak > 0)
            emptied_(peak);
    }

    const std::int64_t limit_;
    const Emptied emptied_;
    std::atomic<std::int64_t> used_{0};
    std::atomic<std::int64_t> peak_{0};
};

}  // namespace tidewick

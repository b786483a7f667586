#pragma once
// Cooperative cancellation: one token per task, checked by loops, honoured by sleeps.
// Copies of a token share one state; cancelling any copy cancels them all.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tidewick {

class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled: at once (on this thread) when it
    // already is, else on the thread that cancels. Destroying the registration unregisters.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept;
        Registration& operator=(Registration&&) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();
        void reset();

    private:
        friend class CancellationToken;
        struct State;
        Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace tidewick

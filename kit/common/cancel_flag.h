#pragma once
// Carries a cancellation into work that cannot await (blocking file loops, writers on other
// threads). Set once and never cleared; safe to set and read from any thread.

#include <mutex>

namespace tidewick {

class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    // Setting twice is harmless.
    void set() {
        std::lock_guard lock(mutex_);
        value_ = true;
    }
    bool isSet() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    bool value_ = false;
};

}  // namespace tidewick

/*
 * Stores failure times per key and derives blocking from how many are still inside the window.
 * Asking and recording both prune the key first, so a block ends by itself without a timer.
 */
#include "kit/trust/attempt_limiter.h"

#include <algorithm>

namespace tidewick {

bool AttemptLimiter::isRecent(Timestamp failure, Timestamp now) const {
    // A failure exactly window seconds old no longer counts, while one dated after now has a
    // negative age and does.
    return (now - failure).count() < window;
}

void AttemptLimiter::prune(const std::string& key, Timestamp now) {
    const auto found = failures.find(key);
    if (found == failures.end())
        return;
    auto& times = found->second;
    std::erase_if(times, [&](Timestamp t) { return !isRecent(t, now); });
    if (times.empty())
        failures.erase(found);
}

bool AttemptLimiter::isBlocked(std::string_view key, Timestamp now) {
    const std::string name(key);
    prune(name, now);
    const auto found = failures.find(name);
    const auto count = found == failures.end() ? 0 : static_cast<long long>(found->second.size());
    return count >= maxFailures;
}

void AttemptLimiter::recordFailure(std::string_view key, Timestamp now) {
    const std::string name(key);
    prune(name, now);
    failures[name].push_back(now);
    // prune reaches only the key in hand, so keys that are never used again would pile up without
    // this sweep.
    if (failures.size() > kPruneThreshold) {
        std::erase_if(failures, [&](const auto& entry) {
            return std::none_of(entry.second.begin(), entry.second.end(),
                                [&](Timestamp t) { return isRecent(t, now); });
        });
    }
}

void AttemptLimiter::reset(std::string_view key) {
    failures.erase(std::string(key));
}

}  // namespace tidewick

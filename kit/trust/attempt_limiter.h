#pragma once
// Failures per key over a sliding window: a key is blocked while `maxFailures` of its
// failures lie less than `window` seconds back. A plain value owned by one actor.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/common/timestamp.h"

namespace tidewick {

struct AttemptLimiter {
    // Above this many keys, keys without a recent failure are dropped.
    static constexpr std::size_t kPruneThreshold = 1024;

    AttemptLimiter(int maxFailures, double window) : maxFailures(maxFailures), window(window) {}

    bool isBlocked(std::string_view key, Timestamp now);
    void recordFailure(std::string_view key, Timestamp now);
    void reset(std::string_view key);

    int maxFailures;
    double window;                                                     // seconds
    std::unordered_map<std::string, std::vector<Timestamp>> failures;  // oldest first

private:
    // Keeps the key's failures younger than the window; removes the key when none is left.
    void prune(const std::string& key, Timestamp now);
    bool isRecent(Timestamp failure, Timestamp now) const;
};

}  // namespace tidewick
